import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { study_store_snapshot, type Annotation } from '../model/study_store';
import { APP_COMMAND_EVENT } from './shortcuts';
import { HIGHLIGHT_TEXTS, highlight_from_selection } from './lesson_highlights';
import { LessonTools } from './LessonTools';
import { chunk_for_speech, set_speech_synth, speech_text_from_markdown, type SpeechSynth } from './speech';

const LESSON = 'The tide rises. The **moon** pulls the sea. The tide rises. The tide rises again and again, twice a day.';

const place = { courseId: 'tides', moduleNumber: 1, colour: 'yellow' as const, id: 'h1', now: 5 };

describe('a highlight from the selection', () => {
  it.each<[string, string, { occurrence: number } | string]>([
    ['text that occurs three times anchors to the first', '  The tide rises.  ', { occurrence: 0 }],
    ['an empty selection', '   ', HIGHLIGHT_TEXTS.empty],
    ['601 characters', 'a'.repeat(601), HIGHLIGHT_TEXTS.tooLong],
    // The rendered lesson shows "moon" without its asterisks.
    ['a quote across a bold word', 'The moon pulls', HIGHLIGHT_TEXTS.notInLesson],
  ])('%s', (_name, selection, expected) => {
    const attempt = highlight_from_selection(selection, LESSON, place);
    if (typeof expected === 'string') expect(attempt).toEqual({ ok: false, message: expected });
    else expect(attempt).toEqual({ ok: true, annotation: { id: 'h1', courseId: 'tides', moduleNumber: 1, colour: 'yellow', quote: selection.trim(), note: '', createdAt: 5, ...expected } });
  });
});

function select(text: string): void {
  vi.spyOn(window, 'getSelection').mockReturnValue({ toString: () => text, removeAllRanges: () => {} } as unknown as Selection);
}

class Recorder implements SpeechSynth {
  speaking = false;
  paused = false;
  spoken: string[] = [];
  speak(text: string): void {
    this.spoken.push(text);
    this.speaking = true;
  }
  cancel(): void {
    this.speaking = false;
  }
  pause(): void {}
  resume(): void {}
}

describe('the lesson tools', () => {
  let synth: Recorder;
  beforeEach(() => {
    window.localStorage.clear();
    synth = new Recorder();
    set_speech_synth(synth);
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    set_speech_synth(undefined);
  });

  const tools = (annotations: Annotation[] = [], moduleNumber = 1) => (
    <LessonTools courseId="tides" moduleNumber={moduleNumber} lesson={LESSON} annotations={annotations} />
  );

  it.each<[string, string, string[]]>([
    ['15 selected characters read the whole lesson', 'The tide rises.', chunk_for_speech(speech_text_from_markdown(LESSON)).slice(0, 1)],
    ['30 selected characters read the selection', 'The tide rises again and again', ['The tide rises again and again']],
  ])('%s', (_name, selection, spoken) => {
    render(tools());
    select(selection);
    fireEvent.click(screen.getByRole('button', { name: 'Read aloud' }));
    expect(synth.spoken).toEqual(spoken);
    expect(screen.getByRole('button', { name: 'Stop reading' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
  });

  it('stops the reading when pressed again and when the module changes', () => {
    const view = render(tools());
    fireEvent.click(screen.getByRole('button', { name: 'Read aloud' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stop reading' }));
    expect(screen.getByRole('button', { name: 'Read aloud' })).toBeTruthy();
    act(() => window.dispatchEvent(new CustomEvent(APP_COMMAND_EVENT, { detail: 'lesson.readAloud' })));
    expect(screen.getByRole('button', { name: 'Stop reading' })).toBeTruthy();
    view.rerender(tools([], 2));
    expect(screen.getByRole('button', { name: 'Read aloud' })).toBeTruthy();
    expect(synth.speaking).toBe(false);
  });

  it('adds a highlight in the colour of the command and refuses a selection not in the lesson', async () => {
    render(tools());
    select('The moon pulls');
    act(() => window.dispatchEvent(new CustomEvent(APP_COMMAND_EVENT, { detail: 'lesson.highlight' })));
    expect(screen.getByRole('status').textContent).toBe(HIGHLIGHT_TEXTS.notInLesson);
    select('pulls the sea');
    await act(async () => window.dispatchEvent(new CustomEvent(APP_COMMAND_EVENT, { detail: 'lesson.highlight:purple' })));
    await act(async () => window.dispatchEvent(new CustomEvent(APP_COMMAND_EVENT, { detail: 'lesson.highlight:green' })));
    expect(study_store_snapshot().annotations.map((a) => [a.quote, a.colour])).toEqual([
      ['pulls the sea', 'yellow'],
      ['pulls the sea', 'green'],
    ]);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('lists placed highlights in lesson order and warns of the orphans', () => {
    const a = (id: string, quote: string, occurrence = 0): Annotation => ({ id, courseId: 'tides', moduleNumber: 1, quote, occurrence, note: '', colour: 'blue', createdAt: 0 });
    render(tools([a('late', 'twice a day'), a('third', 'The tide rises', 2), a('gone', 'ebb'), a('gone2', 'The tide rises', 5)]));
    expect([...document.querySelectorAll('.lesson-highlight-quote')].map((q) => q.textContent)).toEqual(['The tide rises', 'twice a day']);
    expect(screen.getByRole('status').textContent).toBe('2 highlights no longer matches this lesson — it was rewritten since you marked it.');
  });

  it('says so when the system has no voices', () => {
    set_speech_synth(null);
    render(tools());
    expect(screen.getByText('This system has no speech voices installed.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Read aloud' })).toBeNull();
  });
});
