// One turn of a module chat or a general chat: the learner's message and an empty tutor
// message go in at once, the answer fills the tutor message (from a manual page, from an
// attached picture, or streamed from the text model with the question's links and research),
// and the finished answer runs its tools, cites its sources and, in a module chat, revises
// lessons. Every wait up to the finished answer is followed by the current-job check, so a
// stopped or replaced turn writes nothing afterwards.

import type { ChatMessage, Course, GeneralChat, LearningWorkspace, ManualContext, ResearchSource } from '../model/workspace';
import { chat_title, new_chat_message } from '../model/workspace';
import type { GenerationEngine, PageJob } from '../generation/engine';
import { error_text, is_cancellation_error, type VisionAnswer } from '../generation/generation_calls';
import type { WebResearch } from '../generation/provider_settings';
import {
  build_general_chat_prompt,
  build_grading_prompt,
  build_manual_page_prompt,
  build_module_chat_prompt,
  build_vision_prompt,
  course_presets,
  lab_environment_note,
  merge_sources,
  sources_prompt_block,
  type TutorPersona,
} from '../generation/prompts';
import type { AttachedDocument, ToolRunner } from '../generation/tool_calls';
import { search_query_of, with_time_limit } from '../generation/library_services';
import type { ManualPage } from '../library/manuals';
import { capability_message } from '../pictures/capabilities';
import { look_up_query, tool_progress_text as tool_status_line } from '../text/side_blocks';
import { cited_sources } from '../text/study_block';
import { apply_revisions_to_course, map_module, update_chat_message, wants_web_research, type ChatTarget } from './chat_messages';
import type { LinkReading } from './linked_pages';
import type { FileExtraction, PendingAttachment, RevisionDocument } from './attachments';

/** The attachment readers a turn uses: the prompt block of a file and the document a revision works on. */
export interface AttachmentReaders {
  attachment_prompt_block(name: string, extraction: FileExtraction): string;
  find_revision_document(answer: string, pending: PendingAttachment | null, earlier: readonly ChatMessage[]): Promise<RevisionDocument | null>;
}

export type ChatEngine = Pick<
  GenerationEngine,
  'model_is_free' | 'start_page_job' | 'job_is_live' | 'job_signal' | 'job_stream_id' | 'end_page_job'
>;

/** Everything a turn reaches; the learning window wires the page's own, tests pass stand-ins. */
export interface ChatDeps {
  engine: ChatEngine;
  workspace: {
    get(): LearningWorkspace;
    update(change: (ws: LearningWorkspace) => LearningWorkspace): unknown;
  };
  views: {
    active_tab_id(): string;
    tab_model(tab_id: string): string;
    /** The chat the tab shows, if any. */
    tab_chat_id(tab_id: string): string | null;
    show_chat_in_tab(tab_id: string, chat_id: string): void;
    /** The manual's title in the window's manual list; empty when not listed. */
    manual_title(manual_id: string): string;
  };
  calls: {
    stream_generation(prompt: string, model: string, on_text: (text: string) => void, signal?: AbortSignal, job_id?: string): Promise<void>;
    ask_vision_model(model: string, prompt: string, system: string, image: string): Promise<VisionAnswer>;
  };
  research_question(question: string, context: string, allow_cloud: boolean): Promise<ResearchSource[]>;
  read_question_links(question: string): Promise<LinkReading>;
  manuals: {
    findRelevantPages(manual_id: string, question: string, model: string): Promise<ManualPage[]>;
    readManualPageImage(manual_id: string, page: number): Promise<string | null>;
  };
  attachments: AttachmentReaders;
  run_tool_calls: ToolRunner;
  web_research(): WebResearch;
  now(): number;
  new_id(): string;
}

export const RESEARCH_TIME_LIMIT_MS = 7000;
export const LOOK_UP_TIME_LIMIT_MS = 9000;
export const ANSWER_FAILED = 'Failed to get an answer.';
export const MANUAL_PAGE_UNREADABLE = 'Could not load that manual page.';
export const LOOKING_IT_UP = '*Looking it up…*';
const LINK_NOTE_LEAD = 'Links in the question that could not be read (say so; do not guess their contents): ';

// ---- the turns ----

export interface TurnOptions {
  tabId?: string;
  attachment?: PendingAttachment | null;
  grading?: boolean;
  manualId?: string | null;
  model?: string | null;
}

export interface GeneralTurnOptions extends TurnOptions {
  chatId?: string;
  /** Point the tab at the chat (default true). */
  activate?: boolean;
}

interface Turn {
  seq: number;
  model: string;
  question: string;
  target: ChatTarget;
  assistant_id: string;
  history: ChatMessage[];
  attachment: PendingAttachment | null;
  grading: boolean;
  manual_id: string | null;
}

class TurnStopped extends Error {}

export class ChatTurns {
  constructor(private readonly deps: ChatDeps) {}

  private persona(): TutorPersona {
    const ws = this.deps.workspace.get();
    return { name: ws.teacher.name, preferences: ws.teacher.preferences, studentName: ws.studentName };
  }

  private model_for(options: TurnOptions, tab_id: string): string {
    return options.model || this.deps.views.tab_model(tab_id);
  }

  private messages_for(question: string, attachment: PendingAttachment | null): [ChatMessage, ChatMessage] {
    const user = new_chat_message('user', question);
    if (attachment) user.attachments = [attachment.attachment];
    return [user, new_chat_message('assistant')];
  }

  /** A question under a module's lesson. */
  async ask_module_chat(question: string, course_id: string, module_number: number, options: TurnOptions = {}): Promise<void> {
    const { engine, workspace, views } = this.deps;
    const tab_id = options.tabId ?? views.active_tab_id();
    const course = workspace.get().courses.find((c) => c.id === course_id);
    const mod = course?.modules.find((m) => m.number === module_number);
    const model = this.model_for(options, tab_id);
    if (!course || !mod || !engine.model_is_free(model)) return;
    const attachment = options.attachment ?? null;
    const [user, assistant] = this.messages_for(question, attachment);
    const history = mod.messages;
    const job: PageJob = {
      kind: 'module-chat',
      tabId: tab_id,
      courseId: course_id,
      moduleNumber: module_number,
      assistantId: assistant.id,
      createdCourse: false,
    };
    const seq = engine.start_page_job(job, model);
    if (seq === null) return;
    // Starting the job may have discarded the course or module the tab was writing.
    let placed = false;
    workspace.update((ws) => {
      const next = map_module(ws, course_id, module_number, (m) => ({ ...m, messages: [...m.messages, user, assistant] }));
      placed = next !== ws;
      return next;
    });
    if (!placed) {
      engine.end_page_job(seq);
      return;
    }
    await this.run({
      seq,
      model,
      question,
      target: { kind: 'course', courseId: course_id, moduleNumber: module_number },
      assistant_id: assistant.id,
      history,
      attachment,
      grading: options.grading ?? false,
      manual_id: options.manualId || null,
    });
  }

  /** A question in an open chat; without a chat to put it in, a new chat titled by the question. */
  async ask_general_chat(question: string, options: GeneralTurnOptions = {}): Promise<void> {
    const { engine, workspace, views } = this.deps;
    const tab_id = options.tabId ?? views.active_tab_id();
    const model = this.model_for(options, tab_id);
    if (!engine.model_is_free(model)) return;
    const ws = workspace.get();
    const chat_id = options.chatId ?? views.tab_chat_id(tab_id) ?? ws.activeGeneralChatId ?? null;
    let chat: GeneralChat | undefined = chat_id ? ws.generalChats.find((c) => c.id === chat_id) : undefined;
    if (!chat) {
      const created: GeneralChat = { id: this.deps.new_id(), title: chat_title(question), updatedAt: this.deps.now(), messages: [] };
      chat = created;
      workspace.update((w) => ({ ...w, generalChats: [created, ...w.generalChats] }));
    }
    const history = chat.messages;
    const id = chat.id;
    if (options.activate ?? true) views.show_chat_in_tab(tab_id, id);
    const attachment = options.attachment ?? null;
    const [user, assistant] = this.messages_for(question, attachment);
    const seq = engine.start_page_job({ kind: 'general', tabId: tab_id, chatId: id, assistantId: assistant.id, createdCourse: false }, model);
    if (seq === null) return;
    const now = this.deps.now();
    workspace.update((w) => ({
      ...w,
      generalChats: w.generalChats.map((c) =>
        c.id === id
          ? { ...c, title: c.messages.length === 0 ? chat_title(question) : c.title, messages: [...c.messages, user, assistant], updatedAt: now }
          : c,
      ),
    }));
    await this.run({
      seq,
      model,
      question,
      target: { kind: 'chat', chatId: id },
      assistant_id: assistant.id,
      history,
      attachment,
      grading: options.grading ?? false,
      manual_id: options.manualId || null,
    });
  }

  // ---- answering ----

  private write(turn: Turn, change: (m: ChatMessage) => ChatMessage): void {
    const now = this.deps.now();
    this.deps.workspace.update((ws) => update_chat_message(ws, turn.target, turn.assistant_id, change, now));
  }

  /** Passes on when the job is still current; otherwise the turn ends without writing. */
  private check(turn: Turn): void {
    if (!this.deps.engine.job_is_live(turn.seq)) throw new TurnStopped();
  }

  private course(turn: Turn): Course | null {
    if (turn.target.kind !== 'course') return null;
    const id = turn.target.courseId;
    return this.deps.workspace.get().courses.find((c) => c.id === id) ?? null;
  }

  private async run(turn: Turn): Promise<void> {
    const { engine } = this.deps;
    try {
      const answer = turn.manual_id
        ? await this.answer_from_manual(turn, turn.manual_id)
        : turn.attachment?.isImage
          ? await this.answer_about_picture(turn, turn.attachment)
          : await this.answer_in_text(turn);
      await this.finish(turn, answer);
    } catch (failure) {
      if (failure instanceof TurnStopped || is_cancellation_error(failure) || !engine.job_is_live(turn.seq)) return;
      const text = error_text(failure, ANSWER_FAILED);
      this.write(turn, (m) => ({ ...m, content: text }));
    } finally {
      engine.end_page_job(turn.seq);
    }
  }

  private async answer_from_manual(turn: Turn, manual_id: string): Promise<string> {
    const { views, manuals } = this.deps;
    const title = views.manual_title(manual_id) || 'the manual';
    const pages = await manuals.findRelevantPages(manual_id, turn.question, turn.model);
    this.check(turn);
    const page = pages[0]?.pageNumber ?? 1;
    const context: ManualContext = { manualId: manual_id, pageNumber: page, manualTitle: title };
    this.write(turn, (m) => ({ ...m, manualContext: context }));
    const image = await manuals.readManualPageImage(manual_id, page);
    this.check(turn);
    if (image === null) throw new Error(MANUAL_PAGE_UNREADABLE);
    const prompt = build_manual_page_prompt(turn.question, title, page, pages[0]?.extractedText ?? '', this.persona());
    return this.vision_answer(turn, prompt, image);
  }

  private async answer_about_picture(turn: Turn, picture: PendingAttachment): Promise<string> {
    // Reading a picture depends on the model alone, not on the services or keys.
    const no_services = { comfyui: false, ollama: false, searxng: false };
    const no_keys = { openaiKey: '', geminiKey: '', runwayKey: '' };
    const note = capability_message('vision', { model: turn.model, services: no_services, keys: no_keys });
    if (note !== '') throw new Error(note);
    const prompt = turn.grading
      ? build_grading_prompt(this.graded_work(picture), this.persona())
      : build_vision_prompt(turn.question, this.persona());
    return this.vision_answer(turn, prompt, picture.attachment.data);
  }

  private async vision_answer(turn: Turn, prompt: string, image: string): Promise<string> {
    const answer = await this.deps.calls.ask_vision_model(turn.model, prompt, '', image);
    this.check(turn);
    if (!answer.ok) throw new Error(answer.message);
    this.write(turn, (m) => ({ ...m, content: answer.text }));
    return answer.text;
  }

  /** The file's prompt block as the graded work; never the whole file. */
  private graded_work(pending: PendingAttachment): { filename: string; text: string } {
    const { filename } = pending.attachment;
    return { filename, text: this.deps.attachments.attachment_prompt_block(filename, pending.extraction) };
  }

  private async answer_in_text(turn: Turn): Promise<string> {
    const { deps } = this;
    const pending = turn.attachment;
    const course = this.course(turn);
    const mod = course?.modules.find((m) => turn.target.kind === 'course' && m.number === turn.target.moduleNumber) ?? null;
    const chat = turn.target.kind === 'chat' ? deps.workspace.get().generalChats.find((c) => c.id === (turn.target as { chatId: string }).chatId) : null;

    let question_text = turn.question;
    if (pending?.extraction.text) question_text += `\n\n${deps.attachments.attachment_prompt_block(pending.attachment.filename, pending.extraction)}`;
    const context_words = course ? `${course.topic} ${mod?.title ?? ''}`.trim() : (chat?.title ?? '');
    const fallback = wants_web_research(turn.question, deps.web_research());

    let sources: ResearchSource[] = [];
    let link_note = '';
    if (!turn.grading) {
      const links = await deps.read_question_links(turn.question);
      this.check(turn);
      const web = await with_time_limit(deps.research_question(turn.question, context_words, fallback), RESEARCH_TIME_LIMIT_MS, []);
      this.check(turn);
      const own = course ? (mod?.citations?.length ? mod.citations : (course.researchPack ?? [])) : [];
      sources = course ? merge_sources(links.sources, merge_sources(own, web)) : merge_sources(links.sources, web);
      if (links.notes.length) link_note = `\n\n${LINK_NOTE_LEAD}${links.notes.join('; ')}`;
    }
    let looked_up = fallback && !turn.grading ? search_query_of(turn.question) : '';

    const prompt_for = (list: ResearchSource[]): string => {
      const persona = this.persona();
      if (turn.grading) return build_grading_prompt(pending ? this.graded_work(pending) : null, persona);
      const block = sources_prompt_block(list, 'answer');
      if (course) {
        return build_module_chat_prompt(course.topic, mod?.number ?? 0, turn.history, question_text + link_note, persona, {
          sourcesText: block,
          labEnvironment: lab_environment_note(),
          presets: course_presets(course),
          template: course.template,
        });
      }
      return build_general_chat_prompt(turn.history, question_text + link_note, persona, lab_environment_note(), block);
    };

    let answer = await this.stream(turn, prompt_for(sources));
    const query = turn.grading ? undefined : look_up_query(answer);
    if (query !== undefined) {
      this.write(turn, (m) => ({ ...m, content: LOOKING_IT_UP }));
      const more = await with_time_limit(deps.research_question(query, context_words, true), LOOK_UP_TIME_LIMIT_MS, []);
      this.check(turn);
      sources = merge_sources(sources, more);
      looked_up = query;
      answer = await this.stream(turn, prompt_for(sources));
    }

    const cited = cited_sources(answer, sources);
    const looked = looked_up.slice(0, 200);
    if (cited.length || looked) {
      this.write(turn, (m) => {
        const next: ChatMessage = { ...m };
        if (cited.length) next.sources = cited;
        if (looked) next.lookedUp = looked;
        return next;
      });
    }
    return answer;
  }

  /** Streams the prompt into the tutor message, which starts empty; gives the whole answer. */
  private async stream(turn: Turn, prompt: string): Promise<string> {
    const { engine, calls } = this.deps;
    let answer = '';
    this.write(turn, (m) => ({ ...m, content: '' }));
    await calls.stream_generation(
      prompt,
      turn.model,
      (piece) => {
        if (!engine.job_is_live(turn.seq)) return;
        answer += piece;
        const shown = answer;
        this.write(turn, (m) => ({ ...m, content: shown }));
      },
      engine.job_signal(turn.seq),
      engine.job_stream_id(turn.seq),
    );
    this.check(turn);
    return answer;
  }

  /** Runs the answer's tools and applies what they made; a job stopped meanwhile still gets their results. */
  private async finish(turn: Turn, answer: string): Promise<void> {
    const { deps } = this;
    const status = tool_status_line(answer);
    if (status !== '') this.write(turn, (m) => ({ ...m, content: `${answer}\n\n*${status}*` }));
    const revision = await deps.attachments.find_revision_document(answer, turn.attachment, turn.history);
    const attachedDocument: AttachedDocument | null = revision
      ? { filename: revision.filename, text: revision.markdown, ...(revision.sourcePath ? { sourcePath: revision.sourcePath } : {}) }
      : null;
    const course = this.course(turn);
    const result = await deps.run_tool_calls(
      answer,
      course ? { course, topic: course.topic, attachedDocument } : { course: null, topic: '', attachedDocument },
    );
    let text = result.text;
    if (turn.target.kind === 'course' && result.revisions.length) {
      const { courseId, moduleNumber } = turn.target;
      let notes: string[] = [];
      deps.workspace.update((ws) => {
        const now_course = ws.courses.find((c) => c.id === courseId);
        if (!now_course) return ws;
        const applied = apply_revisions_to_course(now_course, moduleNumber, result.revisions);
        notes = applied.notes;
        return { ...ws, courses: ws.courses.map((c) => (c === now_course ? applied.course : c)) };
      });
      if (notes.length) text = `${text}\n\n${notes.map((n) => `_${n}_`).join(' ')}`.trim();
    }
    const made = result.attachments;
    this.write(turn, (m) => {
      const attachments = [...(m.attachments ?? []), ...made];
      const next: ChatMessage = { ...m, content: text };
      if (attachments.length) next.attachments = attachments;
      return next;
    });
  }
}
