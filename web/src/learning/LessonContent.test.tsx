import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const cleaned: number[] = [];
vi.mock('../text/lesson_text', async (original) => {
  const real = await original<typeof import('../text/lesson_text')>();
  return {
    ...real,
    normalize_lesson_text: (text: string) => {
      cleaned.push(Date.now());
      return real.normalize_lesson_text(text);
    },
  };
});

// The picture services find nothing here, so every picture ends in its fallback figure.
vi.mock('../generation/picture_services', async (original) => ({
  ...(await original<typeof import('../generation/picture_services')>()),
  picture_for_description: async () => null,
}));
vi.mock('../library/picture_lookup', async (original) => ({
  ...(await original<typeof import('../library/picture_lookup')>()),
  lookup_term_photo: async () => null,
}));

const { default: LessonContent, STREAM_RENDER_PACE_MS } = await import('./LessonContent');
const { load_markdown_renderer } = await import('./markdown_block');

beforeAll(async () => {
  await load_markdown_renderer();
});
beforeEach(() => {
  vi.useFakeTimers();
  cleaned.length = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const fence = (info: string, body: string) => '```' + info + '\n' + body + '\n```';
const notes = (root: HTMLElement) => [...root.querySelectorAll('.lesson-diagram-note')].map((n) => n.textContent);

function stream(initial = '') {
  const props = { theme: 'light', className: 'lesson-body' };
  const view = render(<LessonContent content={initial} streaming {...props} />);
  return {
    root: view.container.firstElementChild as HTMLElement,
    write: (content: string) => view.rerender(<LessonContent content={content} streaming {...props} />),
    finish: (content: string) => view.rerender(<LessonContent content={content} {...props} />),
  };
}

describe('streaming pace', () => {
  it('cleans the growing text at most once per pace and shows a change after a quiet spell at once', () => {
    const lesson = stream();
    let text = '';
    for (let i = 0; i < 60; i++) {
      text += `Word ${i} `;
      lesson.write(text);
      act(() => vi.advanceTimersByTime(16));
    }
    const gaps = cleaned.slice(1).map((t, i) => t - cleaned[i]);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(STREAM_RENDER_PACE_MS);
    expect(cleaned.length).toBeGreaterThanOrEqual(5);
    act(() => vi.advanceTimersByTime(STREAM_RENDER_PACE_MS));
    expect(lesson.root.textContent).toContain('Word 59');

    const before = cleaned.length;
    act(() => vi.advanceTimersByTime(1000));
    lesson.write(`${text} Later.`);
    act(() => vi.advanceTimersByTime(0));
    expect(cleaned.length).toBe(before + 1);
    expect(lesson.root.textContent).toContain('Later.');
  });

  it('cleans at once on every change of a finished text', () => {
    const view = render(<LessonContent content="One" theme="light" />);
    view.rerender(<LessonContent content="One two" theme="light" />);
    expect(view.container.textContent).toBe('One two');
  });

  it('shows four loading bars and "Writing…" for an empty stream, and nothing once it ends empty', () => {
    const lesson = stream('');
    const status = lesson.root.querySelector('[role=status]')!;
    expect([status.getAttribute('aria-label'), status.querySelectorAll('.loading-line').length, status.textContent]).toEqual([
      'Writing…',
      4,
      'Writing…',
    ]);
    lesson.finish('');
    expect(lesson.root.innerHTML).toBe('');
  });
});

describe('while streaming', () => {
  const written = (content: string) => {
    const lesson = stream();
    lesson.write(content);
    act(() => vi.advanceTimersByTime(STREAM_RENDER_PACE_MS));
    return lesson;
  };

  it.each([
    ['mermaid', 'A --> B'],
    ['image-prompt', 'a red fox'],
  ])('an open %s fence shows "Drawing visual..."', (tag, body) => {
    const lesson = written(`Intro.\n\n\`\`\`${tag}\n${body}`);
    expect(notes(lesson.root)).toEqual(['Drawing visual...']);
    expect(lesson.root.textContent).not.toContain(body);
  });

  it('an open yaml fence shows its lines in a pending code block; an open json fence shows nothing', () => {
    const yaml = written('Intro.\n\n```yaml\nname: x\nsize: 2');
    expect(yaml.root.querySelector('pre.lesson-code.is-pending')!.textContent).toBe('name: x\nsize: 2');
    cleanup();
    const json = written('Intro.\n\n```json\n{"a": 1');
    expect(json.root.textContent).toBe('Intro.');
    expect(json.root.querySelector('.is-pending')).toBeNull();
  });

  it('keeps diagrams, pictures and photos waiting and draws them when the stream ends', async () => {
    const content = [
      'Intro.',
      fence('mermaid', 'flowchart LR\n  A --> B'),
      fence('image-prompt', 'a red fox in snow'),
      '![Yeast](photo:Saccharomyces)',
      fence('svg', '<svg viewBox="0 0 100 40"><text x="5" y="20">Label</text></svg>'),
      fence('python', 'print(1)'),
      'End.',
    ].join('\n\n');
    const lesson = written(content);
    expect(notes(lesson.root)).toEqual(['Drawing diagram...', 'Preparing image...', 'Finding a photograph...']);
    expect(lesson.root.querySelector('.lesson-svg-wrap svg')).not.toBeNull();
    expect(lesson.root.querySelector('.lesson-code-wrap code')!.textContent).toBe('print(1)');

    // Nothing comes near the screen here, so a drawn diagram block says it is waiting for that.
    vi.stubGlobal('IntersectionObserver', class { observe() {} disconnect() {} });
    lesson.finish(content);
    await act(async () => {});
    vi.unstubAllGlobals();
    expect(notes(lesson.root)).toEqual([
      'Diagram waiting until it is on screen...',
      'Image waiting until it is on screen...',
      'Photograph waiting until it is on screen...',
    ]);
  });

  it('leaves a fence still open when the stream ends in the Markdown text', () => {
    const lesson = written('Intro.\n\n```python\nprint(1)');
    expect(lesson.root.querySelector('pre.is-pending')).not.toBeNull();
    lesson.finish('Intro.\n\n```python\nprint(1)');
    expect(lesson.root.querySelector('pre.is-pending')).toBeNull();
    expect(lesson.root.querySelector('.lesson-code-wrap code.language-python')!.textContent).toBe('print(1)');
  });
});

describe('pictures', () => {
  const photoNotes = (root: HTMLElement) => [...root.querySelectorAll('.lesson-photo-missing')].map((p) => p.textContent);
  // The look-ups wait for an idle moment and answer asynchronously.
  const settle = async () => {
    for (let i = 0; i < 3; i++) await act(async () => vi.runOnlyPendingTimers());
  };

  it('shows a photo once per lesson and not when an earlier module shows it', async () => {
    const content = '![Fox](photo:Red Fox)\n\ntext\n\n![Fox again](photo: red   fox)\n\n![Owl](photo:Snowy owl)';
    const view = render(<LessonContent content={content} theme="light" />);
    await settle();
    expect(photoNotes(view.container)).toEqual(['Fox', 'Owl']);
    view.rerender(<LessonContent content={content} theme="light" omitPictures={new Set(['photo:snowy owl'])} />);
    await settle();
    expect(photoNotes(view.container)).toEqual(['Fox']);
  });

  it('starts a lesson whose plan asked for a picture with it, unless the text has a picture block', async () => {
    const planned = { visualType: 'SD_IMAGE_PROMPT', visualSpec: 'A cross-section of a leaf' };
    const view = render(<LessonContent content="Leaves." theme="light" plannedVisual={planned} />);
    await settle();
    expect(photoNotes(view.container)).toEqual(['A cross-section of a leaf']);
    view.rerender(<LessonContent content={`Leaves.\n\n${fence('image-prompt', 'stomata')}`} theme="light" plannedVisual={planned} />);
    await settle();
    expect(photoNotes(view.container)).toEqual(['stomata']);
  });
});

describe('blocks and their identity', () => {
  it('keeps a drawn figure in place while the text around it grows', () => {
    const figure = fence('svg', '<svg viewBox="0 0 100 40"><text x="5" y="20">Label</text></svg>');
    const lesson = stream();
    lesson.write(`Intro.\n\n${figure}\n\nMore`);
    act(() => vi.advanceTimersByTime(STREAM_RENDER_PACE_MS));
    const drawn = lesson.root.querySelector('.lesson-figure');
    lesson.write(`Intro grows.\n\n${figure}\n\nMore text`);
    act(() => vi.advanceTimersByTime(STREAM_RENDER_PACE_MS));
    expect(lesson.root.querySelector('.lesson-figure')).toBe(drawn);
    expect(lesson.root.textContent).toContain('Intro grows.');
  });

  it('drops tool fences and the study block and passes on class, role and context menu', () => {
    const menu = vi.fn();
    const content = `Before.\n\n${fence('tool_call', '{"name":"x"}')}\n\nAfter.\n\n${fence('study', '{"terms":[]}')}`;
    const view = render(<LessonContent content={content} theme="dark" className="chat-assistant" data-chat-role="assistant" onContextMenu={menu} />);
    const root = view.container.firstElementChild as HTMLElement;
    expect([root.className, root.getAttribute('data-chat-role')]).toEqual(['chat-assistant', 'assistant']);
    expect([...root.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['Before.', 'After.']);
    root.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }));
    expect(menu).toHaveBeenCalledTimes(1);
  });
});
