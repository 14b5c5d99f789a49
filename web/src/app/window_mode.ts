// The window's mode, id and per-window setting keys live with the learner's data, where the
// stores that keep a value per window can read them; the app's files import them from here.
export * from '../model/window_mode';
