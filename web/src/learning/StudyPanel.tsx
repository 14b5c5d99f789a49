/**
 * "Your study": the progress of every course and the checkpoint questions due again, each
 * answerable on the spot. The host keeps the open tab and says which modules are being written.
 */
import { useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { due_label, due_reviews, key_of, summarise_reviews, type ReviewRecord } from '../model/review_records';
import { record_review_answer } from '../model/study_store';
import type { Course, QuizQuestion } from '../model/workspace';
import { course_health_note, MODULE_STATUS_LEGEND, MODULE_STATUSES, study_overview, type CourseHealth } from './study_health';
import { use_trap_focus } from './trap_focus';

export type StudyTab = 'progress' | 'review';

const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? '' : 's'}`;

export function ReviewCard({
  record,
  options,
  correctIndex,
  onOpen,
  onAnswered,
}: {
  record: ReviewRecord;
  options: readonly string[];
  correctIndex: number;
  onOpen(): void;
  onAnswered?(): void;
}) {
  const [picked, set_picked] = useState<number | null>(null);
  const link = (label: string) => (
    <button type="button" className="link-btn review-card-open" onClick={onOpen}>
      {label}
    </button>
  );
  if (options.length === 0 || correctIndex < 0) return <div className="review-card">{link('Open the module')}</div>;
  const answer = (index: number): void => {
    if (picked !== null) return;
    set_picked(index);
    onAnswered?.();
    void record_review_answer({
      courseId: record.courseId,
      moduleNumber: record.moduleNumber,
      questionIndex: record.questionIndex,
      correct: index === correctIndex,
    }).catch(() => {}); // the store keeps the answer in this window even when the file write fails
  };
  const mark = (index: number): string => {
    if (picked === null) return '';
    if (index === correctIndex) return ' is-correct';
    return index === picked ? ' is-wrong' : '';
  };
  return (
    <div className="review-card">
      <div className="review-card-options">
        {options.map((option, index) => (
          <button key={index} type="button" className={`app-btn review-card-option${mark(index)}`} disabled={picked !== null} onClick={() => answer(index)}>
            {option}
          </button>
        ))}
      </div>
      {picked !== null && (
        <p className="review-card-verdict" role="status">
          {picked === correctIndex ? 'Right — it will come back later.' : 'Not quite. Back tomorrow.'} {link('Reread the module')}
        </p>
      )}
    </div>
  );
}

function CourseRow({ health }: { health: CourseHealth }) {
  const note = course_health_note(health);
  const segments = MODULE_STATUSES.flatMap((status) => Array.from({ length: health.counts[status] }, () => status));
  return (
    <li className="study-course" data-course={health.courseId}>
      <div className="study-course-head">
        <span className="study-course-topic">{health.topic}</span>
        <span className="study-course-count">
          {health.counts.passed}/{health.total}
        </span>
      </div>
      <div className="study-course-bar" role="img" aria-label={note}>
        {segments.map((status, i) => (
          <span key={i} className={`study-segment is-${status}`} />
        ))}
      </div>
      <p className="study-course-note">{note}</p>
    </li>
  );
}

function ProgressTab({ courses, generating }: { courses: readonly Course[]; generating: ReadonlySet<string> }) {
  const overview = study_overview(courses, generating);
  const warning = [
    overview.stalled > 0 ? `${plural(overview.stalled, 'module')} stopped partway. ` : '',
    overview.abandoned > 0 ? `${plural(overview.abandoned, 'course')} untouched for weeks.` : '',
  ].join('');
  return (
    <div className="study-progress">
      <p className="study-headline">
        {`${overview.modulesPassed} of ${overview.modulesTotal} modules passed`}
        {overview.generating > 0 ? `, ${overview.generating} being written now` : ''}.
      </p>
      {warning && (
        <p className="study-warning is-warning" role="status">
          {warning.trim()}
        </p>
      )}
      {courses.length === 0 ? (
        <p className="study-empty">No courses yet.</p>
      ) : (
        <ol className="study-courses">
          {overview.courses.map((h) => (
            <CourseRow key={h.courseId} health={h} />
          ))}
        </ol>
      )}
      <ul className="study-legend">
        {MODULE_STATUSES.map((status) => (
          <li key={status}>
            <span className={`study-segment is-${status}`} aria-hidden="true" /> {MODULE_STATUS_LEGEND[status]}
          </li>
        ))}
      </ul>
    </div>
  );
}

interface ReviewRow {
  record: ReviewRecord;
  course: Course | undefined;
  title: string;
  question: QuizQuestion | undefined;
}

/** The course, module title and question a record points at, whatever is still there. */
export function review_row(record: ReviewRecord, courses: readonly Course[]): ReviewRow {
  const course = courses.find((c) => c.id === record.courseId);
  const title = course?.modules.find((m) => m.number === record.moduleNumber)?.title.trim() ?? '';
  const question = course?.plan?.modules.find((m) => m.moduleId === record.moduleNumber)?.checkpointQuiz[record.questionIndex];
  return { record, course, title, question };
}

function ReviewTab({
  courses,
  review,
  onOpenModule,
}: {
  courses: readonly Course[];
  review: readonly ReviewRecord[];
  onOpenModule(courseId: string, moduleNumber: number): void;
}) {
  const now = Date.now();
  const summary = summarise_reviews(review, now);
  // Answered rows stay with their verdict until the dialog closes.
  const [answered, set_answered] = useState<ReviewRecord[]>([]);
  const due = due_reviews(review, now);
  const rows = [...due, ...answered.filter((a) => !due.some((d) => key_of(d) === key_of(a)))].map((r) => review_row(r, courses));
  const keep = (record: ReviewRecord): void => set_answered((list) => (list.some((a) => key_of(a) === key_of(record)) ? list : [...list, record]));
  const headline =
    review.length === 0
      ? 'Nothing to review yet — checkpoint answers build this list.'
      : summary.due === 0
        ? 'Nothing due right now.'
        : `${plural(summary.due, 'question')} ready to revisit.`;
  return (
    <div className="study-review">
      <p className="study-headline">{headline}</p>
      {summary.due === 0 && summary.nextDueAt !== null && <p className="study-next">Next one comes back {due_label(summary.nextDueAt, now)}.</p>}
      {rows.length > 0 && (
        <ol className="study-review-list">
          {rows.map(({ record, course, title, question }) => (
            <li key={key_of(record)} className="study-review-row">
              <p className="study-review-question">{question?.question ?? 'A checkpoint question'}</p>
              <p className="study-review-misses">missed {record.misses}×</p>
              <p className="study-review-where">
                {course?.topic ?? ''} · Module {record.moduleNumber}
                {title ? `: ${title}` : ''}
              </p>
              <ReviewCard
                record={record}
                options={question?.options ?? []}
                correctIndex={question ? question.correctIndex : -1}
                onOpen={() => onOpenModule(record.courseId, record.moduleNumber)}
                onAnswered={() => keep(record)}
              />
            </li>
          ))}
        </ol>
      )}
      {review.length > 0 && (
        <p className="study-review-note">
          {summary.tracked} tracked, {summary.shaky} still shaky. Get one right and it comes back later; miss it and it comes back tomorrow.
        </p>
      )}
    </div>
  );
}

export interface StudyPanelProps {
  tab: StudyTab;
  onTabChange(tab: StudyTab): void;
  courses: readonly Course[];
  review: readonly ReviewRecord[];
  /** The modules being written now: course id, ":" and the module number. */
  generating: ReadonlySet<string>;
  onOpenModule(courseId: string, moduleNumber: number): void;
  onClose(): void;
}

export function StudyPanel({ tab, onTabChange, courses, review, generating, onOpenModule, onClose }: StudyPanelProps) {
  const box = useRef<HTMLDivElement | null>(null);
  use_trap_focus(box, true);
  const due = summarise_reviews(review, Date.now()).due;
  const tabs: Array<[StudyTab, string]> = [
    ['progress', 'Progress'],
    ['review', due > 0 ? `Review (${due})` : 'Review'],
  ];
  const open_module = (courseId: string, moduleNumber: number): void => {
    onOpenModule(courseId, moduleNumber);
    onClose();
  };
  return createPortal(
    <div className="main-dialog-backdrop settings-backdrop study-panel-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="confirm-dialog study-panel" role="dialog" aria-modal="true" aria-label="Your study" tabIndex={-1}>
        <div className="study-panel-head">
          <div role="tablist" aria-label="Study views" className="study-panel-tabs">
            {tabs.map(([id, label]) => (
              <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'study-tab is-active' : 'study-tab'} onClick={() => onTabChange(id)}>
                {label}
              </button>
            ))}
          </div>
          <button type="button" className="app-btn" onClick={onClose}>
            Close
          </button>
        </div>
        <div role="tabpanel" className="study-panel-body">
          {tab === 'progress' ? (
            <ProgressTab courses={courses} generating={generating} />
          ) : (
            <ReviewTab courses={courses} review={review} onOpenModule={open_module} />
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
