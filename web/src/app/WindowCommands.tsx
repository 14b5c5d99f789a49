/**
 * What the learning window adds to its views for the keyboard and the reading preferences: the
 * reading record applied to the document, the shortcut hook, the palette while its mode is set,
 * and the find bar at the top of the stage.
 */
import { useMemo, useRef, type RefObject } from 'react';
import type { ShownItem } from '../learning/conversation_state';
import { FindBar } from '../learning/FindBar';
import { reading_css_properties, use_reading_prefs } from '../learning/reading_prefs';
import { SearchPalette } from '../learning/SearchPalette';
import { effective_bindings } from '../learning/shortcuts';
import { use_shortcuts } from '../learning/use_shortcuts';
import { use_workspace } from '../model/workspace_store';
import { use_document_styling } from './document_styling';
import type { LearningFrame, FrameState } from './learning_frame';
import type { StageChoice } from './main_window';

/** Applies the reading preferences, runs bound chords and shows the palette while it is open. */
export function WindowCommands({ frame, state }: { frame: LearningFrame; state: FrameState }) {
  const prefs = use_reading_prefs();
  const ws = use_workspace();
  const bindings = useMemo(() => effective_bindings(prefs.bindings), [prefs.bindings]);
  const style = useMemo(
    () => ({ focusMode: prefs.focusMode, face: prefs.face, accent: prefs.accent, properties: reading_css_properties(prefs) }),
    [prefs],
  );
  use_document_styling(style, null);
  use_shortcuts(bindings, (id) => frame.run_app_command(id));
  if (!state.palette) return null;
  return (
    <SearchPalette
      key={state.palette}
      mode={state.palette}
      bindings={bindings}
      courses={ws.courses}
      chats={ws.generalChats}
      onRun={(id) => frame.run_app_command(id)}
      onOpenHit={(hit) =>
        frame.navigate_current_tab(
          hit.kind === 'chat'
            ? { kind: 'chat', chatId: hit.chatId! }
            : { kind: 'module', courseId: hit.courseId!, moduleNumber: hit.moduleNumber! },
        )
      }
      onClose={() => frame.set_palette(null)}
    />
  );
}

function shown_key(shown: ShownItem): string {
  const messages =
    shown.view === 'general'
      ? (shown.chat?.messages ?? [])
      : (shown.course?.modules.find((m) => m.number === shown.moduleNumber)?.messages ?? []);
  const last = [...messages].reverse().find((m) => m.role === 'assistant');
  const item = shown.view === 'general' ? (shown.chat?.id ?? '') : `${shown.course?.id ?? ''}:${shown.moduleNumber ?? ''}`;
  return [shown.view, item, messages.length, last?.content.length ?? 0].join('|');
}

/**
 * Changes whenever the stage shows something else or its last answer grows; in an album, also
 * when an item opens or closes in the viewer and when its answer grows.
 */
export function find_content_key(tab_id: string, stage: StageChoice, album_item: ShownItem | null = null): string {
  if (stage.kind === 'album') return `${tab_id}|album|${stage.albumId ?? ''}|${album_item ? shown_key(album_item) : ''}`;
  return `${tab_id}|${shown_key(stage.shown)}`;
}

/** The find bar of a stage: its content and the composer's field inside it. */
export function StageFind({ stage, draft, contentKey }: { stage: RefObject<HTMLElement | null>; draft: string; contentKey: string }) {
  const draft_ref = useRef<{ readonly current: HTMLElement | null }>({
    get current() {
      return stage.current?.querySelector<HTMLElement>('.composer-input') ?? null;
    },
  });
  return <FindBar rootRef={stage} draftRef={draft_ref.current} draft={draft} contentKey={contentKey} />;
}
