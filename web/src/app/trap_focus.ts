// The dialog focus trap lives with the views that open dialogs.
export { trap_focus, use_trap_focus } from '../learning/trap_focus';
