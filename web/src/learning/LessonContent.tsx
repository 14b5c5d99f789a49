// The view of one assistant text (a module's lesson or a chat answer): cleaned, cut
// into blocks and drawn block by block, also while it streams in.

import { memo, useEffect, useMemo, useRef, useState, type MouseEventHandler } from 'react';
import type { StudyTerm } from '../model/workspace';
import { use_visual_preferences } from '../generation/provider_settings';
import { CodeBlock } from './code_blocks';
import type { ConceptContext } from './concepts';
import { HtmlSandbox, SvgFigure } from './figures';
import { dedupePictures, hash_text, split_lesson_blocks, split_unfinished_fence, type LessonBlock } from './lesson_blocks';
import { GeneratedPictureFigure, PhotoFigure } from './lesson_pictures';
import { normalize_lesson_text } from '../text/lesson_text';
import { MarkdownBlock, warm_markdown_renderer } from './markdown_block';
import { MermaidDiagram } from './mermaid_diagram';
import { remove_mermaid_error_output } from './mermaid_render';
import { run_when_idle } from './lazy_drawing';

export {
  dedupePictures,
  hash_text,
  IMAGE_DIRECTIVE,
  photoKeysIn,
  photoSearchTerm,
  photoTermsIn,
  pictureKeyOf,
  splitPhotoDirectives,
  type LessonBlock,
} from './lesson_blocks';
export { mathModeOf } from './code_text';
export { element_text, run_when_idle, use_lazy_visibility, when_near_viewport } from './lazy_drawing';
export { renderMermaidForPrint } from './mermaid_render';

/** The streamed text is cleaned and cut into blocks at most this often. */
export const STREAM_RENDER_PACE_MS = 180;

export function LoadingLines({ lines = 3, label }: { lines?: number; label?: string }) {
  return (
    <div className="loading-lines" role="status" aria-live="polite" aria-label={label || 'Loading'}>
      {Array.from({ length: lines }, (_, i) => (
        <div key={i} className="loading-line" />
      ))}
      {label && <span className="loading-lines-label">{label}</span>}
    </div>
  );
}

function PendingFigure({ note }: { note: string }) {
  return (
    <figure className="lesson-diagram is-pending">
      <p className="lesson-diagram-note">{note}</p>
    </figure>
  );
}

interface BlockViewProps {
  block: LessonBlock;
  /** Names the block within the lesson (the place of its term badges). */
  place: string;
  theme: string;
  streaming: boolean;
  context: ConceptContext;
  topic: string;
  /** The whole cleaned text, for picture blocks only (they are drawn once the stream ends). */
  pictureContext: string;
}

const same_block = (a: LessonBlock, b: LessonBlock) =>
  a.type === b.type && JSON.stringify(a) === JSON.stringify(b);

// A block view draws again only when its own inputs change, not whenever the text grows elsewhere.
const BlockView = memo(
  function BlockView({ block, place, theme, streaming, context, topic, pictureContext }: BlockViewProps) {
    switch (block.type) {
      case 'markdown':
        return <MarkdownBlock text={block.text} context={context} block={place} />;
      case 'mermaid':
        return streaming ? <PendingFigure note="Drawing diagram..." /> : <MermaidDiagram source={block.source} theme={theme} />;
      case 'svg':
        return <SvgFigure source={block.source} theme={theme} />;
      case 'sandbox':
        return <HtmlSandbox source={block.source} theme={theme} />;
      case 'image-prompt':
        return streaming ? (
          <PendingFigure note="Preparing image..." />
        ) : (
          <GeneratedPictureFigure description={block.source} context={pictureContext} caption={block.caption} />
        );
      case 'photo':
        return streaming ? (
          <PendingFigure note="Finding a photograph..." />
        ) : (
          <PhotoFigure term={block.term} caption={block.caption} topic={topic} />
        );
      case 'code':
        return <CodeBlock source={block.source} className={block.language ? `language-${block.language}` : undefined} />;
    }
  },
  (a, b) =>
    same_block(a.block, b.block) &&
    a.place === b.place &&
    a.theme === b.theme &&
    a.streaming === b.streaming &&
    a.context === b.context &&
    a.topic === b.topic &&
    a.pictureContext === b.pictureContext,
);

/** Drawn blocks keep their identity by source; text and code by their place. */
function block_keys(blocks: LessonBlock[]): string[] {
  const used = new Map<string, number>();
  return blocks.map((block, i) => {
    let key: string;
    if (block.type === 'markdown' || block.type === 'code') key = `${block.type}@${i}`;
    else if (block.type === 'photo') key = `photo:${hash_text(`${block.term}|${block.caption}`)}`;
    else key = `${block.type}:${hash_text(block.source)}`;
    const n = used.get(key) ?? 0;
    used.set(key, n + 1);
    return n ? `${key}#${n}` : key;
  });
}

export interface PlannedVisual {
  visualType: string;
  visualSpec: string;
}

export interface LessonContentProps {
  content: string;
  theme: string;
  streaming?: boolean;
  className?: string;
  plannedVisual?: PlannedVisual | null;
  studyTerms?: readonly StudyTerm[] | null;
  topic?: string;
  omitPictures?: ReadonlySet<string> | null;
  onContextMenu?: MouseEventHandler<HTMLDivElement>;
  'data-chat-role'?: string;
}

const NO_TERMS: readonly StudyTerm[] = [];

const WARM_TEXT = '# Title\n\nA first paragraph.\n\n```python\nprint(1)\n```\n\n$$\nx^2\n$$\n';
let text_warmed = false;

/** While an answer is awaited, the cleaning and cutting code and the Markdown renderer each
 *  run once on a sample in an idle moment, so that the first streamed piece stays short. */
function warm_first_piece(): () => void {
  warm_markdown_renderer();
  if (text_warmed) return () => {};
  return run_when_idle(() => {
    text_warmed = true;
    split_lesson_blocks(split_unfinished_fence(normalize_lesson_text(WARM_TEXT)).finished);
  });
}

export default function LessonContent({
  content,
  theme,
  streaming = false,
  className,
  plannedVisual = null,
  studyTerms = null,
  topic = '',
  omitPictures = null,
  onContextMenu,
  'data-chat-role': chatRole,
}: LessonContentProps) {
  // ---- cleaning, at most once per pace while streaming ----
  const lastCleaned = useRef(0);
  const [streamed, setStreamed] = useState<string | null>(() => {
    if (!streaming) return null;
    lastCleaned.current = Date.now();
    return normalize_lesson_text(content);
  });
  const finished = useMemo(() => (streaming ? null : normalize_lesson_text(content)), [content, streaming]);
  const shown = useRef('');

  useEffect(() => {
    if (!streaming) {
      lastCleaned.current = 0;
      setStreamed(null);
      return;
    }
    const wait = Math.max(0, STREAM_RENDER_PACE_MS - (Date.now() - lastCleaned.current));
    const timer = setTimeout(() => {
      lastCleaned.current = Date.now();
      setStreamed(normalize_lesson_text(content));
    }, wait);
    return () => clearTimeout(timer);
  }, [content, streaming]);

  useEffect(() => {
    if (streaming) remove_mermaid_error_output();
  }, [streaming]);

  const awaiting = streaming && content === '';
  useEffect(() => (awaiting ? warm_first_piece() : undefined), [awaiting]);

  const text = finished ?? streamed ?? shown.current;
  shown.current = text;

  // ---- blocks ----
  const split = useMemo(
    () => (streaming ? split_unfinished_fence(text) : { finished: text, pending: null, open: false }),
    [text, streaming],
  );
  const blocks = useMemo(() => dedupePictures(split_lesson_blocks(split.finished), omitPictures), [split.finished, omitPictures]);
  const keys = useMemo(() => block_keys(blocks), [blocks]);

  // ---- concept marks ----
  const prefs = use_visual_preferences();
  const highlight = prefs.enableInlineKeywordHighlighting;
  const badges = prefs.enableInlineClickableImageBadges && !streaming;
  const termKey = (studyTerms ?? NO_TERMS).map((t) => `${t.term}|${t.needsPhoto ? 1 : 0}`).join('~');
  // The term key stands for the list's contents, which a parent may hand over as a new array each time.
  const terms = useMemo(() => studyTerms ?? NO_TERMS, [termKey]);
  // Badges sit at each term's first occurrence in reading order, so the set of badged
  // terms starts afresh whenever the blocks holding them may have changed.
  const badgeBlocks = badges ? blocks : null;
  const context = useMemo<ConceptContext>(
    () => ({ terms, highlight, badges, topic, seen: new Map() }),
    [terms, highlight, badges, topic, badgeBlocks],
  );

  const pictureContext = streaming ? '' : text;
  const planned =
    !streaming &&
    plannedVisual?.visualType === 'SD_IMAGE_PROMPT' &&
    plannedVisual.visualSpec.trim() !== '' &&
    !blocks.some((b) => b.type === 'image-prompt');

  return (
    <div className={className} data-chat-role={chatRole} onContextMenu={onContextMenu}>
      {text === '' ? (
        streaming && <LoadingLines lines={4} label="Writing…" />
      ) : (
        <>
          {planned && <GeneratedPictureFigure description={plannedVisual!.visualSpec} context={text} />}
          {blocks.map((block, i) => (
            <BlockView
              key={keys[i]}
              block={block}
              place={String(i)}
              theme={theme}
              streaming={streaming}
              context={context}
              topic={topic}
              pictureContext={block.type === 'image-prompt' ? pictureContext : ''}
            />
          ))}
          {split.pending?.kind === 'figure' && <PendingFigure note="Drawing visual..." />}
          {split.pending?.kind === 'code' && <pre className="lesson-code is-pending">{split.pending.text}</pre>}
        </>
      )}
    </div>
  );
}
