// The stage of a learning tab: a module's lesson and its chat, or a general chat, with the
// checkpoint, the lines about running and paused writing, the composer and the statistics
// line. It follows the end of a streaming answer until the learner scrolls away.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { icon_frame } from './icon_frame';
import type { ChatAttachment, ChatMessage, Course, CourseModule, GeneralChat } from '../model/workspace';
import { ChatFileCard } from '../export/views/ChatFileCard';
import type { BackgroundEntry } from '../generation/engine';
import { looks_cut_off } from '../generation/continuation';
import type { LlmStatsEvent } from '../generation/generation_calls';
import { use_visual_preferences, type WebResearch } from '../generation/provider_settings';
import { AiCautionNote } from './ai_caution';
import { AnswerSources } from './AnswerSources';
import { parse_manual_answer, type Manual } from '../library/manuals';
import { ManualAnswerView } from '../library/views/ManualAnswerView';
import { CheckpointQuiz, type MissedQuestion } from './CheckpointQuiz';
import { checkpoint_key, checkpoint_quiz, checkpoint_shown, record_graded_answers } from './checkpoint_actions';
import {
  composer_texts,
  FOLLOW_SLACK_PX,
  generation_state,
  INSTANT_SETTLE_MS,
  lesson_text,
  next_module_button,
  SMOOTH_SETTLE_MS,
  stats_notes,
  status_lines,
  type OpenTab,
  type ShownItem,
  type StatusLine,
  type ViewJob,
} from './conversation_state';
import { GradeCard, parse_grade_block } from './grade_card';
import LessonContent, { photoKeysIn } from './LessonContent';
import { plan_module } from '../model/plan_progress';
import { lesson_sources, module_terms } from '../text/study_block';
import { SourcesRail, StudyTermsPanel } from './study_panels';
import { LessonTools } from './LessonTools';
import { use_reading_prefs } from './reading_prefs';
import { VoiceButton } from './VoiceButton';
import { AttachControl, AttachmentRow } from './AttachmentControls';
import type { PendingAttachment } from './attachments';
import { use_study_store } from '../model/study_store';

export interface ConversationActions {
  /** The composer's Ask / Start topic with the trimmed text. */
  submit(text: string): void;
  /** Redraws a picture attached to a message with the learner's note; a failure throws its sentence. */
  redraw_attachment?(messageId: string, attachment: ChatAttachment, note: string): Promise<void>;
  generate_module_lesson(topic: string, moduleNumber: number, courseId: string, options: { tabId: string; rebuild?: boolean }): void;
  pause_course_writing(courseId: string): void;
  resume_course_writing(courseId: string): void;
  open_in_current_tab(courseId: string, moduleNumber: number): void;
  /** Activates an open tab and shows its view. */
  show_tab(tabId: string): void;
  /** The "Stop generating?" dialog, opened by the composer or by the local-busy line. */
  open_cancel_dialog(from?: 'local-busy'): void;
  proceed_with_cloud_model(): void;
  clear_cloud_offer(): void;
  set_web_research_mode(mode: 'auto' | 'always'): void;
  continue_answer(): void;
  pass_and_extend_module(): void;
  ask_about_missed_questions(missed: MissedQuestion[]): void;
  /** Inside the album item viewer only. */
  album_viewer_go_to_module?(courseId: string, moduleNumber: number): void;
  /** "Grade my work": grades the pending attachment. */
  grade_attachment?(): void;
  /** Offers to run the request on a cloud model while the local model is busy elsewhere. */
  offer_cloud?(action: 'ask' | 'grade'): void;
}

/** The composer's attached file, kept by the window. */
export interface ComposerAttachmentView {
  pending: PendingAttachment | null;
  reading: boolean;
  notice: string;
  attach(file: File | null): void;
  clear(): void;
}

export interface ConversationViewProps {
  shown: ShownItem;
  /** The reference manuals and the window's chosen one ("" for none). */
  manuals?: readonly Manual[];
  activeManualId?: string;
  onActiveManual?(id: string): void;
  composerText: string;
  onComposerText(text: string): void;
  /** The window's effective model; empty when none is chosen. */
  model: string;
  models: readonly string[];
  /** False until the model list first answers: the statistics line then names no model yet. */
  modelsListed?: boolean;
  jobs: readonly ViewJob[];
  /** Whether any running job uses a local model. */
  localJobRunning: boolean;
  background: readonly BackgroundEntry[];
  courses: readonly Course[];
  chats: readonly GeneralChat[];
  tabs: readonly OpenTab[];
  cloudOffer: 'ask' | 'grade' | null;
  /** The last statistics the local model reported. */
  stats: LlmStatsEvent | null;
  teacher: { name: string; photoDataUrl: string };
  theme: string;
  webResearch: WebResearch;
  /** Inside the album item viewer. */
  inAlbum?: boolean;
  /** The Learn New Topic page. */
  newTopicPage?: ReactNode;
  /** What the window shows above the conversation. */
  header?: ReactNode;
  actions: ConversationActions;
  /** A right-click on a message, with the message's whole text (the selection menu). */
  onMessageMenu?(event: ReactMouseEvent, content: string): void;
  attachment?: ComposerAttachmentView;
}

const LESSON_CAUTION =
  'This lesson was written by a model. It can be confidently wrong — check anything you will be assessed on against your course material.';

const NO_OMIT: ReadonlySet<string> = new Set();
const NO_MESSAGES: readonly ChatMessage[] = [];

const near_bottom = (el: HTMLElement): boolean => el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;

/**
 * Keeps the area at its bottom while following. The learner's own scrolling decides whether it
 * follows; the view's own scrolls are ignored until they settle.
 */
function MessageFiles({
  attachments,
  onRedraw,
}: {
  attachments: readonly ChatAttachment[] | undefined;
  onRedraw?: (attachment: ChatAttachment, note: string) => Promise<void>;
}) {
  if (!attachments?.length) return null;
  return (
    <div className="chat-files">
      {attachments.map((attachment) => (
        <ChatFileCard key={attachment.id} attachment={attachment} onRedraw={onRedraw && ((note) => onRedraw(attachment, note))} />
      ))}
    </div>
  );
}

function use_follow(
  area: RefObject<HTMLElement | null>,
  content: RefObject<HTMLElement | null>,
  shown_key: string,
  messages: readonly ChatMessage[],
  mode_key: string,
  starts_at_top: boolean,
) {
  const following = useRef(true);
  // Nothing streams on a page without a conversation, so nothing there is followed.
  const no_conversation = useRef(starts_at_top);
  no_conversation.current = starts_at_top;
  const programmatic = useRef(false);
  const settle = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [near, set_near] = useState(true);

  const scroll_to = useCallback(
    (top: number | 'bottom' | ((el: HTMLElement) => number), smooth: boolean) => {
      const el = area.current;
      if (!el) return;
      programmatic.current = true;
      clearTimeout(settle.current);
      const target = top === 'bottom' ? el.scrollHeight : typeof top === 'function' ? top(el) : top;
      if (smooth) el.scrollTo({ top: target, behavior: 'smooth' });
      else el.scrollTop = target;
      settle.current = setTimeout(
        () => {
          programmatic.current = false;
          const now_near = near_bottom(el);
          set_near(now_near);
          if (now_near && !no_conversation.current) following.current = true;
        },
        smooth ? SMOOTH_SETTLE_MS : INSTANT_SETTLE_MS,
      );
    },
    [area],
  );

  useEffect(() => () => clearTimeout(settle.current), []);

  // A conversation opens at its end and follows it; a page without one (Learn New Topic) opens at its top.
  useLayoutEffect(() => {
    following.current = !starts_at_top;
    scroll_to(starts_at_top ? 0 : 'bottom', false);
  }, [shown_key, starts_at_top, scroll_to]);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    if (following.current) scroll_to('bottom', false);
    else set_near(near_bottom(el));
  }, [messages, mode_key, area, scroll_to]);

  // The lesson is drawn after its text arrives (paced, with diagrams drawn later): keep up with its height.
  useEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (following.current) scroll_to('bottom', false);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [content, scroll_to]);

  return {
    near,
    on_scroll: () => {
      const el = area.current;
      if (!el || programmatic.current) return;
      const now_near = near_bottom(el);
      set_near(now_near);
      following.current = now_near && !no_conversation.current;
    },
    stop: () => {
      following.current = false;
    },
    follow: () => {
      following.current = true;
    },
    to_top: () => {
      following.current = false;
      scroll_to(0, true);
    },
    to_last_question: () => {
      const el = area.current;
      const blocks = el?.querySelectorAll<HTMLElement>('[data-chat-role="user"]');
      const last = blocks?.[blocks.length - 1];
      if (!el || !last) return;
      following.current = false;
      scroll_to(
        (area_el) =>
          last.getBoundingClientRect().top - area_el.getBoundingClientRect().top + area_el.scrollTop - (area_el.clientHeight - last.offsetHeight) / 2,
        true,
      );
    },
    to_bottom: () => {
      following.current = true;
      scroll_to('bottom', true);
    },
  };
}

function StatusLineView({
  line,
  composerBusy,
  actions,
  shown,
}: {
  line: StatusLine;
  composerBusy: boolean;
  actions: ConversationActions;
  shown: ShownItem;
}) {
  switch (line.kind) {
    case 'unfinished': {
      const course = shown.course!;
      const n = shown.moduleNumber!;
      return (
        <p className="lesson-status is-unfinished" role="status">
          This lesson stopped before it finished.{' '}
          <button
            type="button"
            className="lesson-status-link"
            disabled={composerBusy}
            onClick={() => actions.generate_module_lesson(course.topic, n, course.id, { tabId: shown.activeTabId, rebuild: true })}
          >
            Finish it
          </button>
        </p>
      );
    }
    case 'background':
      return (
        <p className="lesson-status is-background" role="status">
          {`Writing ${line.label} in the background.`}{' '}
          <button type="button" className="lesson-status-link" onClick={() => actions.pause_course_writing(line.courseId)}>
            Stop writing
          </button>
        </p>
      );
    case 'paused':
      return (
        <p className="lesson-status is-paused" role="status">
          {line.text}{' '}
          <button type="button" className="lesson-status-link" onClick={() => actions.resume_course_writing(line.courseId)}>
            Resume writing
          </button>
        </p>
      );
    case 'local-busy':
      return (
        <p className="lesson-status is-local-busy" role="status">
          Local AI is generating in{' '}
          {line.tabId ? (
            <button type="button" className="lesson-status-link" onClick={() => actions.show_tab(line.tabId!)}>
              {`"${line.name}"`}
            </button>
          ) : (
            `"${line.name}"`
          )}{' '}
          {line.tail}{' '}
          <button type="button" className="lesson-status-link" onClick={() => actions.open_cancel_dialog('local-busy')}>
            Cancel
          </button>
          {line.offerCloud && (
            <>
              {' '}
              This will generate with your connected cloud API key instead —{' '}
              <button type="button" className="lesson-status-link" onClick={() => actions.proceed_with_cloud_model()}>
                Proceed
              </button>{' '}
              or wait for the local model to finish.
            </>
          )}
        </p>
      );
  }
}

const research_icon = icon_frame(
  16,
  undefined,
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18" />
    <path d="M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18" />
  </>,
);

export function ConversationView(props: ConversationViewProps) {
  const { shown, composerText, model, models, jobs, localJobRunning, courses, chats, tabs, cloudOffer, actions, theme } = props;
  const { view, course, chat } = shown;
  const prefs = use_visual_preferences();
  const module_view = view === 'curriculum' && !!course && shown.moduleNumber !== null;
  const mod: CourseModule | null = (module_view && course!.modules.find((m) => m.number === shown.moduleNumber)) || null;
  const messages: readonly ChatMessage[] =
    (view === 'general' ? chat?.messages : module_view ? mod?.messages : undefined) ?? NO_MESSAGES;

  const state = generation_state(jobs, shown, model, models, localJobRunning);
  const lines = status_lines({ shown, state, jobs, background: props.background, courses, chats, tabs, cloudOffer });
  const composer = composer_texts(shown, state, model, composerText, props.teacher.name);
  const reading = use_reading_prefs();
  // Dictated texts arrive after the render that started them: they append to the box as it is now.
  const composer_text_now = useRef(composerText);
  composer_text_now.current = composerText;

  // The cloud offer lasts only while the local model is busy elsewhere.
  useEffect(() => {
    if (cloudOffer !== null && !state.localBusyElsewhere) actions.clear_cloud_offer();
  }, [cloudOffer, state.localBusyElsewhere, actions]);

  // ---- following ----
  const area = useRef<HTMLElement | null>(null);
  const log = useRef<HTMLDivElement | null>(null);
  const shown_key = [view, course?.id ?? '', shown.moduleNumber ?? '', chat?.id ?? '', shown.activeTabId].join('|');
  const follow = use_follow(area, log, shown_key, messages, `${view}|${state.generatingHere}`, view === 'new-topic');

  // ---- the lesson ----
  const lesson_index = module_view ? messages.findIndex((m) => m.role === 'assistant') : -1;
  const lesson = lesson_text(mod);
  const study = use_study_store();
  const entry = module_view ? plan_module(course, shown.moduleNumber!) : null;
  const terms = useMemo(() => (mod ? module_terms(lesson, mod.studyTerms) : []), [mod, lesson]);
  const omit = useMemo(() => {
    if (!module_view || !course) return NO_OMIT;
    const keys = new Set<string>();
    for (const m of course.modules) if (m.number < shown.moduleNumber!) photoKeysIn(lesson_text(m)).forEach((k) => keys.add(k));
    return keys.size ? keys : NO_OMIT;
  }, [module_view, course, shown.moduleNumber]);
  const sources = useMemo(() => (module_view && mod ? lesson_sources(lesson, mod.citations) : []), [module_view, mod, lesson]);
  const planned = entry ? { visualType: entry.visualType, visualSpec: entry.visualSpec } : null;

  const quiz_shown = module_view && checkpoint_shown(course, mod, state.generatingHere);
  const quiz = useMemo(() => (quiz_shown && mod ? checkpoint_quiz(course!, mod) : []), [quiz_shown, course, mod]);

  const last_assistant = [...messages].reverse().find((m) => m.role === 'assistant');
  const continue_offered =
    !state.composerBusy && !state.generatingHere && model !== '' && !!last_assistant && looks_cut_off(last_assistant.content);

  const side = view !== 'new-topic' && view !== 'missing' && (prefs.enableSideBySideVisualPanel || sources.length > 0);

  const submit = (event: FormEvent): void => {
    event.preventDefault();
    if (composer.submitDisabled) return;
    const text = composerText.trim();
    if (text === '') return;
    follow.follow();
    actions.submit(text);
  };

  let body: ReactNode;
  if (view === 'missing') {
    body = <p className="empty-state">This item was deleted or is no longer in your library.</p>;
  } else if (view === 'new-topic') {
    body = props.newTopicPage ?? null;
  } else if (module_view && !course!.plan && state.generatingHere && messages.length === 0) {
    body = <p className="empty-state">Planning 3 to 6 modules for this topic. Module 1 starts right after.</p>;
  } else if (messages.length === 0) {
    body = (
      <p className="empty-state">
        {view === 'general'
          ? 'Ask anything. These chats are stored apart from your courses.'
          : 'Choose Learn New Topic to start a course, then keep chatting inside each module like you would with a teacher.'}
      </p>
    );
  } else {
    body = (
      <>
        {messages.map((message, index) => {
          if (message.role === 'user') {
            return (
              <div key={message.id} className="chat-user" data-chat-role="user" onContextMenu={(e) => props.onMessageMenu?.(e, message.content)}>
                {message.content}
                <MessageFiles
                attachments={message.attachments}
                onRedraw={actions.redraw_attachment && ((attachment, note) => actions.redraw_attachment!(message.id, attachment, note))}
              />
              </div>
            );
          }
          const is_lesson = index === lesson_index;
          const streaming = state.generatingHere && index === messages.length - 1;
          const grade = streaming ? null : parse_grade_block(message.content);
          const manual = !streaming && message.manualContext ? parse_manual_answer(message.content) : null;
          return (
            <div key={message.id} className="chat-turn" onContextMenu={(e) => props.onMessageMenu?.(e, message.content)}>
              <LessonContent
                content={message.content}
                theme={theme}
                topic={module_view ? course!.topic : ''}
                streaming={streaming}
                className={is_lesson ? 'lesson-body' : 'chat-assistant'}
                data-chat-role="assistant"
                {...(is_lesson ? { studyTerms: terms, omitPictures: omit, plannedVisual: planned } : {})}
              />
              {!streaming && is_lesson && <AiCautionNote className="lesson-caution">{LESSON_CAUTION}</AiCautionNote>}
              <MessageFiles
                attachments={message.attachments}
                onRedraw={actions.redraw_attachment && ((attachment, note) => actions.redraw_attachment!(message.id, attachment, note))}
              />
              {grade && <GradeCard grade={grade} />}
              {!streaming && !is_lesson && (message.sources?.length || message.lookedUp) && (
                <AnswerSources sources={message.sources ?? []} lookedUp={message.lookedUp} />
              )}
              {manual && message.manualContext && (
                <ManualAnswerView
                  answer={manual}
                  manualId={message.manualContext.manualId}
                  pageNumber={message.manualContext.pageNumber}
                  manualTitle={message.manualContext.manualTitle}
                />
              )}
              {!streaming && message === last_assistant && continue_offered && (
                <button type="button" className="app-btn continue-thought" onClick={() => actions.continue_answer()}>
                  Continue Thought
                </button>
              )}
            </div>
          );
        })}
        {quiz_shown && (
          <CheckpointQuiz
            key={checkpoint_key(course!.id, shown.moduleNumber!, quiz)}
            quiz={quiz}
            disabled={state.generatingHere}
            onGraded={(answers) => void record_graded_answers(course!.id, shown.moduleNumber, answers).catch(() => {})}
            onCorrect={() => actions.pass_and_extend_module()}
            onIncorrect={(missed) => {
              if (missed.length) actions.ask_about_missed_questions(missed);
            }}
            onOpen={follow.stop}
          />
        )}
      </>
    );
  }

  const next = module_view ? next_module_button(course!, shown.moduleNumber!, state.composerBusy, model) : null;
  const go_next = (): void => {
    if (!next || !course) return;
    if (props.inAlbum && actions.album_viewer_go_to_module) actions.album_viewer_go_to_module(course.id, next.number);
    else if (next.preview) actions.open_in_current_tab(course.id, next.number);
    else actions.generate_module_lesson(course.topic, next.number, course.id, { tabId: shown.activeTabId });
  };
  const research_always = props.webResearch === 'always';
  const chat_or_module = view === 'general' || module_view;
  const photo = props.teacher.photoDataUrl && module_view ? props.teacher.photoDataUrl : '';
  const notes = state.generatingHere ? [] : stats_notes(props.stats);
  const attached = props.attachment;
  const attach_here = chat_or_module && !state.localBusyElsewhere;
  const cloud_instead = state.localBusyElsewhere && state.firstCloudModel !== null;
  const show_grade = chat_or_module && !!attached?.pending && (jobs.length === 0 || cloud_instead);

  return (
    <div className={side ? 'chat-frame has-visual-panel' : 'chat-frame'}>
      <div className="chat-frame-main">
        {props.header}
        <section
          className="lesson-scroll"
          aria-label="Conversation"
          ref={area}
          onScroll={follow.on_scroll}
          onPointerDown={follow.stop}
          onWheel={(e) => {
            if (e.deltaY < 0) follow.stop();
          }}
        >
          <div className="chat-log" ref={log}>
            {body}
          </div>
          {module_view && lesson.trim() !== '' && !state.generatingHere && (
            <LessonTools courseId={course!.id} moduleNumber={shown.moduleNumber!} lesson={lesson} annotations={study.annotations} />
          )}
        </section>
        {!follow.near && messages.length > 0 && (
          <div className="chat-jump" role="group" aria-label="Chat position">
            <button type="button" className="app-btn" onClick={follow.to_top}>
              Return to the very top
            </button>
            {messages.some((m) => m.role === 'user') && (
              <button type="button" className="app-btn" onClick={follow.to_last_question}>
                Return to last chat
              </button>
            )}
            <button type="button" className="app-btn" onClick={follow.to_bottom}>
              Return to Bottom
            </button>
          </div>
        )}
        {lines.length > 0 && (
          <div className="lesson-status-lines">
            {lines.map((line) => (
              <StatusLineView key={line.kind} line={line} composerBusy={state.composerBusy} actions={actions} shown={shown} />
            ))}
          </div>
        )}
        {(props.manuals?.length ?? 0) > 0 && (module_view || view === 'general') && (
          <div className="composer-manual">
            <label htmlFor="active-manual-select">Reference manual</label>
            <select
              id="active-manual-select"
              className="app-input"
              value={props.activeManualId ?? ''}
              onChange={(e) => props.onActiveManual?.(e.target.value)}
            >
              <option value="">None</option>
              {props.manuals!.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.title}
                </option>
              ))}
            </select>
            {props.activeManualId && <p className="composer-manual-note">Questions will be answered from this manual, with the page and reasoning shown.</p>}
          </div>
        )}
        {attached && (attach_here || attached.pending || attached.notice) && (
          <AttachmentRow pending={attached.pending} reading={attached.reading} notice={attached.notice} onRemove={attached.clear} />
        )}
        <form className="app-form" onSubmit={submit}>
          <div className="composer-row">
            {attached && <AttachControl showButton={attach_here} reading={attached.reading} onFile={attached.attach} />}
            {chat_or_module && (
              <button
                type="button"
                className={research_always ? 'icon-action composer-research is-active' : 'icon-action composer-research'}
                aria-pressed={research_always}
                aria-label={research_always ? 'Web research: always' : 'Web research: auto'}
                title={
                  research_always
                    ? 'Researching online before every answer and lesson — click for Auto (only when a question needs it)'
                    : 'Auto: online research when a question needs it — click to research before every answer'
                }
                onClick={() => actions.set_web_research_mode(research_always ? 'auto' : 'always')}
              >
                {research_icon}
              </button>
            )}
            <input
              className="app-input composer-input"
              type="text"
              aria-label={composer.name}
              placeholder={composer.placeholder}
              value={composerText}
              disabled={composer.fieldDisabled}
              onChange={(e) => props.onComposerText(e.target.value)}
            />
            <VoiceButton
              modelId={reading.whisperModel}
              microphoneId={reading.microphoneId}
              disabled={composer.fieldDisabled}
              onUpdate={(change) => {
                composer_text_now.current = change(composer_text_now.current);
                props.onComposerText(composer_text_now.current);
              }}
            />
            <button type="submit" className="app-btn-primary composer-submit" disabled={composer.submitDisabled}>
              {photo && <img className="composer-tutor-photo" src={photo} alt="" />}
              {composer.submitLabel}
            </button>
            {show_grade && (
              <button
                type="button"
                className="app-btn composer-grade"
                disabled={state.composerBusy || model === ''}
                onClick={() => (cloud_instead ? actions.offer_cloud?.('grade') : actions.grade_attachment?.())}
              >
                Grade my work
              </button>
            )}
            {jobs.length > 0 && (
              <button type="button" className="app-btn composer-cancel" onClick={() => actions.open_cancel_dialog()}>
                Cancel
              </button>
            )}
            {next && (
              <button type="button" className="app-btn composer-next" disabled={next.disabled} onClick={go_next}>
                {next.label}
              </button>
            )}
          </div>
        </form>
        <p className="gen-stats" role="status">
          <span>{model || (props.modelsListed === false ? '' : 'No model')}</span>
          {state.generatingHere && <span> · generating…</span>}
          {notes.map((note) => (
            <span key={note.text} title={note.title}>
              {` · ${note.text}`}
            </span>
          ))}
        </p>
      </div>
      {side && view === 'curriculum' && prefs.enableSideBySideVisualPanel && messages.length > 0 && (
        <StudyTermsPanel streaming={state.generatingHere} studyTerms={terms} topic={course?.topic ?? ''} />
      )}
      {side && module_view && <SourcesRail sources={sources} />}
    </div>
  );
}
