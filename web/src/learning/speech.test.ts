import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  chunk_for_speech,
  on_speech_state,
  set_speech_synth,
  speak_text,
  speech_available,
  speech_text_from_markdown,
  stop_speaking,
  toggle_pause_speaking,
  type SpeechState,
  type SpeechSynth,
} from './speech';

describe('speakable text', () => {
  it.each([
    ['a heading, a paragraph and a fenced code block', '# Tides\n\nThe sea rises.\n\n```js\nconst x = 1;\n```', 'Tides. The sea rises. (code block)'],
    ['a table of five lines', '| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |', '(table) (table) (table) (table) (table)'],
    ['a tilde block', 'Before\n~~~\ncode\n~~~', 'Before (code block)'],
    ['images, links and citations', 'See ![a map](m.png) and [the moon](https://x) [3].', 'See a map and the moon .'],
    ['bullets, quotes and emphasis', '- **bold** item\n> a *quote* with `code`', 'bold item a quote with code'],
    ['numbered lists and mathematics stay', '1. $x^2$ grows', '1. $x^2$ grows'],
  ])('reads %s', (_name, markdown, spoken) => {
    expect(speech_text_from_markdown(markdown)).toBe(spoken);
  });
});

describe('chunks', () => {
  const sentence = (n: number): string => `${'a'.repeat(n - 2)}. `;
  it.each<[string, string, number[]]>([
    ['one sentence of 300 characters is one chunk', 'b'.repeat(299) + '.', [300]],
    // 100 + 100 fit under 220; the third would pass it.
    ['three sentences of 100 characters give 200 and 100', sentence(100).repeat(3), [199, 99]],
    ['leading terminators are dropped', '?! Hello there.', [12]],
    ['text without a terminator is one chunk', 'no stop here', [12]],
    ['blank text gives none', '   ', []],
  ])('%s', (_name, text, lengths) => {
    expect(chunk_for_speech(text).map((c) => c.length)).toEqual(lengths);
  });
});

/** A synthesiser that keeps its utterances until the test ends or fails them. */
class StandIn implements SpeechSynth {
  speaking = false;
  paused = false;
  spoken: string[] = [];
  private pending: { end: () => void; fail: () => void } | null = null;
  speak(text: string, _rate: number, end: () => void, fail: () => void): void {
    this.spoken.push(text);
    this.speaking = true;
    this.pending = { end, fail };
  }
  end(): void {
    const p = this.pending;
    this.pending = null;
    this.speaking = false;
    p?.end();
  }
  fail(): void {
    const p = this.pending;
    this.pending = null;
    this.speaking = false;
    p?.fail();
  }
  cancel(): void {
    // A real synthesiser reports the cut utterance as failed.
    this.fail();
    this.paused = false;
  }
  pause(): void {
    this.paused = true;
  }
  resume(): void {
    this.paused = false;
  }
}

describe('the speaking queue', () => {
  let synth: StandIn;
  let states: SpeechState[];
  let off: () => void;
  const LESSON = `${'First sentence here. '.repeat(8)}${'Second part now. '.repeat(8)}`;
  beforeEach(() => {
    synth = new StandIn();
    set_speech_synth(synth);
    states = [];
    off = on_speech_state((s) => states.push(s));
  });
  afterEach(() => {
    off();
    set_speech_synth(undefined);
  });

  it('hands the chunks over in order and ends idle after the last', () => {
    expect(speak_text(LESSON)).toBe(true);
    const expected = chunk_for_speech(speech_text_from_markdown(LESSON));
    expect(expected.length).toBe(2);
    synth.end();
    synth.end();
    expect(synth.spoken).toEqual(expected);
    expect(states.at(-1)).toBe('idle');
  });

  it('pauses and resumes, and reports idle when nothing is read', () => {
    speak_text(LESSON);
    expect(toggle_pause_speaking()).toBe('paused');
    expect(toggle_pause_speaking()).toBe('speaking');
    expect(states).toEqual(['idle', 'speaking', 'paused', 'speaking']);
    stop_speaking();
    expect(toggle_pause_speaking()).toBe('idle');
  });

  it('ends the whole reading when an utterance fails', () => {
    speak_text(LESSON);
    synth.fail();
    expect(states.at(-1)).toBe('idle');
    expect(synth.spoken.length).toBe(1);
  });

  it('a new reading replaces the old one, whose late callbacks change nothing', () => {
    speak_text(LESSON);
    speak_text('Only this.');
    expect(synth.spoken).toEqual([chunk_for_speech(speech_text_from_markdown(LESSON))[0], 'Only this.']);
    expect(states.at(-1)).toBe('speaking');
    synth.end();
    expect(states.at(-1)).toBe('idle');
  });

  it('does not start on empty text', () => {
    expect(speak_text('   ')).toBe(false);
  });

  it('without a synthesiser nothing starts', () => {
    set_speech_synth(null);
    expect(speech_available()).toBe(false);
    expect(speak_text(LESSON)).toBe(false);
    expect(toggle_pause_speaking()).toBe('idle');
  });
});
