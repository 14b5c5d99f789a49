import { Mark, mergeAttributes, type Editor, type Extensions } from '@tiptap/core';
import Image from '@tiptap/extension-image';
import { TableKit } from '@tiptap/extension-table';
import { Placeholder } from '@tiptap/extensions';
import StarterKit from '@tiptap/starter-kit';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    aiDraft: {
      /** Marks the selection as drafted by the tutor, now. */
      setAiDraft: (attributes?: { model?: string }) => ReturnType;
    };
  }
}

function number_or_null(value: string | null): number | null {
  if (value === null || value.trim() === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

/** Text the tutor drafted: counted apart from the learner's own words and marked in exports. */
export const AiDraft = Mark.create({
  name: 'aiDraft',
  inclusive: false,
  excludes: '',
  addAttributes() {
    return {
      at: {
        default: null,
        parseHTML: (element: HTMLElement) => number_or_null(element.getAttribute('data-ai-at')),
        renderHTML: (attributes: { at?: number | null }) => (attributes.at == null ? {} : { 'data-ai-at': String(attributes.at) }),
      },
      model: {
        default: '',
        parseHTML: (element: HTMLElement) => element.getAttribute('data-ai-model') ?? '',
        renderHTML: (attributes: { model?: string }) => (attributes.model ? { 'data-ai-model': attributes.model } : {}),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'span[data-ai-draft]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['span', mergeAttributes({ 'data-ai-draft': '', class: 'study-ai' }, HTMLAttributes), 0];
  },
  addCommands() {
    return {
      setAiDraft:
        (attributes = {}) =>
        ({ commands }) =>
          commands.setMark(this.name, { at: Date.now(), model: attributes.model ?? '' }),
    };
  },
});

/** Where a tutor comment is anchored in the text. */
export const StudyComment = Mark.create({
  name: 'studyComment',
  inclusive: false,
  excludes: '',
  addAttributes() {
    return {
      id: {
        default: null,
        parseHTML: (element: HTMLElement) => element.getAttribute('data-comment'),
        renderHTML: (attributes: { id?: string | null }) => (attributes.id == null ? {} : { 'data-comment': attributes.id }),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'span[data-comment]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['span', mergeAttributes({ class: 'study-commented' }, HTMLAttributes), 0];
  },
});

/** Everything the study editor knows: its nodes, marks, placeholder and the paragraph kept after a last block. */
export function study_extensions(): Extensions {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      link: { openOnClick: false },
      trailingNode: { node: 'paragraph' },
    }),
    Image.configure({ inline: false }),
    TableKit.configure({ table: { resizable: true } }),
    Placeholder.configure({ placeholder: 'Start writing…' }),
    AiDraft,
    StudyComment,
  ];
}

/**
 * Settles freshly loaded content the way the first edit would, so that a document ending in a
 * table, list or picture has its empty paragraph below from the start.
 */
export function settle_content(editor: Editor): void {
  editor.view.dispatch(editor.state.tr);
}
