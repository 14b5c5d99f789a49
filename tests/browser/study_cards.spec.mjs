import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';

// The study cards dialog as the main window holds it, mounted through the page's automation
// fixture inside a stand-in desktop shell whose AI deck reply waits until the test releases it.

const COURSE = { id: 'c1', topic: 'Tides' };

/** A desktop bridge: an in-memory settings file, and a model reply released by __releaseDeck. */
function gatedBridge() {
  const file = {};
  let release;
  const reply = new Promise((resolve) => (release = resolve));
  Object.defineProperty(window, '__prompts', { value: [] });
  Object.defineProperty(window, '__releaseDeck', { value: (text) => release(text) });
  Object.defineProperty(window, '__TESSELLON__', {
    value: Object.freeze({
      windowLabel: 'main',
      invoke: (cmd, args = {}) => {
        if (cmd === 'plugin:store|get') return Promise.resolve([file[args.key] ?? null, args.key in file]);
        if (cmd === 'plugin:store|set') {
          file[args.key] = args.value;
          return Promise.resolve(null);
        }
        if (cmd === 'generate_module_content') {
          window.__prompts.push(args);
          return reply;
        }
        return Promise.resolve(null);
      },
      on: () => () => {},
    }),
  });
}

async function open(t, { course = COURSE, model = 'llama3', cards } = {}) {
  const session = await startBrowser(t);
  const context = await session.newContext({ viewport: { width: 1100, height: 800 } });
  await context.addInitScript((stored) => {
    window.__TESSELLON_AUTOMATION__ = true;
    if (stored) localStorage.setItem('quillmoor-study-deck', JSON.stringify(stored));
  }, cards ?? null);
  const page = await openPage(context, { initScript: gatedBridge });
  await page.waitForFunction(() => !!window.__TESSELLON_STUDY_CARDS__);
  await page.evaluate(([c, m]) => window.__TESSELLON_STUDY_CARDS__.mount(c, m), [course, model]);
  return { page, dialog: page.getByRole('dialog', { name: 'Study cards' }) };
}

const deck = (page) => page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.deck());
const status = (dialog) => dialog.getByRole('status');
const card = (id, front, back, deckName, fields = {}) => ({
  id,
  front,
  back,
  origin: { documentId: '', documentTitle: 'Study cards' },
  streak: 0,
  lastSeen: 0,
  dueAt: 0,
  misses: 0,
  source: 'manual',
  deck: deckName,
  ...fields,
});

test('a short selection starts a card: the course topic names the deck, and with no course it stays empty', async (t) => {
  for (const [course, expected] of [
    [COURSE, 'Tides'],
    [null, ''],
  ]) {
    const { page, dialog } = await open(t, { course });
    await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.send_selection('spring neap range'));
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('tab', { name: '＋ New cards' }).getAttribute('aria-selected'), 'true');
    assert.equal(await dialog.getByRole('textbox', { name: 'Card front' }).inputValue(), 'spring neap range');
    assert.equal(await dialog.getByRole('textbox', { name: 'Card back' }).inputValue(), '');
    assert.equal(await dialog.getByRole('textbox', { name: 'Deck to add these cards to' }).inputValue(), expected);
    assert.deepEqual(await deck(page), []);
  }
});

test('a long selection becomes a cloze card in the course deck; Add with no back makes one too', async (t) => {
  const { page, dialog } = await open(t);
  await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.send_selection('The moon raises the oceans twice daily'));
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('heading', { name: 'Study Cards' }).count(), 1);
  await dialog.getByRole('tab', { name: '＋ New cards' }).click();
  await dialog.getByRole('button', { name: '▸ Add your own cards' }).click();
  await dialog.getByRole('textbox', { name: 'Deck to add these cards to' }).fill('Waves');
  await dialog.getByRole('textbox', { name: 'Card front' }).fill('Swell travels far from the storm');
  await dialog.getByRole('button', { name: 'Add', exact: true }).click();
  await status(dialog).getByText('Added 1 card.').waitFor();
  assert.equal(await dialog.getByRole('textbox', { name: 'Card front' }).inputValue(), '');
  const cards = await deck(page);
  assert.deepEqual(
    cards.map((c) => [c.front, c.back, c.deck, c.source, c.origin.documentTitle]),
    [
      ['The moon ______ the oceans twice daily', 'The moon raises the oceans twice daily', 'Tides', 'highlight', 'Tides'],
      ['Swell ______ far from the storm', 'Swell travels far from the storm', 'Waves', 'highlight', 'Tides'],
    ],
  );
});

test('imports that add nothing keep the pasted text', async (t) => {
  const { page, dialog } = await open(t, { cards: [card('a', 'tide', 'the rise and fall of the sea', 'Tides')] });
  await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.open());
  await dialog.getByRole('tab', { name: '＋ New cards' }).click();
  await dialog.getByRole('button', { name: '▸ Add your own cards' }).click();
  await dialog.getByText('Paste a list').click();
  const box = dialog.getByRole('textbox', { name: 'Paste cards to import' });
  for (const [text, said] of [
    ['TIDE = the rise  and fall of the sea', 'Those are already in your deck.'],
    ['no separator here\nnor here', 'Nothing to add.'],
  ]) {
    await box.fill(text);
    await dialog.getByRole('button', { name: 'Import into deck' }).click();
    await status(dialog).getByText(said, { exact: true }).waitFor();
    assert.equal(await box.inputValue(), text);
  }
  await box.fill('neap = a small range\nspring: a large range');
  await dialog.getByRole('button', { name: 'Import into deck' }).click();
  await status(dialog).getByText('Added 2 cards.', { exact: true }).waitFor();
  assert.equal(await box.inputValue(), '');
  assert.equal((await deck(page)).length, 3);
});

test('practising one deck changes only the answered card', async (t) => {
  const { page, dialog } = await open(t, {
    cards: [card('a', 'tide', 'rise and fall', 'Tides'), card('b', 'neap', 'small range', 'Tides'), card('c', 'swell', 'long waves', 'Waves')],
  });
  await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.open());
  const tile = dialog.locator('.study-deck-tile[data-deck="Waves"]');
  assert.equal(await tile.innerText().then((s) => s.replace(/\s+/g, ' ')), 'Waves 1 card · 1 due Study ▸');
  await tile.click();
  await dialog.getByRole('heading', { name: 'Waves' }).waitFor();
  await dialog.getByRole('button', { name: 'Show answer' }).click();
  await dialog.getByRole('button', { name: 'Got it' }).click();
  await dialog.getByText('right this round').waitFor();
  const cards = await deck(page);
  assert.deepEqual(cards.map((c) => [c.id, c.deck, c.streak]), [
    ['a', 'Tides', 0],
    ['b', 'Tides', 0],
    ['c', 'Waves', 1],
  ]);
  assert.ok(cards[2].dueAt > Date.now() + 2 * 86_400_000);
  assert.equal(cards[0].dueAt, 0);
  await dialog.getByRole('button', { name: '← Decks' }).click();
  await dialog.getByRole('tab', { name: 'Decks' }).waitFor();
});

test('decks are filed by drag and drop and by the menu; Escape closes the menu, then the dialog', async (t) => {
  const { page, dialog } = await open(t, { cards: [card('a', 'tide', 'rise and fall', 'Tides'), card('c', 'swell', 'long waves', 'Waves')] });
  await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.open());
  await dialog.getByRole('tab', { name: 'Manage' }).click();
  await dialog.getByRole('textbox', { name: 'New album name' }).fill('Sea');
  await dialog.getByRole('textbox', { name: 'New album name' }).press('Enter');
  const sea = dialog.locator('.study-album[data-album="Sea"]');
  await sea.getByText('Drag decks here').waitFor();
  await dialog.getByRole('heading', { name: 'Not in an album' }).waitFor();

  await dialog.locator('.study-deck-row[data-deck="Tides"]').dragTo(sea.locator('.study-deck-drop'));
  await sea.locator('.study-deck-row[data-deck="Tides"]').waitFor();
  assert.deepEqual((await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.albums())).deckAlbum, { Tides: 'Sea' });

  await dialog.getByRole('button', { name: 'Organise Waves' }).click();
  const menu = dialog.getByRole('menu');
  await menu.getByRole('menuitem', { name: 'Sea' }).click();
  await sea.locator('.study-deck-row[data-deck="Waves"]').waitFor();
  assert.equal(await menu.count(), 0);
  await dialog.getByText('Every deck is filed.').waitFor();

  await dialog.locator('.study-deck-row[data-deck="Waves"] .study-deck-open').click({ button: 'right' });
  const filed = menu.getByRole('menuitem', { name: 'Sea ✓' });
  assert.equal(await filed.isDisabled(), true);
  await menu.getByRole('menuitem', { name: 'Remove from album' }).waitFor();
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  assert.equal(await dialog.isVisible(), true);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual((await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.albums())).deckAlbum, { Tides: 'Sea', Waves: 'Sea' });
});

test('a list pasted while an AI deck drafts survives the deck\'s arrival', async (t) => {
  const { page, dialog } = await open(t);
  await page.evaluate(() => window.__TESSELLON_STUDY_CARDS__.open());
  await dialog.getByRole('button', { name: '＋ Make your first deck' }).click();
  await dialog.getByText('Uses llama3.').waitFor();
  await dialog.getByRole('textbox', { name: 'Topic for an AI deck' }).fill('  Tides ');
  await dialog.getByRole('button', { name: 'Create deck' }).click();
  await dialog.getByRole('button', { name: 'Drafting…' }).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Drafting…' }).isDisabled(), true);
  await status(dialog).getByText('Drafting a deck with llama3… a local model can take a minute.').waitFor();

  await dialog.getByRole('button', { name: '▸ Add your own cards' }).click();
  await dialog.getByText('Paste a list').click();
  await dialog.getByRole('textbox', { name: 'Paste cards to import' }).fill('neap = a small range\nspring = a large range');
  await dialog.getByRole('button', { name: 'Import into deck' }).click();
  await status(dialog).getByText('Added 2 cards.').waitFor();

  const prompts = await page.evaluate(() => window.__prompts);
  assert.equal(prompts.length, 1);
  assert.equal(prompts[0].model, 'llama3');
  assert.ok(prompts[0].prompt.startsWith('Make study flashcards for a student learning: "Tides".\n\n'));
  await page.evaluate(() =>
    window.__releaseDeck('Here:\n```json\n[{"term":"Tide","meaning":"The rise and fall of the sea."},{"term":"Neap","meaning":"a small range"}]\n```'),
  );
  await dialog.getByRole('heading', { name: 'Tides' }).waitFor();
  // "Neap" is the pasted card again: it stays where it was filed.
  await status(dialog).getByText('Added 1 card.').waitFor();
  const cards = await deck(page);
  assert.deepEqual(cards.map((c) => [c.front, c.deck ?? null, c.source]), [
    ['neap', null, 'import'],
    ['spring', null, 'import'],
    ['Tide', 'Tides', 'ai'],
  ]);
  assert.equal(await dialog.getByText('1 / 1').count(), 1);
  await dialog.getByText('AI-made').first().waitFor();
});
