/** The study document editor: formatting toolbar, the page, side panel tabs, footer and History. */
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import { before_own_window_closes } from '../../../host';
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import {
  list_study_versions,
  live_word_counts,
  read_study_version,
  save_study_document,
  study_word_counts,
  type StudyNode,
  type StudySidecar,
  type StudyVersion,
} from '../../study/document';
import { settle_content, study_extensions } from '../../study/editor_schema';
import { relative_time_text, word_line_text } from '../../study/formats';
import { CHANGED_OUTSIDE, StudySaver, type SaveStatus } from '../../study/saver';
import { AskBar } from './AskBar';
import { SidePanel } from './SidePanel';
import { selected_text, use_side_tools } from './side_tools';
import { FileBar } from './FileBar';
import { card_from_selection, document_cards, grade_document_card, side_cards } from '../../study/document_cards';
import type { StudyCard } from '../../../model/study_cards';
import { CardReview } from './CardReview';
import { WritingSearch } from './WritingSearch';

export interface OpenStudyDocument {
  id: string;
  title: string;
  doc: StudyNode;
  sidecar: StudySidecar;
  readable: boolean;
}

type SideTab = 'comments' | 'sources' | 'reading' | 'notes' | 'revision';
const SIDE_TABS: { id: SideTab; label: string }[] = [
  { id: 'comments', label: 'Comments' },
  { id: 'sources', label: 'Sources' },
  { id: 'reading', label: 'Reading' },
  { id: 'notes', label: 'My writing' },
  { id: 'revision', label: 'Revise' },
];

export function save_status_text(status: SaveStatus, now: number): string {
  switch (status.kind) {
    case 'saving':
      return 'Saving…';
    case 'dirty':
      return 'Unsaved changes';
    case 'failed':
      return status.message;
    case 'clean':
      return status.changed_outside ? CHANGED_OUTSIDE : `Saved ${relative_time_text(status.at, now)}`;
  }
}

function ToolButton({
  label,
  active,
  disabled,
  run,
  children,
}: {
  label: string;
  active?: boolean;
  disabled?: boolean;
  run: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="study-tool"
      aria-label={label}
      title={label}
      aria-pressed={active === undefined ? undefined : active}
      disabled={disabled}
      onMouseDown={(event) => event.preventDefault()}
      onClick={run}
    >
      {children}
    </button>
  );
}

function Toolbar({ editor }: { editor: Editor }) {
  const [, refresh] = useState(0);
  useEffect(() => {
    const bump = (): void => refresh((n) => n + 1);
    editor.on('transaction', bump);
    editor.on('selectionUpdate', bump);
    return () => {
      editor.off('transaction', bump);
      editor.off('selectionUpdate', bump);
    };
  }, [editor]);
  const chain = () => editor.chain().focus();
  return (
    <div role="toolbar" aria-label="Formatting" className="study-toolbar">
      <span className="study-tool-group">
        <ToolButton label="Undo" disabled={!editor.can().undo()} run={() => chain().undo().run()}>↶</ToolButton>
        <ToolButton label="Redo" disabled={!editor.can().redo()} run={() => chain().redo().run()}>↷</ToolButton>
      </span>
      <span className="study-tool-group">
        <ToolButton label="Heading 1" active={editor.isActive('heading', { level: 1 })} run={() => chain().toggleHeading({ level: 1 }).run()}>H1</ToolButton>
        <ToolButton label="Heading 2" active={editor.isActive('heading', { level: 2 })} run={() => chain().toggleHeading({ level: 2 }).run()}>H2</ToolButton>
      </span>
      <span className="study-tool-group">
        <ToolButton label="Bold" active={editor.isActive('bold')} run={() => chain().toggleBold().run()}><b>B</b></ToolButton>
        <ToolButton label="Italic" active={editor.isActive('italic')} run={() => chain().toggleItalic().run()}><i>I</i></ToolButton>
        <ToolButton label="Underline" active={editor.isActive('underline')} run={() => chain().toggleUnderline().run()}><u>U</u></ToolButton>
      </span>
      <span className="study-tool-group">
        <ToolButton label="Bulleted list" active={editor.isActive('bulletList')} run={() => chain().toggleBulletList().run()}>•</ToolButton>
        <ToolButton label="Numbered list" active={editor.isActive('orderedList')} run={() => chain().toggleOrderedList().run()}>1.</ToolButton>
        <ToolButton label="Quotation" active={editor.isActive('blockquote')} run={() => chain().toggleBlockquote().run()}>“</ToolButton>
      </span>
      <span className="study-tool-group">
        <ToolButton label="Insert table" active={editor.isActive('table')} run={() => chain().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run()}>▦</ToolButton>
        <ToolButton
          label="Insert image"
          active={editor.isActive('image')}
          run={() => {
            const src = window.prompt('Image address');
            if (src) chain().setImage({ src }).run();
          }}
        >
          ▣
        </ToolButton>
      </span>
    </div>
  );
}

/**
 * A press on the page around the text (below a short document, beside its column) starts
 * writing at the end of the text, as a sheet of paper would; presses on the text are the editor's.
 */
function write_from_page(editor: Editor, event: ReactMouseEvent<HTMLElement>): void {
  if (event.button !== 0 || editor.view.dom.contains(event.target as Node)) return;
  event.preventDefault();
  editor.commands.focus('end');
}

export function StudyEditor({
  document: opened,
  on_dirty,
  chat_model = '',
  on_open = () => {},
}: {
  document: OpenStudyDocument;
  on_dirty: (dirty: boolean) => void;
  chat_model?: string;
  on_open?: (path: string) => void;
}) {
  const saver = useRef<StudySaver | null>(null);
  const [status, set_status] = useState<SaveStatus>({ kind: 'clean', at: Date.now() });
  const [counts, set_counts] = useState(() => study_word_counts(opened.doc));
  const [tab, set_tab] = useState<SideTab>('comments');
  const [versions, set_versions] = useState<StudyVersion[] | null>(null);
  const [cards, set_cards] = useState(() => document_cards(opened.sidecar.cards));
  const dirty_ref = useRef(on_dirty);
  dirty_ref.current = on_dirty;

  const editor = useEditor({
    extensions: study_extensions(),
    content: opened.doc,
    immediatelyRender: true,
    editorProps: { attributes: { class: 'study-prose', 'aria-label': 'Document' } },
    onCreate: ({ editor: created }) => {
      settle_content(created);
      set_counts(live_word_counts(created.state.doc));
      saver.current = new StudySaver({
        doc: created.state.doc,
        sidecar: opened.sidecar,
        readable: opened.readable,
        write: (body, sidecar, snapshot) => save_study_document(opened.id, body, { ...sidecar, snapshot }),
        on_status: set_status,
        on_dirty: (dirty) => dirty_ref.current(dirty),
      });
    },
    // Counted and compared on the editor's own document: both stop at the blocks a key left alone.
    onUpdate: ({ editor: changed }) => {
      const next = live_word_counts(changed.state.doc);
      set_counts((shown) => (shown.words === next.words && shown.draftedWords === next.draftedWords ? shown : next));
      saver.current?.change(changed.state.doc);
    },
  });

  const tools = use_side_tools(editor, saver, opened.sidecar, chat_model);

  useEffect(() => {
    const save_key = (event: KeyboardEvent): void => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's') {
        event.preventDefault();
        void saver.current?.save_now();
      }
    };
    const leaving = (): void => void saver.current?.close();
    window.addEventListener('keydown', save_key);
    window.addEventListener('pagehide', leaving);
    // Closing the window waits for the last words to reach the file.
    const off_closing = before_own_window_closes(() => saver.current?.close());
    return () => {
      window.removeEventListener('keydown', save_key);
      window.removeEventListener('pagehide', leaving);
      off_closing();
      void saver.current?.close();
    };
  }, []);

  const toggle_history = useCallback(() => {
    if (versions !== null) {
      set_versions(null);
      return;
    }
    list_study_versions(opened.id).then(set_versions, () => set_versions(null));
  }, [opened.id, versions]);

  const replace = useCallback(
    async (doc: StudyNode) => {
      const current = saver.current;
      if (!editor || !current) return;
      await current.replace(doc, (body) => {
        editor.commands.setContent(body, { emitUpdate: false });
        return editor.state.doc;
      });
      set_counts(live_word_counts(editor.state.doc));
    },
    [editor],
  );

  const restore = useCallback(
    async (version: StudyVersion) => {
      let doc: StudyNode;
      try {
        doc = await read_study_version(version.id);
      } catch {
        return;
      }
      await replace(doc);
      set_versions(null);
    },
    [replace],
  );

  // Cards travel in the side data: a new card is written at once, a grade with the next save.
  const put_cards = useCallback((next: StudyCard[], write_now: boolean) => {
    set_cards(next);
    const current = saver.current;
    if (current) void current.set_side({ ...current.side, cards: side_cards(next) }, write_now);
  }, []);

  const { say } = tools;
  const make_card = useCallback(() => {
    if (!editor) return;
    const made = card_from_selection(selected_text(editor), { documentId: opened.id, documentTitle: opened.title });
    if ('message' in made) {
      say(made.message);
      return;
    }
    say('');
    put_cards([...cards, made.card], true);
    set_tab('revision');
  }, [editor, cards, opened.id, opened.title, put_cards, say]);

  if (!editor) return <p className="study-opening">Opening…</p>;
  const now = Date.now();
  return (
    <section className="study-editor" data-document={opened.id}>
      <FileBar current={() => editor.getJSON() as StudyNode} on_import={replace} />
      <Toolbar editor={editor} />
      <div className="study-body">
        <div className="study-page" onMouseDown={(event) => write_from_page(editor, event)}>
          <EditorContent editor={editor} />
        </div>
        <aside className="study-side">
          <div role="tablist" aria-label="Side panel" className="study-side-tabs">
            {SIDE_TABS.map((t) => (
              <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} onClick={() => set_tab(t.id)}>
                {t.label}
              </button>
            ))}
          </div>
          <div role="tabpanel" className={`study-side-panel study-side-${tab}`}>
            <SidePanel tab={tab} tools={tools} />
            {tab === 'notes' && <WritingSearch chat_model={chat_model} on_open={on_open} />}
            {tab === 'revision' && (
              <CardReview cards={cards} on_grade={(card, correct) => put_cards(grade_document_card(cards, card.id, correct, Date.now()), false)} on_open={on_open} />
            )}
          </div>
        </aside>
      </div>
      <AskBar asking={tools.asking} message={tools.message} on_ask={tools.ask} on_make_card={make_card} />
      <footer className="study-footer">
        <span className="study-save-status" role="status">{save_status_text(status, now)}</span>
        <span className="study-word-line" title="How much of this document you wrote">
          {word_line_text(counts.words, counts.draftedWords)}
        </span>
        <button type="button" className="app-btn" aria-expanded={versions !== null} onClick={toggle_history}>
          History
        </button>
      </footer>
      {versions !== null && (
        <div className="study-history">
          <p className="study-history-label">Earlier versions</p>
          {versions.length === 0 ? (
            <p>No snapshots yet. One is kept every few minutes while you write.</p>
          ) : (
            <ul>
              {versions.map((version) => (
                <li key={version.id}>
                  <span>{relative_time_text(version.at, now)}</span> <span>{`${version.words} words`}</span>{' '}
                  <button type="button" className="app-btn" onClick={() => void restore(version)}>
                    Restore
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
