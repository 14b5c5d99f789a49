/**
 * Stand-ins for views that arrive with their own features: each takes the props its real view
 * will take from the window frames, so the frames do not change when the view arrives.
 */
/** Stand-in for the study window's document start screen. */
export function StudyStartPlaceholder(_: { on_open: (path: string) => void }) {
  return <section className="study-start" aria-label="Documents" />;
}
