// Study cards benchmark, in headless Chromium on the built page: 10,000 pasted lines, half of
// them cards already in a 10,000-card deck, through "Import into deck" until the status is
// painted, beside the floor of the same run (reading the pasted text and one save of the
// resulting deck); then, with that deck, one practice answer until the frame that paints the next card.
// Usage: node study_cards.mjs [runs, default 5]
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 5));
const DECK = 10_000;
const LINES = 10_000;
const ANSWERS = 20;

const stored = Array.from({ length: DECK }, (_, i) => ({
  id: `card-bench-${i}`,
  front: `term ${i}`,
  back: `the meaning of term ${i}`,
  origin: { documentId: '', documentTitle: 'Study cards' },
  streak: 0,
  lastSeen: 0,
  dueAt: 0,
  misses: 0,
  source: 'import',
  deck: 'Bench',
}));
// Every other line repeats a stored card (in another letter case); the rest are new.
const pasted = Array.from({ length: LINES }, (_, i) => (i % 2 === 0 ? `TERM ${i} = The meaning of term ${i}` : `new term ${i} = a new meaning ${i}`)).join('\n');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function inPageImport(text) {
  const dialog = document.querySelector('.study-cards-dialog');
  const box = dialog.querySelector('textarea[aria-label="Paste cards to import"]');
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  setter.call(box, text);
  box.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((r) => requestAnimationFrame(() => r()));
  const button = [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Import into deck');
  const start = performance.now();
  button.click();
  await new Promise((resolve) => {
    const check = () => (dialog.querySelector('[role="status"]')?.textContent?.startsWith('Added') ? resolve() : requestAnimationFrame(check));
    check();
  });
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return { ms: performance.now() - start, said: dialog.querySelector('[role="status"]').textContent };
}

async function inPageAnswers(count) {
  const dialog = document.querySelector('.study-cards-dialog');
  const button = (label) => [...dialog.querySelectorAll('button')].find((b) => b.textContent === label);
  const times = [];
  for (let i = 0; i < count; i += 1) {
    button('Show answer').click();
    await new Promise((r) => requestAnimationFrame(() => r()));
    const before = dialog.querySelector('.card-practice-position').textContent;
    const start = performance.now();
    button('Got it').click();
    // The clock stops in the frame callback that first sees the next card: that frame paints it.
    times.push(
      await new Promise((resolve) => {
        const check = () =>
          dialog.querySelector('.card-practice-position')?.textContent !== before ? resolve(performance.now() - start) : requestAnimationFrame(check);
        requestAnimationFrame(check);
      }),
    );
    await new Promise((r) => setTimeout(r, 0));
  }
  return times;
}

const server = await serveDir();
const browser = await launchChromium();
const imports = [];
const floors = [];
let answers = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    await context.addInitScript((cards) => {
      window.__TESSELLON_AUTOMATION__ = true;
      localStorage.setItem('quillmoor-study-deck', JSON.stringify(cards));
    }, stored);
    const page = await context.newPage();
    await page.goto(`${server.origin}/index.html`);
    await page.waitForFunction(() => !!window.__TESSELLON_STUDY_CARDS__);
    await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.mount(null, ''));
    await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.deck());
    await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.open());
    const dialog = page.getByRole('dialog', { name: 'Study cards' });
    await dialog.getByRole('tab', { name: '＋ New cards' }).click();
    await dialog.getByRole('button', { name: '▸ Add your own cards' }).click();
    await dialog.getByText('Paste a list').click();
    const result = await page.evaluate(inPageImport, pasted);
    if (result.said !== `Added ${LINES / 2} cards.`) throw new Error(`the import said "${result.said}"`);
    imports.push(result.ms);
    floors.push(await page.evaluate((text) => window.__TESSELLON_STUDY_CARDS__.import_floor(text), pasted));
    if (run === 0) {
      await dialog.getByRole('tab', { name: 'Decks' }).click();
      await dialog.locator('.study-deck-tile[data-deck="__all__"]').click();
      await dialog.getByRole('button', { name: 'Show answer' }).waitFor();
      answers = await page.evaluate(inPageAnswers, ANSWERS);
    }
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}

const importMs = median(imports);
const floorMs = median(floors);
console.log(`Study cards: ${LINES.toLocaleString('en')} pasted lines (half duplicates) into a ${DECK.toLocaleString('en')}-card deck, ${runs} runs (median)`);
console.log(`  "Import into deck" to the status painted: ${fmt(importMs)}`);
console.log(`  floor (read the text + one save of the deck): ${fmt(floorMs)}`);
console.log(`  ratio: ${(importMs / floorMs).toFixed(2)}x (target at most 2x) ${importMs <= 2 * floorMs ? 'met' : 'MISSED'}`);
console.log(`  one practice answer to the next card painted, ${answers.length} answers over ${(DECK * 1.5).toLocaleString('en')} cards: median ${fmt(median(answers))}, worst ${fmt(Math.max(...answers))} (target under 100 ms) ${Math.max(...answers) < 100 ? 'met' : 'MISSED'}`);
