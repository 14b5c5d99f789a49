// The export menu of a course: the student files, flashcards and calendar, then the plain
// fallbacks; every format saved or shared. A dropdown in the course view, a panel in the dialog.

import { useEffect, useMemo, useRef, useState } from 'react';
import type { Course } from '../../model/workspace';
import { MARKDOWN_HELP_LABEL, MARKDOWN_HELP_TEXT } from '../course_copies';
import { share_capabilities, share_note } from '../delivery';
import {
  JSON_FORMAT,
  MARKDOWN_FORMAT,
  STUDENT_FILES,
  busy_label,
  delivery_toast,
  failure_toast,
  type ExportFormat,
  type ExportIcon,
  type ExportMode,
} from '../export_menu';
import { use_toast } from './use_toast';

const ICON_TEXT: Record<ExportIcon, string> = { word: 'W', excel: 'X', pptx: 'P', pdf: 'PDF', cards: 'A|B', calendar: '31', text: 'MD', data: '{}' };

function FormatRow({ format, disabled, onRun }: { format: ExportFormat; disabled: boolean; onRun(mode: 'save' | 'share'): void }) {
  return (
    <div className="export-row" role="group" aria-label={format.title} data-format={format.id}>
      <span className={`export-icon is-${format.icon}`} aria-hidden="true">
        {ICON_TEXT[format.icon]}
      </span>
      <span className="export-row-text">
        <span className="export-row-title">{format.title}</span>
        <span className="export-row-note">{format.note}</span>
      </span>
      <span className="export-row-actions">
        <button type="button" role="menuitem" className="app-btn" disabled={disabled} onClick={() => onRun('save')}>
          Save As...
        </button>
        <button type="button" role="menuitem" className="app-btn" disabled={disabled} onClick={() => onRun('share')}>
          Share / Email...
        </button>
      </span>
    </div>
  );
}

export function ExportMenu({ course, variant = 'dropdown' }: { course: Course; variant?: 'dropdown' | 'panel' }) {
  const [open, set_open] = useState(false);
  const [help, set_help] = useState(false);
  const [busy, set_busy] = useState<string | null>(null);
  const [toast, show_toast] = use_toast();
  const running = useRef(false);
  const root = useRef<HTMLDivElement | null>(null);
  const note = useMemo(() => share_note(share_capabilities()), []);
  const dropdown = variant === 'dropdown';

  useEffect(() => {
    if (!dropdown || !open) return;
    const outside = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) set_open(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') set_open(false);
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [dropdown, open]);

  const run = async (label: string, mode: ExportMode, action: () => Promise<string | null>) => {
    if (running.current) return;
    running.current = true;
    set_open(false);
    set_help(false);
    set_busy(busy_label(label, mode));
    try {
      const message = await action();
      if (message) show_toast(message);
    } catch (error) {
      const message = failure_toast(error);
      if (message) show_toast(message);
    } finally {
      running.current = false;
      set_busy(null);
    }
  };
  const run_format = (format: ExportFormat) => (mode: 'save' | 'share') =>
    run(format.label, mode, async () => {
      const delivery = await format.run(course, mode);
      return delivery ? delivery_toast(format.id, delivery) : null;
    });
  const print = () =>
    run('print dialog', 'print', async () => {
      window.print();
      return null;
    });

  const disabled = busy !== null;
  const panel = (
    <div className={`export-menu-panel${dropdown ? ' is-dropdown' : ''}`} role="menu" aria-label="Export course">
      <h3 className="export-group-title">Student files</h3>
      {STUDENT_FILES.map((f) => (
        <FormatRow key={f.id} format={f} disabled={disabled} onRun={run_format(f)} />
      ))}
      <h3 className="export-group-title">Fallbacks</h3>
      <FormatRow format={MARKDOWN_FORMAT} disabled={disabled} onRun={run_format(MARKDOWN_FORMAT)} />
      <button type="button" className="export-help-toggle" aria-expanded={help} onClick={() => set_help(!help)}>
        {MARKDOWN_HELP_LABEL}
      </button>
      {help && <p className="export-help-text">{MARKDOWN_HELP_TEXT}</p>}
      <FormatRow format={JSON_FORMAT} disabled={disabled} onRun={run_format(JSON_FORMAT)} />
      <button type="button" role="menuitem" className="export-row export-print" disabled={disabled} onClick={print}>
        <span className="export-icon is-print" aria-hidden="true">
          ⎙
        </span>
        <span className="export-row-text">
          <span className="export-row-title">Print / PDF</span>
          <span className="export-row-note">browser print dialog</span>
        </span>
      </button>
      {note && <p className="export-share-note">{note}</p>}
    </div>
  );

  return (
    <div ref={root} className={`export-menu is-${variant}`}>
      {dropdown && (
        <button
          type="button"
          className="app-btn export-trigger"
          aria-haspopup="menu"
          aria-expanded={open}
          disabled={disabled}
          onClick={() => set_open(!open)}
        >
          {busy ? (
            <>
              <span className="export-spinner" aria-hidden="true" />
              {busy}
            </>
          ) : (
            <>
              <span className="export-download-icon" aria-hidden="true">
                ⤓
              </span>
              Export
            </>
          )}
        </button>
      )}
      {!dropdown && busy && (
        <p className="export-busy" role="status">
          <span className="export-spinner" aria-hidden="true" />
          {busy}
        </p>
      )}
      {(!dropdown || (open && !busy)) && panel}
      {toast && (
        <p className="export-toast" role="status" aria-live="polite">
          {toast}
        </p>
      )}
    </div>
  );
}
