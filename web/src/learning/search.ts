/**
 * The search palette's search: every course module and general chat, scored by a title match
 * and the number of occurrences, each hit with an excerpt around its first match.
 */
import type { ChatMessage, Course, GeneralChat } from '../model/workspace';
import { reading_text } from '../text/reading_text';
import { first_match, lowered_text, type LoweredText, type TextRange } from '../text/text_matches';

export interface SearchHit {
  kind: 'module' | 'chat';
  courseId?: string;
  moduleNumber?: number;
  chatId?: string;
  title: string;
  context: string;
  excerpt: string;
  range: [number, number];
  score: number;
}

const LEAD = 60;
const TAIL = 110;
const TITLE_ONLY_EXCERPT = 160;
export const SEARCH_LIMIT = 40;
const TITLE_BONUS = 1000;
const COUNT_CAP = 20;

// Hits of equal score sort by title in locale order. Collating is the costly part of a sort
// over thousands of hits, so every title of the library is ranked once, while the lists are
// unchanged, and hits compare by rank: the same order as comparing the titles themselves.
const collator = new Intl.Collator();
const ranked = new WeakMap<readonly Course[], WeakMap<readonly GeneralChat[], Map<string, number>>>();

function title_ranks(courses: readonly Course[], chats: readonly GeneralChat[]): Map<string, number> {
  let by_chats = ranked.get(courses);
  if (!by_chats) ranked.set(courses, (by_chats = new WeakMap()));
  let ranks = by_chats.get(chats);
  if (ranks) return ranks;
  const all = new Set<string>();
  for (const course of courses) for (const module of course.modules) all.add(`Module ${module.number}: ${module.title}`);
  for (const chat of chats) all.add(chat.title || 'Chat');
  const sorted = [...all].sort(collator.compare);
  ranks = new Map();
  // Titles that collate equal share a rank, so they keep their order as the stable sort leaves it.
  sorted.forEach((title, i) => ranks!.set(title, i > 0 && collator.compare(sorted[i - 1]!, title) === 0 ? ranks!.get(sorted[i - 1]!)! : i));
  by_chats.set(chats, ranks);
  return ranks;
}

const collapse = (text: string): string => text.replace(/\s+/g, ' ');

/** Non-overlapping occurrences, searching on from the end of each match; counting stops at `limit`. */
export function count_occurrences(text: string, needle: string, limit = Infinity): number {
  if (needle === '') return 0;
  let count = 0;
  for (let at = text.indexOf(needle); at >= 0 && count < limit; at = text.indexOf(needle, at + needle.length)) count += 1;
  return count;
}

export function score_hit(title_matched: boolean, count: number): number {
  return (title_matched ? TITLE_BONUS : 0) + Math.min(count, COUNT_CAP);
}

/** A window of the text around a match, "…" marking a cut, and the match's place in it. */
export function make_excerpt(text: string, start: number, length: number): { excerpt: string; range: [number, number] } {
  const flat = collapse(text);
  const from = Math.max(0, start - LEAD);
  const to = Math.min(flat.length, start + length + TAIL);
  const prefix = from > 0 ? '…' : '';
  const suffix = to < flat.length ? '…' : '';
  const begin = prefix.length + (start - from);
  return { excerpt: prefix + flat.slice(from, to) + suffix, range: [begin, begin + length] };
}

// Each message list is searched as one flattened, lower-cased text; the lists are immutable
// records, so the prepared text is kept while the list is unchanged.
const prepared = new WeakMap<readonly ChatMessage[], LoweredText>();

function searchable(messages: readonly ChatMessage[], assistant_only: boolean): LoweredText {
  let text = prepared.get(messages);
  if (!text) {
    // Searched and shown as the learner reads it: no Markdown marks, no study block's JSON.
    const parts = messages.filter((m) => !assistant_only || m.role === 'assistant').map((m) => reading_text(m.content));
    text = lowered_text(collapse(parts.join('\n\n')));
    prepared.set(messages, text);
  }
  return text;
}

/** A found item before its excerpt is cut: excerpts are made only for the hits that are kept. */
interface Candidate {
  hit: Omit<SearchHit, 'excerpt' | 'range'>;
  body: LoweredText;
  match: TextRange | null;
}

// Lower-casing with the locale's rules is slow in some engines, so titles are lower-cased once per
// record (records are replaced, never changed, when their title changes).
const lowered_titles = new WeakMap<object, string>();

function lower_title(owner: object, title: string): string {
  let lower = lowered_titles.get(owner);
  if (lower === undefined) lowered_titles.set(owner, (lower = title.toLocaleLowerCase()));
  return lower;
}

function candidate(
  q: string,
  /** Lower-cased. */
  title: string,
  body: LoweredText,
  base: Pick<SearchHit, 'kind' | 'courseId' | 'moduleNumber' | 'chatId' | 'title' | 'context'>,
): Candidate | null {
  const title_matched = title.includes(q);
  const match = first_match(body, q);
  if (!title_matched && !match) return null;
  return { hit: { ...base, score: score_hit(title_matched, count_occurrences(body.lower, q, COUNT_CAP)) }, body, match };
}

function with_excerpt({ hit, body, match }: Candidate): SearchHit {
  if (!match) return { ...hit, excerpt: body.text.slice(0, TITLE_ONLY_EXCERPT), range: [0, 0] };
  return { ...hit, ...make_excerpt(body.text, match.start, match.end - match.start) };
}

export function search_library(query: string, courses: readonly Course[], chats: readonly GeneralChat[], limit = SEARCH_LIMIT): SearchHit[] {
  const q = query.trim().toLocaleLowerCase();
  if (q.length < 2) return [];
  const found: Candidate[] = [];
  for (const course of courses) {
    for (const module of course.modules) {
      const hit = candidate(q, lower_title(module, module.title), searchable(module.messages, true), {
        kind: 'module',
        courseId: course.id,
        moduleNumber: module.number,
        title: `Module ${module.number}: ${module.title}`,
        context: course.topic,
      });
      if (hit) found.push(hit);
    }
  }
  for (const chat of chats) {
    const hit = candidate(q, lower_title(chat, chat.title), searchable(chat.messages, false), {
      kind: 'chat',
      chatId: chat.id,
      title: chat.title || 'Chat',
      context: 'Chat',
    });
    if (hit) found.push(hit);
  }
  const ranks = title_ranks(courses, chats);
  found.sort((a, b) => b.hit.score - a.hit.score || ranks.get(a.hit.title)! - ranks.get(b.hit.title)!);
  return found.slice(0, limit).map(with_excerpt);
}
