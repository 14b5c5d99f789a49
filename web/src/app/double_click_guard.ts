// The second click of a double click goes only to the control the first click pressed. A press
// often puts another control where the pointer is (the next module's button takes the place of
// "Go to Module 2", the quiz opens with an answer under "I am ready"), and the second click
// would press that one without the learner having seen it.

const CONTROL =
  'button, a[href], input, select, textarea, label, summary, [role="button"], [role="radio"], [role="checkbox"], [role="menuitem"], [role="tab"], [role="option"], [role="switch"]';

/** How long after the first click a click of the same series counts as its double. */
export const DOUBLE_CLICK_MS = 500;

const control_of = (target: EventTarget | null): Element | null => (target instanceof Element ? target.closest(CONTROL) : null);

/** Installs the guard on the document; gives the function that removes it. */
export function install_double_click_guard(doc: Document = document, now: () => number = () => performance.now()): () => void {
  let first: { control: Element | null; at: number } | null = null;
  const on_click = (event: MouseEvent): void => {
    // detail counts the clicks of a series at one place; 0 is a click not made with a pointer.
    if (event.detail <= 1 || first === null) {
      first = event.detail === 1 ? { control: control_of(event.target), at: now() } : null;
      return;
    }
    const control = control_of(event.target);
    if (control === null || control === first.control || now() - first.at > DOUBLE_CLICK_MS) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  doc.addEventListener('click', on_click, true);
  return () => doc.removeEventListener('click', on_click, true);
}
