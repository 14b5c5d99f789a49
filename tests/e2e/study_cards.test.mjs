// A new learner's first study cards, through the real window: the sidebar's "Study Cards",
// a pasted list, a practice round, the deck again after a restart, an AI deck written by the
// chosen model, and the same deck from the study window's "Flash Cards".

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { clickUntil, startApp, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';

const DAY = 86_400_000;
const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });
const DECK = [
  { term: 'Spring tide', meaning: 'The largest tidal range, near new and full moon.' },
  { term: 'Neap tide', meaning: 'The smallest tidal range, near the quarter moons.' },
  { term: 'Tidal bore', meaning: 'A wave that runs up a river on the rising tide.' },
];
const REPLY = JSON.stringify({
  choices: [{ message: { role: 'assistant', content: `Here is your deck.\n\`\`\`json\n${JSON.stringify(DECK, null, 2)}\n\`\`\`\nGood luck!` } }],
});

function driving(driver) {
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const button = (label) => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`));
  const click = async (label) => {
    const found = await waitFor(() => button(label).catch(() => null), 5000, `the button "${label}"`);
    await found.click();
  };
  const dialog = 'div.study-cards-dialog[role="dialog"][aria-label="Study cards"]';
  const status = () => text(`${dialog} [role="status"]`);
  const tile = (name) => text(`${dialog} .study-deck-tile[data-deck=${JSON.stringify(name)}]`);
  return { text, button, click, dialog, status, tile };
}

test('a new learner makes cards from a pasted list and an AI deck, practises them and finds them again', async (t) => {
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
      { method: 'GET', path: '/health', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: '{}' }] },
      { method: 'POST', path: '/v1/chat/completions', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: REPLY }] },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-cards-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const env = { TESSELLON_ENDPOINT_LITELLM: fake.url, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' };
  const stored = () => JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8')).studyDeck ?? [];

  // 1. The sidebar's "Study Cards"; a new learner has none.
  const first = await startApp({ dataDir, env });
  t.after(() => first.stop());
  let driver = first.driver;
  let ui = driving(driver);
  await waitFor(() => driver.executeScript('return !!document.querySelector(".sidebar-launcher")'), 20000, 'the sidebar');
  const openCards = async (shown, what) =>
    clickUntil(() => driver.findElement(By.xpath('//button[contains(@class,"sidebar-launcher")][normalize-space()="Study Cards"]')), shown, 10000, what);
  // Presses that open, choose, go back or close are pressed again until they show.
  const shows = (label) => async () => (await driver.findElements(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`))).length > 0;
  const closeCards = () => clickUntil(
    () => driver.findElement(By.css('button[aria-label="Close study cards"]')),
    async () => (await driver.findElements(By.css(ui.dialog))).length === 0,
    5000,
    'the dialog closed',
  );
  await openCards(async () => (await ui.text(ui.dialog)).includes('No cards yet.'), 'the empty study cards dialog');

  // 2. Pastes two lines into a new deck.
  await clickUntil(() => ui.button('＋ New cards'), shows('▸ Add your own cards'), 5000, 'the new cards view');
  await ui.click('▸ Add your own cards');
  await driver.findElement(By.xpath('//summary[normalize-space()="Paste a list"]')).click();
  const pasted = await driver.findElement(By.css('textarea[aria-label="Paste cards to import"]'));
  await pasted.sendKeys('tide = the rise and fall of the sea');
  await pasted.sendKeys(Key.ENTER);
  await pasted.sendKeys('current: water moving in one direction');
  await ui.click('Import into deck');
  await waitFor(async () => (await ui.status()) === 'Added 2 cards.', 10000, '"Added 2 cards."');

  // 3. Its tile, a round of flashcards: "Got it" twice.
  await clickUntil(() => ui.button('Decks'), async () => (await ui.tile('Unfiled')) === 'Unfiled2 cards · 2 dueStudy ▸', 5000, 'the deck tile');
  await clickUntil(() => driver.findElement(By.css(`${ui.dialog} .study-deck-tile[data-deck="Unfiled"]`)), shows('Show answer'), 5000, 'the practice round');
  const before = Date.now();
  for (let i = 0; i < 2; i += 1) {
    await ui.click('Show answer');
    await ui.click('Got it');
  }
  await waitFor(async () => (await ui.text(`${ui.dialog} .card-practice-score`)).startsWith('2/ 2'), 5000, 'the round score');
  await waitFor(() => stored().length === 2 && stored().every((c) => c.streak === 1), 10000, 'the answers in settings.json');
  for (const c of stored()) {
    assert.equal(c.dueAt - c.lastSeen, 3 * DAY);
    assert.ok(c.lastSeen >= before - 1000 && c.lastSeen <= Date.now());
  }

  // 4. An AI deck for "Tides" with the window's model (the stand-in's only one). Pressing in the
  // dialog folded the sidebar (it hides itself by default), so the learner unfolds it first.
  await closeCards();
  // The fold animates; the rail's button takes clicks once it has settled.
  await clickUntil(
    () => driver.findElement(By.css('button[aria-label="Show the sidebar"]')),
    () => driver.executeScript('return !document.querySelector(".app-sidebar.is-collapsed")'),
    10000,
    'the sidebar unfolded',
  );
  // The sidebar may still be settling under the pointer, so the learner presses the launcher
  // again until the dialog shows (opening is idempotent). It kept its place: the pasted deck.
  await openCards(async () => (await ui.text(`${ui.dialog} .study-cards-title`)) === 'Unfiled', 'the dialog where it was left');
  await clickUntil(() => ui.button('← Decks'), shows('＋ New cards'), 5000, 'the decks');
  await clickUntil(() => ui.button('＋ New cards'), async () => (await ui.text(ui.dialog)).includes('Uses litellm/tutor.'), 15000, 'the model named');
  const topic = await driver.findElement(By.css('input[aria-label="Topic for an AI deck"]'));
  await topic.sendKeys('Tides');
  await ui.click('Create deck');
  await waitFor(async () => (await ui.text(`${ui.dialog} .study-cards-title`)) === 'Tides', 20000, 'practice of the new deck');
  assert.equal(await ui.status(), 'Added 3 cards.');
  assert.equal(await ui.text(`${ui.dialog} .card-practice-position`), '1 / 3');
  const asked = (await fake.requests()).filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body));
  assert.equal(asked.length, 1);
  assert.equal(asked[0].model, 'tutor');
  assert.ok(asked[0].messages.at(-1).content.startsWith('Make study flashcards for a student learning: "Tides".'));
  await waitFor(() => stored().filter((c) => c.deck === 'Tides' && c.source === 'ai').length === 3, 10000, 'the AI cards saved');

  await closeCards();
  assert.equal(await first.closeWindow(), 0, first.logs());
  await first.stop();

  // 5. After a restart the pasted deck's tile reads "2 cards" (none due).
  const second = await startApp({ dataDir, env });
  t.after(() => second.stop());
  driver = second.driver;
  ui = driving(driver);
  await waitFor(() => driver.executeScript('return !!document.querySelector(".sidebar-launcher")'), 20000, 'the sidebar');
  await openCards(async () => (await ui.tile('Unfiled')) === 'Unfiled2 cardsStudy ▸', 'the deck after a restart');
  assert.equal(await ui.tile('Tides'), 'Tides3 cards · 3 dueStudy ▸');
  await closeCards();
  assert.equal(await second.closeWindow(), 0, second.logs());
  await second.stop();

  // 6. The study window's "Flash Cards" opens the same deck.
  const study = await startApp({ dataDir, env, args: ['--study', path.join(dataDir, 'notes.tesdoc')] });
  t.after(() => study.stop());
  driver = study.driver;
  ui = driving(driver);
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__ && document.readyState === "complete"'), 20000, 'the study window');
  await clickUntil(() => ui.button('Flash Cards'), async () => (await ui.tile('Tides')) === 'Tides3 cards · 3 dueStudy ▸', 20000, 'the same deck in the study window');
  assert.equal(await ui.tile('Unfiled'), 'Unfiled2 cardsStudy ▸');
});
