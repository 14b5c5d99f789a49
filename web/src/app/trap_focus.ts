// The dialog focus trap is shared with the views below the app; the app's files import it from here.
export * from '../learning/trap_focus';
