/**
 * What the study editor's side tools do to the open document: asking the tutor, resolving and
 * finding comments, keeping, removing and citing sources, the citation style and quoting a set text.
 */
import type { Editor } from '@tiptap/core';
import { useCallback, useRef, useState, type RefObject } from 'react';
import { AI_OUTPUT_EVENT } from '../../../generation/engine';
import type { Manual } from '../../manuals';
import type { ScholarReply } from '../../research';
import { in_text_citation, source_from_page, source_from_result } from '../../study/citations';
import type { CitationStyle, StudyNode, StudySidecar, StudySource } from '../../study/document';
import type { StudySaver } from '../../study/saver';
import { ask_tutor, new_comment, SELECT_FIRST } from '../../study/tutor';

export const FLASH_MS = 1200;

export interface SideTools {
  side: StudySidecar;
  asking: boolean;
  message: string;
  /** Puts a message on the ask bar's line (for example, why a card could not be made). */
  say: (message: string) => void;
  ask: (question: string) => void;
  resolve: (id: string) => void;
  go_to: (id: string) => void;
  keep: (result: ScholarReply) => void;
  remove: (id: string) => void;
  set_style: (style: CitationStyle) => void;
  cite: (source: StudySource) => void;
  add_page: (manual: Manual, page: number) => void;
  quote: (manual: Manual, page: number, passage: string) => void;
}

/** The selection's text with a space between blocks. */
export function selected_text(editor: Editor): string {
  const { from, to } = editor.state.selection;
  return editor.state.doc.textBetween(from, to, ' ');
}

/** Takes the mark of one comment off its passage, wherever the selection is. */
function remove_comment_mark(editor: Editor, id: string): void {
  const type = editor.schema.marks.studyComment;
  const { tr, doc } = editor.state;
  doc.descendants((node, pos) => {
    const mark = node.marks.find((m) => m.type === type && m.attrs.id === id);
    if (mark) tr.removeMark(pos, pos + node.nodeSize, mark);
  });
  if (tr.docChanged) editor.view.dispatch(tr);
}

export function use_side_tools(editor: Editor | null, saver: RefObject<StudySaver | null>, initial: StudySidecar, model: string): SideTools {
  const [side, set_side_state] = useState(initial);
  const side_ref = useRef(initial);
  const [asking, set_asking] = useState(false);
  const [message, set_message] = useState('');

  /** New side data; with `now` it is written at once, otherwise with the next save. */
  const change_side = useCallback(
    (change: (current: StudySidecar) => StudySidecar, now = false): void => {
      // The saver's copy is the current one: the cards change the side data too.
      const next = change(saver.current?.side ?? side_ref.current);
      side_ref.current = next;
      set_side_state(next);
      void saver.current?.set_side(next, now);
    },
    [saver],
  );

  const ask = useCallback(
    (question: string): void => {
      if (!editor) return;
      const passage = selected_text(editor);
      if (passage.trim() === '') {
        set_message(SELECT_FIRST);
        return;
      }
      const { from, to } = editor.state.selection;
      set_message('');
      set_asking(true);
      void ask_tutor(passage, question, model).then((answer) => {
        set_asking(false);
        if (!answer.ok) {
          set_message(answer.message);
          return;
        }
        const comment = new_comment(answer.body, passage, answer.grounding);
        if (!editor.isDestroyed) {
          const size = editor.state.doc.content.size;
          const mark = editor.schema.marks.studyComment.create({ id: comment.id });
          editor.view.dispatch(editor.state.tr.addMark(Math.min(from, size), Math.min(to, size), mark));
        }
        change_side((current) => ({ ...current, comments: [...current.comments, comment] }), true);
        window.dispatchEvent(new CustomEvent(AI_OUTPUT_EVENT));
      });
    },
    [editor, model, change_side],
  );

  const resolve = useCallback(
    (id: string): void => {
      if (editor) remove_comment_mark(editor, id);
      change_side((current) => ({ ...current, comments: current.comments.map((c) => (c.id === id ? { ...c, resolved: true } : c)) }), true);
    },
    [editor, change_side],
  );

  const go_to = useCallback(
    (id: string): void => {
      const spans = editor ? Array.from(editor.view.dom.querySelectorAll<HTMLElement>('span[data-comment]')) : [];
      const span = spans.find((s) => s.getAttribute('data-comment') === id);
      if (!span) return;
      span.scrollIntoView({ block: 'center', behavior: 'smooth' });
      span.classList.add('is-flash');
      setTimeout(() => span.classList.remove('is-flash'), FLASH_MS);
    },
    [editor],
  );

  const insert_text = useCallback(
    (content: StudyNode): void => {
      editor?.chain().focus().insertContent(content).run();
    },
    [editor],
  );

  return {
    side,
    asking,
    message,
    say: set_message,
    ask,
    resolve,
    go_to,
    keep: (result) => change_side((current) => ({ ...current, sources: [...current.sources, source_from_result(result)] })),
    remove: (id) => change_side((current) => ({ ...current, sources: current.sources.filter((s) => s.id !== id) })),
    set_style: (style) => change_side((current) => ({ ...current, style })),
    cite: (source) => insert_text({ type: 'text', text: ` ${in_text_citation(source, side_ref.current.style)}` }),
    add_page: (manual, page) => change_side((current) => ({ ...current, sources: [...current.sources, source_from_page(manual, page)] })),
    quote: (manual, page, passage) => {
      const source = source_from_page(manual, page);
      const citation = in_text_citation(source, side_ref.current.style);
      insert_text({ type: 'blockquote', content: [{ type: 'paragraph', content: [{ type: 'text', text: `${passage} ${citation}` }] }] });
      change_side((current) => ({ ...current, sources: [...current.sources, source] }), true);
    },
  };
}
