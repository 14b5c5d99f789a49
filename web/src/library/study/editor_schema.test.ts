// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';
import { study_word_counts, type StudyNode } from './document';
import { settle_content, study_extensions } from './editor_schema';

const editors: Editor[] = [];
function editor(content: string | StudyNode): Editor {
  const e = new Editor({ extensions: study_extensions(), content });
  editors.push(e);
  return e;
}
afterEach(() => editors.splice(0).forEach((e) => e.destroy()));

function marks_of(doc: StudyNode): unknown[] {
  const found: unknown[] = [];
  const walk = (node: StudyNode): void => {
    node.marks?.forEach((mark) => found.push(mark));
    node.content?.forEach(walk);
  };
  walk(doc);
  return found;
}

describe('the study marks', () => {
  it.each([
    [
      'a drafted span with its time and model',
      '<p>mine <span data-ai-draft="" data-ai-at="1700000000000" data-ai-model="gpt">the tutor</span></p>',
      [{ type: 'aiDraft', attrs: { at: 1700000000000, model: 'gpt' } }],
    ],
    ['a drafted span without attributes', '<p><span data-ai-draft>x</span></p>', [{ type: 'aiDraft', attrs: { at: null, model: '' } }]],
    ['a comment anchor', '<p><span data-comment="c1">quoted</span></p>', [{ type: 'studyComment', attrs: { id: 'c1' } }]],
    [
      'both marks with bold on one run',
      '<p><strong><span data-comment="c2"><span data-ai-draft data-ai-at="5">both</span></span></strong></p>',
      [{ type: 'bold' }, { type: 'aiDraft', attrs: { at: 5, model: '' } }, { type: 'studyComment', attrs: { id: 'c2' } }],
    ],
    ['a plain span is no mark', '<p><span>plain</span></p>', []],
  ])('%s round-trips through HTML and JSON', (_name, html, marks) => {
    const first = editor(html);
    const json = first.getJSON() as StudyNode;
    expect(marks_of(json)).toEqual(expect.arrayContaining(marks as unknown[]));
    expect(marks_of(json)).toHaveLength(marks.length);
    const again = editor(first.getHTML());
    expect(again.getJSON()).toEqual(json);
    const from_json = editor(json);
    expect(from_json.getJSON()).toEqual(json);
  });

  it('renders the classes and data attributes', () => {
    const html = editor('<p><span data-ai-draft data-ai-at="5" data-ai-model="m">a</span> <span data-comment="c">b</span></p>').getHTML();
    expect(html).toContain('class="study-ai"');
    expect(html).toContain('data-ai-draft=""');
    expect(html).toContain('data-ai-at="5"');
    expect(html).toContain('data-ai-model="m"');
    expect(html).toContain('class="study-commented"');
    expect(html).toContain('data-comment="c"');
  });

  it('setAiDraft marks the selection as drafted now and the words count as drafted', () => {
    const e = editor('<p>one two three</p>');
    const before = Date.now();
    e.chain().setTextSelection({ from: 5, to: 14 }).setAiDraft({ model: 'm' }).run();
    const json = e.getJSON() as StudyNode;
    const mark = marks_of(json)[0] as { attrs: { at: number; model: string } };
    expect(mark.attrs.model).toBe('m');
    expect(mark.attrs.at).toBeGreaterThanOrEqual(before);
    expect(study_word_counts(json)).toEqual({ words: 3, draftedWords: 2 });
  });

  it('typing at the edge of a drafted run does not extend it', () => {
    const e = editor('<p><span data-ai-draft>draft</span></p>');
    e.chain().setTextSelection(6).insertContent('x').run();
    expect(study_word_counts(e.getJSON() as StudyNode)).toEqual({ words: 1, draftedWords: 1 });
    expect((e.getJSON() as StudyNode).content?.[0].content).toHaveLength(2);
  });
});

describe('the study schema', () => {
  it('keeps an empty paragraph after a final table, list or picture', () => {
    for (const html of ['<ul><li><p>a</p></li></ul>', '<img src="a.png">', '<table><tr><th>h</th></tr><tr><td>c</td></tr></table>']) {
      const e = editor(html);
      settle_content(e);
      const content = (e.getJSON() as StudyNode).content ?? [];
      expect(content.at(-1)?.type).toBe('paragraph');
    }
  });

  it('keeps headings to three levels and pictures as blocks', () => {
    const json = editor('<h4>deep</h4><p>a <img src="p.png" alt="pic"> b</p>').getJSON() as StudyNode;
    expect(json.content?.[0].type).not.toBe('heading');
    expect(json.content?.some((node) => node.type === 'image' && node.attrs?.src === 'p.png' && node.attrs?.alt === 'pic')).toBe(true);
  });
});
