// The course both window-level lesson tests teach: a three-module plan on tides and a first
// lesson whose study block carries one term and a five-question checkpoint, streamed by the
// stand-in in the OpenAI-compatible format.

import { By } from 'selenium-webdriver';
import { centred, clickUntil } from './harness.mjs';

export const event = (text) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`;
/** An OpenAI-compatible stream of the pieces, `delay` ms apart. */
export const stream = (pieces, delay = 40) => ({
  status: 200,
  headers: { 'Content-Type': 'text/event-stream' },
  transfer: 'chunked',
  body: [...pieces.map((p) => ({ text: event(p), delay_ms: delay })), 'data: [DONE]\n\n'],
});

export const PLAN = JSON.stringify({
  topic: 'Tides',
  total_modules: 3,
  modules: [
    { module_id: 1, title: 'What moves the sea', learning_objective: 'Explain the pull of the moon.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'Earth and moon' },
    { module_id: 2, title: 'Spring and neap tides', learning_objective: 'Tell the two apart.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'Sun and moon aligned' },
    { module_id: 3, title: 'Reading a tide table', learning_objective: 'Read a local table.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'A day of tides' },
  ],
});

export const QUIZ = [
  ['Which body pulls hardest on the sea?', ['Mars', 'The moon', 'Venus'], 1],
  ['How many high tides come in a day?', ['One', 'Two', 'Four'], 1],
  ['Where does the second bulge form?', ['On the far side', 'At the poles', 'Nowhere'], 0],
  ['What raises the tide?', ['Wind', 'Salt', 'The difference in pull across the Earth'], 2],
  ['What is the rise and fall of the sea called?', ['A current', 'The tide', 'A swell'], 1],
];
export const STUDY = '```study\n' + JSON.stringify({
  terms: [{ term: 'Tidal bulge', needsPhoto: false }],
  quiz: QUIZ.map(([question, options, correct_index]) => ({ question, options, correct_index })),
}) + '\n```';

export const LESSON_ONE = [
  'Tides are the regular rise and fall of the sea, driven mostly by the moon. ',
  'The moon pulls hardest on the water nearest to it, so that water heaps up into a bulge. ',
  'Because gravity weakens with distance, the pull differs across the Earth, and that difference is what raises the tide. ',
  '\n\n## Two bulges\n\nA second bulge forms on the far side because the Earth itself is pulled toward the moon. ',
  'So most shores see two high tides a day.\n\n',
  STUDY,
];

/**
 * Opens the checkpoint, ticks the right answer to every question and presses "Check answers"
 * until `passed()` is true. The window's title bar hides itself 30 s after start and the page
 * moves up under the pointer, so a click can land where a control was a moment before: the
 * learner clicks again until the quiz is open, each answer is ticked and the pass shows.
 */
export async function passCheckpoint(driver, passed) {
  await answerCheckpoint(driver, QUIZ.map(([, , right]) => right), passed);
}

/** Like passCheckpoint, with the option `picks[q]` ticked for question q, until `checked()` is true. */
export async function answerCheckpoint(driver, picks, checked) {
  // Each control is brought to the middle of its scroll area first: in a small window the lesson
  // area is short, and a control at its edge can sit under the stage header.
  const button = (label) => centred(driver, By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`));
  const open = () => driver.executeScript("return document.querySelector(\"[aria-label='Question 1 answers']\") !== null");
  await clickUntil(() => button('I am ready to take the quiz'), open, 10000, 'the open quiz');
  for (const [q, [, options]] of QUIZ.entries()) {
    const answer = By.xpath(`//div[@aria-label='Question ${q + 1} answers']//label[normalize-space()=${JSON.stringify(options[picks[q]])}]/input`);
    await clickUntil(() => centred(driver, answer), () => driver.findElement(answer).isSelected(), 10000, `answer ${q + 1} ticked`);
  }
  await clickUntil(() => button('Check answers'), checked, 10000, 'the checked checkpoint');
}
