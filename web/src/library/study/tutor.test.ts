import { afterEach, describe, expect, it } from 'vitest';
import { install_bridge, remove_bridge } from '../../app/testing/fake_bridge';
import { ask_tutor, clean_margin_comment, comment_quote, margin_comment_prompt, new_comment, TUTOR_SYSTEM, tutor_request } from './tutor';

afterEach(remove_bridge);

describe('cleaning the tutor reply', () => {
  const long = 'word '.repeat(200);
  it.each([
    ['plain text', '  Say why this matters.  ', 'Say why this matters.'],
    ['a fence with a label and quotes', '```text\nFeedback : "Say why this matters."\n```', 'Say why this matters.'],
    ['a bare fence', '```\nSay why.```', 'Say why.'],
    ['a comment label in capitals', 'COMMENT: Say why.', 'Say why.'],
    ['a note label', 'note:Say why.', 'Say why.'],
    // A label in the middle is part of the comment.
    ['a label later on', 'Say why. Note: it matters.', 'Say why. Note: it matters.'],
    ['a lone quote mark', '"', '"'],
    ['quotes only at one end', '"Say why.', '"Say why.'],
    ['a reply of 1,000 characters', long, `${long.slice(0, 900).trimEnd()}…`],
    ['exactly 900 characters', 'x'.repeat(900), 'x'.repeat(900)],
    ['nothing', '```\n```', ''],
  ])('cleans %s', (_name, reply, expected) => {
    expect(clean_margin_comment(reply)).toBe(expected);
  });
});

describe('the margin-comment prompt', () => {
  it('lists the course hits in order, each cut to 400 characters, then the passage and the question', () => {
    const hits = [
      { course: 'Tides', module: 'The moon', text: 'a'.repeat(500) },
      { course: 'Tides', module: 'The sun', text: 'short' },
      { course: 'Seas', module: 'Salt', text: 'salt' },
    ];
    const prompt = margin_comment_prompt('Line one\nline two', '  Is this clear? ', hits);
    const lines = prompt.split('\n');
    expect(lines[0]).toBe("You are a tutor reading a student's draft and writing one short comment in the margin.");
    expect(lines[15]).toBe('cannot be inserted into their document.');
    expect(lines.slice(16, 21)).toEqual([
      '',
      "From this student's own course material — prefer pointing at these over general advice:",
      `  · Tides / The moon: ${'a'.repeat(400)}`,
      '  · Tides / The sun: short',
      '  · Seas / Salt: salt',
    ]);
    expect(prompt.endsWith('\n\nThe passage they selected:\n"""Line one\nline two"""\n\nThey asked: Is this clear?\n\nReply with the comment only. No preamble, no heading, no quotation marks.')).toBe(true);
  });

  it('leaves out the course block and the question when there are none, and cuts the passage at 4,000 characters', () => {
    const prompt = margin_comment_prompt('p'.repeat(4100), '  ', []);
    expect(prompt).not.toContain('course material');
    expect(prompt).not.toContain('They asked');
    expect(prompt).toContain(`"""${'p'.repeat(4000)}"""\n\nReply`);
  });
});

describe('asking the tutor', () => {
  const hit = { course: 'Tides', module: 'The moon', text: 'The moon pulls the sea toward it.' };

  it.each([
    ['no model', 'The tide rises twice a day.', '', 'No model is selected. Pick one in Settings before asking for feedback.'],
    // Eleven characters after trimming.
    ['eleven characters', '  abcdefghijk  ', 'ollama/tutor', 'Select a sentence or two to ask about.'],
  ])('refuses %s without a request', async (_name, passage, model, message) => {
    const bridge = install_bridge();
    expect(await ask_tutor(passage, '', model)).toEqual({ ok: false, message });
    expect(bridge.calls).toEqual([]);
  });

  it('grounds the request in three course hits and answers the cleaned comment', async () => {
    const bridge = install_bridge();
    bridge.replies.set('search_course_text', () => [hit]);
    bridge.replies.set('generate_module_content', () => 'Feedback: "Which force do you mean?"');
    const answer = await ask_tutor('The tide rises twice a day.', 'Is it clear?', 'ollama/tutor');
    expect(answer).toEqual({ ok: true, body: 'Which force do you mean?', grounding: [hit] });
    expect(bridge.calls[0]).toEqual(['search_course_text', { query: 'The tide rises twice a day.', limit: 3 }]);
    const [cmd, args] = bridge.calls[1];
    expect(cmd).toBe('generate_module_content');
    expect(args).toEqual({ model: 'ollama/tutor', prompt: tutor_request('The tide rises twice a day.', 'Is it clear?', [hit]) });
    expect((args!.prompt as string).startsWith(`${TUTOR_SYSTEM}\n\n`)).toBe(true);
  });

  // the model id goes to the command that routes by provider, unchanged
  it.each(['anthropic/claude-sonnet-4', 'ollama/tutor', 'hf.co/user/repo:Q4_K_M'])('sends %s to the routed model call', async (model) => {
    const bridge = install_bridge();
    bridge.replies.set('generate_module_content', () => 'Which force?');
    expect(await ask_tutor('The tide rises twice a day.', '', model)).toMatchObject({ ok: true, body: 'Which force?' });
    expect(bridge.commands()).not.toContain('generate_short');
    expect(bridge.calls.find(([cmd]) => cmd === 'generate_module_content')![1]!.model).toBe(model);
  });

  it.each([
    ['an empty reply', () => '```\n```', 'The tutor had nothing to add about that passage.'],
    ['a failure with a text', () => { throw 'The model is not loaded.'; }, 'The model is not loaded.'],
  ])('answers %s as a message', async (_name, reply, message) => {
    const bridge = install_bridge();
    bridge.replies.set('search_course_text', () => { throw 'no database'; });
    bridge.replies.set('generate_module_content', reply);
    expect(await ask_tutor('The tide rises twice a day.', '', 'ollama/tutor')).toEqual({ ok: false, message });
  });
});

describe('comments', () => {
  it.each([
    ['a short passage', ' The  tide\nrises. ', 'The tide rises.'],
    ['90 characters', 'x'.repeat(90), 'x'.repeat(90)],
    ['91 characters', 'x'.repeat(91), `${'x'.repeat(89)}…`],
  ])('quotes %s for the margin', (_name, passage, quote) => {
    expect(comment_quote(passage)).toBe(quote);
  });

  it('keeps the grounding as course and module pairs only', () => {
    const comment = new_comment('Body', 'Passage', [{ course: 'C', module: 'M', text: 'long text' }], 36 ** 3);
    expect(comment).toEqual({ id: expect.stringMatching(/^c-1000-[0-9a-z]{5}$/), body: 'Body', quote: 'Passage', at: 36 ** 3, grounding: [{ course: 'C', module: 'M' }], resolved: false });
  });
});
