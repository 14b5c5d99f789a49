/**
 * Read aloud: a lesson's Markdown turned into speakable text, cut into short chunks and handed
 * one by one to the web view's speech synthesiser. There is one queue per page, so starting a
 * reading anywhere replaces the current one, and one state listener (the shown lesson tools).
 * The synthesiser sits behind `SpeechSynth` so tests can put a stand-in in its place.
 */

export type SpeechState = 'idle' | 'speaking' | 'paused';

/** What the queue needs of a speech synthesiser. */
export interface SpeechSynth {
  readonly speaking: boolean;
  readonly paused: boolean;
  /** Queues one utterance; exactly one of the callbacks runs when it ends or fails. */
  speak(text: string, rate: number, on_end: () => void, on_error: () => void): void;
  cancel(): void;
  pause(): void;
  resume(): void;
}

/** The page's own synthesiser, or null when the web view offers none. */
export function page_speech_synth(): SpeechSynth | null {
  if (typeof window === 'undefined' || !('speechSynthesis' in window) || typeof SpeechSynthesisUtterance === 'undefined') return null;
  const synth = window.speechSynthesis;
  // Held until it ends: an utterance nothing refers to can be collected before its end event.
  let current: SpeechSynthesisUtterance | null = null;
  return {
    get speaking() {
      return synth.speaking;
    },
    get paused() {
      return synth.paused;
    },
    speak(text, rate, on_end, on_error) {
      const utterance = new SpeechSynthesisUtterance(text);
      utterance.rate = rate;
      utterance.onend = () => {
        if (current === utterance) current = null;
        // WebKit starts an utterance spoken from inside the previous one's end event but never
        // ends it, so the next chunk is handed over after the event.
        setTimeout(on_end, 0);
      };
      utterance.onerror = () => {
        if (current === utterance) current = null;
        on_error();
      };
      current = utterance;
      synth.speak(utterance);
    },
    cancel: () => synth.cancel(),
    pause: () => synth.pause(),
    resume: () => synth.resume(),
  };
}

let synth: SpeechSynth | null | undefined;

function current_synth(): SpeechSynth | null {
  if (synth === undefined) synth = page_speech_synth();
  return synth;
}

/** Puts another synthesiser in place of the page's (tests, the automation entry); undefined restores the page's. */
export function set_speech_synth(replacement: SpeechSynth | null | undefined): void {
  stop_speaking();
  synth = replacement;
}

export function speech_available(): boolean {
  return current_synth() !== null;
}

export function speech_text_from_markdown(markdown: string): string {
  return markdown
    .replace(/```[A-Za-z0-9+-]*\n[\s\S]*?```/g, ' (code block) ')
    .replace(/~~~[\s\S]*?~~~/g, ' (code block) ')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^#{1,6}[ \t]*(.+)$/gm, '$1.')
    .replace(/^[ \t]*>[ \t]?/gm, '')
    .replace(/^[ \t]*[-*+][ \t]+/gm, '')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/\*([^*]+)\*/g, '$1')
    .replace(/^[ \t]*\|.*\|[ \t]*$/gm, ' (table) ')
    .replace(/\[\d+\]/g, '')
    .replace(/\n{2,}/g, '. ')
    .replace(/\s+/g, ' ')
    .replace(/\.\s*\./g, '.')
    .trim();
}

export const SPEECH_CHUNK_LIMIT = 220;

/** Whole sentences gathered into chunks of about `limit` characters; a longer sentence is one chunk. */
export function chunk_for_speech(text: string, limit = SPEECH_CHUNK_LIMIT): string[] {
  const sentences = text.match(/[^.!?]+[.!?]*\s*/g) ?? [];
  const chunks: string[] = [];
  let chunk = '';
  const emit = (): void => {
    const trimmed = chunk.trim();
    if (trimmed) chunks.push(trimmed);
    chunk = '';
  };
  for (const sentence of sentences) {
    if (chunk !== '' && chunk.length + sentence.length > limit) emit();
    chunk += sentence;
    if (chunk.length >= limit) emit();
  }
  emit();
  return chunks;
}

// ---- the page's queue ----

let chunks: string[] = [];
let cursor = 0;
/** Each reading's own token: late callbacks of a stopped reading change nothing. */
let reading = 0;
let listener: ((state: SpeechState) => void) | null = null;

function tell(state: SpeechState): void {
  listener?.(state);
}

/** The one state listener; the result unregisters it (when it is still the one). */
export function on_speech_state(next: (state: SpeechState) => void): () => void {
  listener = next;
  return () => {
    if (listener === next) listener = null;
  };
}

function speak_next(s: SpeechSynth, token: number, rate: number): void {
  if (token !== reading) return;
  if (cursor >= chunks.length) {
    chunks = [];
    tell('idle');
    return;
  }
  s.speak(
    chunks[cursor]!,
    rate,
    () => {
      if (token !== reading) return;
      cursor += 1;
      speak_next(s, token, rate);
    },
    () => {
      if (token !== reading) return;
      chunks = [];
      reading += 1;
      tell('idle');
    },
  );
}

/** Whether reading started. */
export function speak_text(text: string, rate = 1): boolean {
  const s = current_synth();
  if (!s) return false;
  stop_speaking();
  const prepared = speech_text_from_markdown(text);
  if (!prepared) return false;
  const next = chunk_for_speech(prepared);
  if (next.length === 0) return false;
  chunks = next;
  cursor = 0;
  reading += 1;
  tell('speaking');
  speak_next(s, reading, rate);
  return true;
}

export function stop_speaking(): void {
  const s = current_synth();
  if (!s) return;
  chunks = [];
  reading += 1;
  s.cancel();
  tell('idle');
}

export function toggle_pause_speaking(): SpeechState {
  const s = current_synth();
  if (!s) return 'idle';
  if (s.paused) {
    s.resume();
    tell('speaking');
    return 'speaking';
  }
  if (s.speaking) {
    s.pause();
    tell('paused');
    return 'paused';
  }
  return 'idle';
}
