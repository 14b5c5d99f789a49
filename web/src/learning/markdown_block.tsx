// One Markdown block of a lesson or chat answer. The renderer loads with the first
// block; until it is there the block keeps the room of its text as plain paragraphs but shows
// nothing, so that no frame shows the lesson's Markdown source ("## Two bulges").

import { memo, useEffect, useSyncExternalStore } from 'react';
import type { ConceptContext } from './concepts';
import { run_when_idle } from './lazy_drawing';

type Renderer = typeof import('./markdown_renderer');

let loaded: Renderer | null = null;
let loading: Promise<Renderer> | null = null;
const listeners = new Set<() => void>();

export function load_markdown_renderer(): Promise<Renderer> {
  loading ??= import('./markdown_renderer').then(
    (module) => {
      loaded = module;
      listeners.forEach((notify) => notify());
      return module;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

let warmed = false;

/** Loads the renderer and, in an idle moment, runs its parser once on a sample: called while
 *  an answer is awaited, so that drawing its first piece stays a short task. */
export function warm_markdown_renderer(): void {
  if (warmed) return;
  warmed = true;
  load_markdown_renderer().then(
    (renderer) => run_when_idle(() => renderer.warm_markdown()),
    () => {
      warmed = false;
    },
  );
}

function useRenderer(): Renderer | null {
  const renderer = useSyncExternalStore(
    (notify) => {
      listeners.add(notify);
      return () => listeners.delete(notify);
    },
    () => loaded,
  );
  useEffect(() => {
    if (!renderer) load_markdown_renderer().catch(() => {});
  }, [renderer]);
  return renderer;
}

export interface MarkdownBlockProps {
  text: string;
  context?: ConceptContext | null;
  /** Names the block within its lesson (the place of its term badges). */
  block?: string;
}

export const MarkdownBlock = memo(function MarkdownBlock({ text, context = null, block = '0' }: MarkdownBlockProps) {
  const renderer = useRenderer();
  if (!text.trim()) return null;
  if (!renderer) {
    return (
      <div className="markdown-pending" aria-busy="true">
        {text
          .split(/\n\s*\n/)
          .filter((paragraph) => paragraph.trim())
          .map((paragraph, i) => (
            <p key={i}>{paragraph}</p>
          ))}
      </div>
    );
  }
  return <renderer.MarkdownView text={text} context={context} block={block} />;
});
