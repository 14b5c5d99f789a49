import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage, Course, GeneralChat } from '../model/workspace';
import { ConversationView, type ComposerAttachmentView, type ConversationActions, type ConversationViewProps } from './ConversationView';
import type { ShownItem } from './conversation_state';
import { ATTACH_BUTTON_NAME, DropOverlay } from './AttachmentControls';
import type { PendingAttachment } from './attachments';

afterEach(cleanup);

const LESSON = `${'The moon pulls the sea into two bulges. '.repeat(12)}That is the whole story.`;
const quiz = [0, 1, 2, 3, 4].map((i) => ({ question: `Q${i}?`, options: ['Right', 'Wrong'], correctIndex: 0 }));

const course = (messages: ChatMessage[], fields: Partial<Course> = {}): Course => ({
  id: 'c1',
  topic: 'Tides',
  modules: messages.length ? [{ number: 1, title: 'Pull', messages }] : [],
  plan: {
    topic: 'Tides',
    totalModules: 2,
    modules: [1, 2].map((n) => ({
      moduleId: n,
      title: `Plan ${n}`,
      learningObjective: '',
      requiresWebResearch: false,
      visualType: 'MERMAID_DIAGRAM' as const,
      visualSpec: '',
      checkpointQuiz: quiz,
      status: n === 1 ? ('active' as const) : ('locked' as const),
    })),
  },
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
  ...fields,
});

function actions(): ConversationActions & Record<string, ReturnType<typeof vi.fn>> {
  const names = [
    'submit', 'generate_module_lesson', 'pause_course_writing', 'resume_course_writing', 'open_in_current_tab', 'show_tab',
    'open_cancel_dialog', 'proceed_with_cloud_model', 'clear_cloud_offer', 'set_web_research_mode', 'continue_answer',
    'pass_and_extend_module', 'ask_about_missed_questions',
  ];
  return Object.fromEntries(names.map((n) => [n, vi.fn()])) as never;
}

function view(shown: Partial<ShownItem>, fields: Partial<ConversationViewProps> = {}) {
  const a = actions();
  render(conversation(shown, fields, a));
  return a;
}

function conversation(shown: Partial<ShownItem>, fields: Partial<ConversationViewProps>, a: ConversationActions) {
  return (
    <ConversationView
      shown={{ view: 'curriculum', course: null, moduleNumber: null, chat: null, activeTabId: 'tab-a', ...shown }}
      composerText=""
      onComposerText={() => {}}
      model="openai/gpt-4o"
      models={['openai/gpt-4o']}
      jobs={[]}
      localJobRunning={false}
      background={[]}
      courses={shown.course ? [shown.course] : []}
      chats={[]}
      tabs={[]}
      cloudOffer={null}
      stats={null}
      teacher={{ name: 'Ada', photoDataUrl: '' }}
      theme="dark"
      webResearch="auto"
      actions={a}
      {...fields}
    />
  );
}

const area = () => screen.getByRole('region', { name: 'Conversation' });

describe('the conversation area', () => {
  it.each<[string, Partial<ShownItem>, Partial<ConversationViewProps>, string]>([
    ['a missing item', { view: 'missing' }, {}, 'This item was deleted or is no longer in your library.'],
    ['a course being planned', { course: course([], { plan: null }), moduleNumber: 1 }, { jobs: [{ kind: 'plan', tabId: 'tab-a', courseId: 'c1', moduleNumber: 1 }] },
      'Planning 3 to 6 modules for this topic. Module 1 starts right after.'],
    ['an empty chat', { view: 'general', chat: { id: 'g', title: 'Chat', updatedAt: 0, messages: [] } as GeneralChat }, {},
      'Ask anything. These chats are stored apart from your courses.'],
    ['an empty module', { course: course([]), moduleNumber: 1 }, {},
      'Choose Learn New Topic to start a course, then keep chatting inside each module like you would with a teacher.'],
  ])('%s', (_name, shown, fields, text) => {
    view(shown, fields);
    expect(area().textContent).toBe(text);
  });

  it('a finished lesson gets its caution and checkpoint; a pass and a miss reach the window', () => {
    const a = view({ course: course([{ id: 'l', role: 'assistant', content: LESSON }]), moduleNumber: 1 });
    expect(area().textContent).toContain('This lesson was written by a model. It can be confidently wrong');
    fireEvent.click(screen.getByRole('button', { name: 'I am ready to take the quiz' }));
    const pick = (q: number, o: number) =>
      fireEvent.click(within(screen.getByRole('radiogroup', { name: `Question ${q + 1} answers` })).getAllByRole('radio')[o]);
    [0, 1, 2, 3].forEach((q) => pick(q, 0));
    pick(4, 1);
    fireEvent.click(screen.getByRole('button', { name: 'Check answers' }));
    expect(a.ask_about_missed_questions).toHaveBeenCalledWith([{ question: 'Q4?', choice: 'Wrong' }]);
    pick(4, 0);
    fireEvent.click(screen.getByRole('button', { name: 'Check answers' }));
    expect(a.pass_and_extend_module).toHaveBeenCalledTimes(1);
  });

  it('asking about a miss keeps the checkpoint, its picks and marks, while the answer starts blank', () => {
    const a = actions();
    const lesson: ChatMessage = { id: 'l', role: 'assistant', content: LESSON };
    const at = (messages: ChatMessage[]) => ({ course: course(messages), moduleNumber: 1 });
    const { rerender } = render(conversation(at([lesson]), {}, a));
    fireEvent.click(screen.getByRole('button', { name: 'I am ready to take the quiz' }));
    const radios = (q: number) => within(screen.getByRole('radiogroup', { name: `Question ${q + 1} answers` })).getAllByRole('radio');
    [0, 1, 2, 3].forEach((q) => fireEvent.click(radios(q)[0]));
    fireEvent.click(radios(4)[1]);
    fireEvent.click(screen.getByRole('button', { name: 'Check answers' }));
    const asked: ChatMessage = { id: 'u', role: 'user', content: 'I missed 1 checkpoint question.' };
    const job = { kind: 'module-chat' as const, tabId: 'tab-a', courseId: 'c1', moduleNumber: 1, assistantId: 'a' };
    rerender(conversation(at([lesson, asked, { id: 'a', role: 'assistant', content: '' }]), { jobs: [job] }, a));
    expect(screen.getByRole('button', { name: 'Check answers' }).hasAttribute('disabled')).toBe(true);
    rerender(conversation(at([lesson, asked, { id: 'a', role: 'assistant', content: 'It is Right.' }]), {}, a));
    expect((radios(4)[1] as HTMLInputElement).checked).toBe(true);
    expect((radios(0)[0] as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(radios(4)[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Check answers' }));
    expect(a.pass_and_extend_module).toHaveBeenCalledTimes(1);
  });

  it('a streaming lesson has no caution, an enabled checkpoint or a Continue offer yet', () => {
    const cut = `${LESSON} And then the water`;
    view(
      { course: course([{ id: 'l', role: 'assistant', content: cut }]), moduleNumber: 1 },
      { jobs: [{ kind: 'lesson', tabId: 'tab-a', courseId: 'c1', moduleNumber: 1 }] },
    );
    expect(area().textContent).not.toContain('This lesson was written by a model.');
    expect(screen.queryByRole('button', { name: 'Continue Thought' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Generating...' })).toBeTruthy();
  });

  it('an answer that stopped mid-thought offers Continue Thought; a grade block without reasoning shows no card', () => {
    const a = view({
      course: course([
        { id: 'l', role: 'assistant', content: LESSON },
        { id: 'u', role: 'user', content: 'Grade my work.' },
        { id: 'g', role: 'assistant', content: 'Verdict below.\n\n```grade\n{"verdict":"Good","reasoning":""}\n```\n\nThe main thing to fix is the' },
      ]),
      moduleNumber: 1,
    });
    expect(screen.queryByRole('region', { name: 'Grade' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Continue Thought' }));
    expect(a.continue_answer).toHaveBeenCalledTimes(1);
  });
});

describe('the composer', () => {
  it('submits the trimmed text, and the research toggle flips between auto and always', () => {
    const a = view({ view: 'general', chat: { id: 'g', title: 'Chat', updatedAt: 0, messages: [] } }, { composerText: '  why?  ', webResearch: 'always' });
    fireEvent.click(screen.getByRole('button', { name: 'Ask' }));
    expect(a.submit).toHaveBeenCalledWith('why?');
    const toggle = screen.getByRole('button', { name: 'Web research: always' });
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(toggle);
    expect(a.set_web_research_mode).toHaveBeenCalledWith('auto');
  });

  it('offers the reference manuals in a chat, with the note once one is chosen, and none on the new-topic page', () => {
    const chat = { id: 'g', title: 'Chat', updatedAt: 0, messages: [] };
    const manuals = [{ id: 'manual-1', title: 'Pump', filename: 'Pump.pdf', pageCount: 3, createdAt: 1 }];
    const choose = vi.fn();
    view({ view: 'general', chat }, { manuals, activeManualId: '', onActiveManual: choose });
    const select = screen.getByLabelText('Reference manual') as HTMLSelectElement;
    expect(select.id).toBe('active-manual-select');
    expect([...select.options].map((o) => o.textContent)).toEqual(['None', 'Pump']);
    fireEvent.change(select, { target: { value: 'manual-1' } });
    expect(choose).toHaveBeenCalledWith('manual-1');
    expect(screen.queryByText(/Questions will be answered from this manual/)).toBeNull();
    cleanup();
    view({ view: 'general', chat }, { manuals, activeManualId: 'manual-1' });
    expect(screen.getByText('Questions will be answered from this manual, with the page and reasoning shown.')).toBeTruthy();
    cleanup();
    view({ view: 'general', chat }, { manuals: [] });
    expect(document.getElementById('active-manual-select')).toBeNull();
    cleanup();
    view({ view: 'new-topic' }, { manuals });
    expect(document.getElementById('active-manual-select')).toBeNull();
  });

  it('reads the statistics while idle and "generating…" while writing here', () => {
    const stats = { tokensPerSecond: 12, tokens: 300, promptTokens: 0, loadMs: 1500 };
    view({ view: 'general', chat: { id: 'g', title: 'Chat', updatedAt: 0, messages: [] } }, { stats });
    expect(document.querySelector('.gen-stats')!.textContent).toBe('openai/gpt-4o · 12.0 tok/s · 300 out · +1.5s model load');
    cleanup();
    view({ view: 'general', chat: { id: 'g', title: 'Chat', updatedAt: 0, messages: [] } }, { stats, model: '', jobs: [{ kind: 'general', tabId: 'x', chatId: 'g' }] });
    expect(document.querySelector('.gen-stats')!.textContent).toBe('No model · generating…');
  });
});

describe('the statistics line before the model list answers', () => {
  it.each<[string, boolean | undefined, string]>([
    ['names no model yet', false, ''],
    ['says "No model" once the list is known to be empty', true, 'No model'],
  ])('%s', (_name, listed, first) => {
    view({ view: 'new-topic' }, { model: '', models: [], modelsListed: listed });
    expect(document.querySelector('.gen-stats')!.firstElementChild!.textContent).toBe(first);
  });
});

describe('where a view opens', () => {
  const tall = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'scrollHeight');
  afterEach(() => {
    if (tall) Object.defineProperty(HTMLElement.prototype, 'scrollHeight', tall);
  });
  const make_tall = (): void => {
    Object.defineProperty(HTMLElement.prototype, 'scrollHeight', { configurable: true, get: () => 2000 });
  };

  it.each<[string, Partial<ShownItem>, number]>([
    // nothing streams there: the introduction and the subject chips come first
    ['Learn New Topic opens at its top', { view: 'new-topic' }, 0],
    ['a lesson opens at its end and follows it', { course: course([{ id: 'l', role: 'assistant', content: LESSON }]), moduleNumber: 1 }, 2000],
  ])('%s', (_name, shown, top) => {
    make_tall();
    view(shown);
    expect(area().scrollTop).toBe(top);
  });

  it('opening the checkpoint stops following and brings its first question into view', () => {
    make_tall();
    const into_view = vi.fn();
    Element.prototype.scrollIntoView = into_view;
    view({ course: course([{ id: 'l', role: 'assistant', content: LESSON }]), moduleNumber: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'I am ready to take the quiz' }));
    expect(screen.getByText('1. Q0?')).toBeTruthy();
    expect(into_view).toHaveBeenCalledWith({ block: 'start' });
    expect(into_view.mock.contexts[0]).toBe(screen.getByRole('region', { name: 'Module checkpoint' }));
  });
});

const chat_shown: Partial<ShownItem> = { view: 'general', chat: { id: 'g', title: 'Chat', updatedAt: 0, messages: [] } as GeneralChat };
const pending: PendingAttachment = {
  attachment: { id: 'a', filename: 'essay.docx', mime: 'application/octet-stream', data: 'AA==' },
  extraction: { text: 'Essay', supported: true, note: 'Read 5 characters from essay.docx.' },
  isImage: false,
};

/** A chat (unless `shown` says otherwise) with the composer's attachment and its two actions. */
function attach_view(shown: Partial<ShownItem>, attachment: Partial<ComposerAttachmentView>, fields: Partial<ConversationViewProps> = {}) {
  const actions = { grade_attachment: vi.fn(), offer_cloud: vi.fn(), clear_cloud_offer: vi.fn() } as unknown as ConversationActions & Record<string, ReturnType<typeof vi.fn>>;
  const att: ComposerAttachmentView = { pending: null, reading: false, notice: '', attach: vi.fn(), clear: vi.fn(), ...attachment };
  view({ ...chat_shown, ...shown }, { actions, attachment: att, ...fields });
  return { actions, att };
}

describe('the composer attachment controls', () => {
  it('a chat offers the attach button, whose chooser accepts the attachment kinds and hands the chosen file over', () => {
    const { att } = attach_view({}, {});
    const button = screen.getByRole('button', { name: ATTACH_BUTTON_NAME });
    expect(button.title).toBe('Attach work');
    const input = document.querySelector<HTMLInputElement>('input[type=file]')!;
    expect(input.accept.startsWith('.pdf,.docx,.xlsx,.pptx,image/*,.txt')).toBe(true);
    const file = new File(['x'], 'x.txt');
    fireEvent.change(input, { target: { files: [file] } });
    expect(att.attach).toHaveBeenCalledWith(file);
    expect(screen.queryByRole('button', { name: 'Grade my work' })).toBeNull();
  });

  it('the pending file shows as a chip with its note; "×" removes it and "Grade my work" grades it', () => {
    const { att, actions } = attach_view({}, { pending, notice: 'Careful.' });
    expect(screen.getByText('essay.docx')).toBeTruthy();
    expect(screen.getByText('Read 5 characters from essay.docx.')).toBeTruthy();
    expect(screen.getByText('Careful.').className).toBe('composer-attachment-notice');
    fireEvent.click(screen.getByRole('button', { name: 'Remove attachment' }));
    expect(att.clear).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Grade my work' }));
    expect(actions.grade_attachment).toHaveBeenCalled();
  });

  it('while a file is read: "Reading file…" and the attach button is disabled', () => {
    attach_view({}, { reading: true, pending });
    expect(screen.getByText('Reading file…')).toBeTruthy();
    expect(screen.queryByText('essay.docx')).toBeNull();
    expect((screen.getByRole('button', { name: ATTACH_BUTTON_NAME }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('the Learn New Topic page has no attach button, but still shows a notice', () => {
    attach_view({ view: 'new-topic', chat: null }, { notice: 'Open a chat or a module first, then drop the file.' });
    expect(screen.queryByRole('button', { name: ATTACH_BUTTON_NAME })).toBeNull();
    expect(screen.getByText('Open a chat or a module first, then drop the file.')).toBeTruthy();
  });

  it('with the local model busy in another tab and a cloud model listed, grading is offered on the cloud model', () => {
    const { actions } = attach_view(
      {},
      { pending },
      { model: 'llama3', models: ['llama3', 'openai/gpt-4o'], localJobRunning: true, jobs: [{ kind: 'chat', tabId: 'tab-b', chatId: 'other', model: 'llama3' } as never] },
    );
    expect(screen.queryByRole('button', { name: ATTACH_BUTTON_NAME })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Grade my work' }));
    expect(actions.offer_cloud).toHaveBeenCalledWith('grade');
    expect(actions.grade_attachment).not.toHaveBeenCalled();
  });

  it.each([
    [true, 'Drop to attach'],
    [false, 'Open a chat or a module first'],
  ])('the drop overlay over a view that takes files (%s) reads "%s"', (accepts, text) => {
    render(<DropOverlay accepts={accepts} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});
