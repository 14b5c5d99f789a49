import { describe, expect, it, vi } from 'vitest';
import { default_workspace, type ChatMessage, type Course, type LearningWorkspace, type ResearchSource } from '../model/workspace';
import { plan_module } from '../model/testing/courses';
import type { ToolRunResult } from '../generation/tool_calls';
import { apply_revisions_to_course, wants_web_research } from './chat_messages';
import { ChatTurns, type ChatDeps } from './chat_turns';
import type { PendingAttachment } from './attachments';

const source = (id: number, title: string, url: string): ResearchSource => ({ id, title, url, extract: 'e', publisher: 'p' });
const tool = (name: string, args: object) => '```tool_call\n' + JSON.stringify({ name, arguments: args }) + '\n```';

function course_with(modules: Array<{ number: number; lesson?: string }>, plan_size = modules.length): Course {
  return {
    id: 'c1',
    topic: 'Tides',
    expanded: true,
    presetStyle: 'balanced',
    presetDepth: 'standard',
    updatedAt: 0,
    plan: { topic: 'Tides', totalModules: plan_size, modules: Array.from({ length: plan_size }, (_, i) => plan_module(i + 1, 'active')) },
    modules: modules.map((m) => ({
      number: m.number,
      title: `Module ${m.number}`,
      messages: m.lesson === undefined ? [] : [{ id: `lesson-${m.number}`, role: 'assistant' as const, content: m.lesson }],
    })),
  };
}

type Step = 'links' | 'research' | 'stream' | 'tools' | 'pages' | 'image' | 'vision';

/**
 * A chat turn on a fake engine, workspace and services. `stop_at` stops the job while that
 * step waits, as "Stop generating?" would (the engine discards the tutor message).
 */
function harness(options: { course?: Course; answers?: string[]; stop_at?: Step; links?: ChatDeps['read_question_links']; tools?: (text: string) => ToolRunResult; model?: string } = {}) {
  let ws: LearningWorkspace = { ...default_workspace(), courses: options.course ? [options.course] : [] };
  const live = new Map<number, AbortController>();
  let seq = 0;
  const prompts: string[] = [];
  const vision: Array<{ model: string; prompt: string; image: string }> = [];
  const contents: string[] = [];
  const research = vi.fn(async (_q: string, _c: string, _cloud: boolean) => [source(1, 'Web tides', 'https://web.example/tides')]);
  const links = vi.fn(options.links ?? (async () => ({ sources: [], notes: [] })));
  const answers = [...(options.answers ?? ['The moon pulls the sea [1].'])];
  let assistant_id = '';

  /** As the engine stops a job: aborted, its tutor message removed. */
  const stop = (): void => {
    live.get(seq)?.abort();
    const without = (messages: ChatMessage[]) => messages.filter((m) => m.id !== assistant_id);
    ws = {
      ...ws,
      generalChats: ws.generalChats.map((c) => ({ ...c, messages: without(c.messages) })),
      courses: ws.courses.map((c) => ({ ...c, modules: c.modules.map((m) => ({ ...m, messages: without(m.messages) })) })),
    };
  };
  const pause = async (step: Step): Promise<void> => {
    if (options.stop_at === step) stop();
  };

  const deps: ChatDeps = {
    engine: {
      model_is_free: () => true,
      start_page_job: (job) => {
        assistant_id = job.assistantId ?? '';
        seq += 1;
        live.set(seq, new AbortController());
        return seq;
      },
      job_is_live: (s) => !!live.get(s) && !live.get(s)!.signal.aborted,
      job_signal: (s) => live.get(s)?.signal,
      job_stream_id: (s) => `tab#${s}`,
      end_page_job: (s) => void live.delete(s),
    },
    workspace: {
      get: () => ws,
      update: (change) => {
        ws = change(ws);
        const last = [...ws.generalChats.flatMap((c) => c.messages), ...ws.courses.flatMap((c) => c.modules.flatMap((m) => m.messages))].at(-1);
        if (last?.role === 'assistant' && contents.at(-1) !== last.content) contents.push(last.content);
        return ws;
      },
    },
    views: {
      active_tab_id: () => 'tab',
      tab_model: () => options.model ?? 'litellm/tutor',
      tab_chat_id: () => null,
      show_chat_in_tab: vi.fn(),
      manual_title: (id) => (id === 'm1' ? 'Pump' : ''),
    },
    calls: {
      stream_generation: async (prompt, _model, on_text) => {
        prompts.push(prompt);
        const answer = answers.shift() ?? '';
        on_text(answer.slice(0, 5));
        await pause('stream');
        on_text(answer.slice(5));
      },
      ask_vision_model: async (model, prompt, _system, image) => {
        vision.push({ model, prompt, image });
        await pause('vision');
        return { ok: true, text: answers.shift() ?? '' };
      },
    },
    research_question: async (q, c, cloud) => {
      const found = await research(q, c, cloud);
      await pause('research');
      return found;
    },
    read_question_links: async (q) => {
      const found = await links(q);
      await pause('links');
      return found;
    },
    manuals: {
      findRelevantPages: async () => {
        await pause('pages');
        return [{ pageNumber: 2, extractedText: 'Priming the pump' }];
      },
      readManualPageImage: async (_id, page) => {
        await pause('image');
        return page === 2 ? 'data:image/png;base64,AAAA' : null;
      },
    },
    attachments: {
      attachment_prompt_block: (name, extraction) => `Attached file: ${name}\n${extraction.note}\n---\n${extraction.text}\n---`,
      find_revision_document: async () => null,
    },
    run_tool_calls: async (text) => {
      await pause('tools');
      return options.tools ? options.tools(text) : { text, attachments: [], revisions: [] };
    },
    web_research: () => 'auto',
    now: () => 1000,
    new_id: () => 'new-chat',
  };
  const turns = new ChatTurns(deps);
  return {
    turns,
    deps,
    prompts,
    vision,
    contents,
    research,
    links,
    ws: () => ws,
    chat_messages: (): ChatMessage[] => ws.generalChats[0]?.messages ?? [],
    module_messages: (n = 1): ChatMessage[] => ws.courses[0]?.modules.find((m) => m.number === n)?.messages ?? [],
    running: () => live.size,
  };
}

describe('a general chat turn', () => {
  it('makes a chat titled by the question, streams the answer and cites its sources', async () => {
    const h = harness({ links: async () => ({ sources: [source(1, 'Pasted page', 'https://pasted.example/')], notes: ['http://10.0.0.1/: no'] }) });
    await h.turns.ask_general_chat('What moves the tides? https://pasted.example/');
    const chat = h.ws().generalChats[0];
    expect(chat).toMatchObject({ id: 'new-chat', title: 'What moves the tides? https://pasted.example/', updatedAt: 1000 });
    expect(h.deps.views.show_chat_in_tab).toHaveBeenCalledWith('tab', 'new-chat');
    const [user, tutor] = chat.messages;
    expect(user).toMatchObject({ role: 'user', content: 'What moves the tides? https://pasted.example/' });
    expect(tutor.content).toBe('The moon pulls the sea [1].');
    // The pasted page comes before the web results, and is the one cited.
    expect(tutor.sources).toEqual([{ ...source(1, 'Pasted page', 'https://pasted.example/') }]);
    expect(tutor.lookedUp).toBeUndefined();
    expect(h.contents).toContain('The m');
    expect(h.prompts[0]).toContain('Links in the question that could not be read (say so; do not guess their contents): http://10.0.0.1/: no');
    expect(h.running()).toBe(0);
  });

  it('retitles a chat made by New chat from its first question', async () => {
    const h = harness();
    h.deps.workspace.update((w) => ({ ...w, generalChats: [{ id: 'fresh', title: 'Chat', updatedAt: 1, messages: [] }] }));
    await h.turns.ask_general_chat('Why is the sea salty?', { chatId: 'fresh' });
    expect(h.ws().generalChats.map((c) => [c.id, c.title, c.messages.length])).toEqual([['fresh', 'Why is the sea salty', 2]]);
  });

  it('runs one look-up pass with the first query and shows that it is looking', async () => {
    const first = `Let me check.${tool('look_up', { query: 'tide record 2025' })}${tool('look_up', { query: 'second' })}`;
    const h = harness({ answers: [first, 'The record is 16 m [2].'] });
    await h.turns.ask_general_chat('What is the highest tide?');
    expect(h.research.mock.calls.map((c) => [c[0], c[2]])).toEqual([
      ['What is the highest tide?', false],
      ['tide record 2025', true],
    ]);
    expect(h.contents).toContain('*Looking it up…*');
    const tutor = h.chat_messages()[1];
    expect(tutor.content).toBe('The record is 16 m [2].');
    expect(tutor.lookedUp).toBe('tide record 2025');
    expect(h.prompts).toHaveLength(2);
  });
});

describe('a turn stopped on the way writes nothing afterwards', () => {
  it.each<[Step, string]>([
    ['links', ''],
    ['research', ''],
    ['stream', 'The m'],
  ])('stopped in %s', async (step, shown) => {
    const h = harness({ stop_at: step });
    await h.turns.ask_general_chat('What moves the tides?');
    // The stop removed the tutor message; the learner's stays and nothing comes back.
    expect(h.chat_messages().map((m) => m.role)).toEqual(['user']);
    expect(h.contents.at(-1)).toBe(shown);
    expect(h.prompts.length).toBe(step === 'stream' ? 1 : 0);
  });

  it('still applies the tools of a job stopped while they ran', async () => {
    const revise = tool('revise_lesson', { section: 'intro', markdown: 'New intro.' });
    const h = harness({
      course: course_with([{ number: 1, lesson: 'Old intro.\n\n## Bulges\n\nText.' }]),
      answers: [`Done.${revise}`],
      stop_at: 'tools',
      tools: (text) => ({ text: text.replace(/```tool_call[\s\S]*```/, '').trim(), attachments: [], revisions: [{ section: 'intro', markdown: 'New intro.' }] }),
    });
    await h.turns.ask_module_chat('Rewrite the intro', 'c1', 1);
    expect(h.module_messages()[0].content).toBe('New intro.\n\n## Bulges\n\nText.');
    // The tutor message, removed by the stop, is not brought back.
    expect(h.module_messages().map((m) => m.role)).toEqual(['assistant', 'user']);
  });
});

describe('a module chat turn', () => {
  it('answers with the module history, the course sources and the links before them', async () => {
    const course = { ...course_with([{ number: 1, lesson: 'Lesson text [1].' }]), researchPack: [source(1, 'Pack', 'https://pack.example/')] };
    const h = harness({ course, answers: ['See [1] and [2].'] });
    await h.turns.ask_module_chat('Why two bulges?', 'c1', 1);
    const [lesson, user, tutor] = h.module_messages();
    expect(lesson.content).toBe('Lesson text [1].');
    expect(user.content).toBe('Why two bulges?');
    expect(tutor.sources?.map((s) => [s.id, s.title])).toEqual([
      [1, 'Pack'],
      [2, 'Web tides'],
    ]);
    expect(h.research.mock.calls[0].slice(0, 2)).toEqual(['Why two bulges?', 'Tides Module 1']);
    expect(h.prompts[0]).toContain('Lesson text [1].');
  });

  it('ends without a request when the module is gone by the time the job starts', async () => {
    const h = harness({ course: course_with([{ number: 1, lesson: 'L' }]) });
    const start = h.deps.engine.start_page_job;
    h.deps.engine.start_page_job = (job, model) => {
      h.deps.workspace.update((w) => ({ ...w, courses: [] }));
      return start(job, model);
    };
    await h.turns.ask_module_chat('Why?', 'c1', 1);
    expect(h.prompts).toEqual([]);
    expect(h.running()).toBe(0);
  });

  it('grades without links, research, look-up or history', async () => {
    const pending: PendingAttachment = {
      attachment: { id: 'a', filename: 'essay.txt', mime: 'text/plain', data: 'ZXNzYXk=' },
      extraction: { text: 'My essay.', supported: true, note: 'Read 9 characters of text.' },
      isImage: false,
    };
    const h = harness({ course: course_with([{ number: 1, lesson: 'Secret lesson words.' }]), answers: [`Good [1].${tool('look_up', { query: 'q' })}`] });
    await h.turns.ask_module_chat('Grade my work.', 'c1', 1, { attachment: pending, grading: true });
    expect(h.links).not.toHaveBeenCalled();
    expect(h.research).not.toHaveBeenCalled();
    expect(h.prompts).toHaveLength(1);
    expect(h.prompts[0]).toContain('Attached file: essay.txt\nRead 9 characters of text.\n---\nMy essay.\n---');
    expect(h.prompts[0]).not.toContain('Secret lesson words.');
    expect(h.module_messages()[1].attachments).toEqual([pending.attachment]);
    expect(h.module_messages()[2].sources).toBeUndefined();
  });

  it.each([
    // Module 7 of a five-module course: nothing changes, no note.
    [7, [] as string[]],
    // Module 3 is planned but not written yet.
    [3, ['Module 3 has no lesson yet to change.']],
  ])('a revision for module %i leaves %j', (n, notes) => {
    const course = course_with([{ number: 1, lesson: 'A' }, { number: 2, lesson: 'B' }], 5);
    const applied = apply_revisions_to_course(course, 1, [{ module: n, section: 'intro', markdown: 'X' }]);
    expect(applied.notes).toEqual(notes);
    expect(applied.course.modules).toEqual(course.modules);
  });

  it('prefixes the notes of another module and not of its own', () => {
    const course = course_with([{ number: 1, lesson: 'A' }, { number: 2, lesson: 'B' }]);
    const applied = apply_revisions_to_course(course, 1, [
      { module: 2, section: 'Nowhere', markdown: 'X' },
      { section: 'Nowhere', markdown: 'Y' },
    ]);
    expect(applied.notes.length).toBe(2);
    expect(applied.notes[0].startsWith('Module 2: ')).toBe(true);
    expect(applied.notes[1].startsWith('Module')).toBe(false);
  });
});

describe('answers from a manual page and from a picture', () => {
  it('reads the found page and keeps its manual context', async () => {
    const answer = '```manual-answer\n{"found":true,"reasoning":"Step 2.","citedText":"Prime it","confidence":"high"}\n```';
    const picture: PendingAttachment = {
      attachment: { id: 'p', filename: 'photo.png', mime: 'image/png', data: 'UE5H' },
      extraction: { text: null, supported: true, note: 'Image attached' },
      isImage: true,
    };
    const h = harness({ answers: [answer] });
    await h.turns.ask_general_chat('How do I prime it?', { manualId: 'm1', attachment: picture });
    const [user, tutor] = h.chat_messages();
    expect(tutor).toMatchObject({ content: answer, manualContext: { manualId: 'm1', pageNumber: 2, manualTitle: 'Pump' } });
    // The picture stays on the question and is never sent.
    expect(user.attachments).toEqual([picture.attachment]);
    expect(h.vision).toHaveLength(1);
    expect(h.vision[0].image).toBe('data:image/png;base64,AAAA');
    expect(h.vision[0].prompt).toContain('page 2 of "Pump"');
    expect(h.prompts).toEqual([]);
  });

  it('fails the turn with its sentence when the page picture cannot be read', async () => {
    const h = harness();
    h.deps.manuals.findRelevantPages = async () => [];
    await h.turns.ask_general_chat('Where is the fuse?', { manualId: 'm2' });
    expect(h.chat_messages()[1]).toMatchObject({ content: 'Could not load that manual page.', manualContext: { manualId: 'm2', pageNumber: 1, manualTitle: 'the manual' } });
  });

  it.each([
    ['ollama/llama3', "llama3 can't read images. Pull a vision model such as llava or llama3.2-vision, or switch this tab to a cloud model.", 0],
    ['anthropic/claude', 'A neat drawing.', 1],
  ])('a picture asked with %s', async (model, content, requests) => {
    const picture: PendingAttachment = {
      attachment: { id: 'p', filename: 'work.png', mime: 'image/png', data: 'UE5H' },
      extraction: { text: null, supported: true, note: 'Image attached' },
      isImage: true,
    };
    const h = harness({ model, answers: ['A neat drawing.'] });
    await h.turns.ask_general_chat('What is this?', { attachment: picture });
    expect(h.chat_messages()[1].content).toBe(content);
    expect(h.vision).toHaveLength(requests);
    if (requests) expect(h.vision[0].image).toBe('UE5H');
  });
});

describe('failures', () => {
  it.each([
    ['a failure with text', new Error('Select a model first.'), 'Select a model first.'],
    ['a failure without text', new Error(''), 'Failed to get an answer.'],
  ])('%s becomes the tutor message', async (_name, failure, shown) => {
    const h = harness();
    h.deps.calls.stream_generation = async () => {
      throw failure;
    };
    await h.turns.ask_general_chat('Why?');
    expect(h.chat_messages()[1].content).toBe(shown);
    expect(h.running()).toBe(0);
  });

  it('shows nothing for a cancellation', async () => {
    const h = harness();
    h.deps.calls.stream_generation = async () => {
      throw new Error('GENERATION_CANCELLED');
    };
    await h.turns.ask_general_chat('Why?');
    expect(h.chat_messages()[1].content).toBe('');
  });
});

describe('web research', () => {
  it.each([
    ['off', 'latest version of node', false],
    ['always', 'what is a tide', true],
    ['auto', 'latest version of node', true],
    ['auto', 'what is a tide', false],
  ] as const)('%s with "%s" gives %s', (mode, question, expected) => {
    expect(wants_web_research(question, mode)).toBe(expected);
  });
});
