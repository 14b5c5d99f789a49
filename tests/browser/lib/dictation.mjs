// The lesson view with one written module, as dictation tests and the dictation benchmark mount
// it through the page's automation fixture, and the voice button's names.

import { lesson_view_props } from './lesson_view_props.mjs';

export const HOLD_OR_CLICK = 'Hold to talk, or click to dictate hands-free';
export const STOP = 'Stop hands-free dictation';

const lesson = 'Tides are the regular rise and fall of the sea. '.repeat(6);
const course = {
  id: 'c1',
  topic: 'Tides',
  modules: [{ number: 1, title: 'Module 1', messages: [{ id: 'lesson-1', role: 'assistant', content: lesson }] }],
  plan: null,
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
};

export const lessonProps = lesson_view_props({ course, moduleNumber: 1 });

/** The voice button once it has found the speech server. */
export async function voiceReady(page) {
  await page.waitForFunction(
    (label) => document.querySelector(`button[aria-label="${label}"]`)?.title.includes('Dictation runs on this computer'),
    HOLD_OR_CLICK,
    { timeout: 40000 },
  );
}
