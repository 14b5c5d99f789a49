/** The Reference Manuals tab: add a PDF manual, see the manuals already imported, delete one. */
import { useEffect, useRef, useState } from 'react';
import { deleteManual, importManualFromFile, listManuals, type ImportProgress, type Manual } from '../library/manuals';
import { HiddenFileInput, SettingRow } from './settings_rows';

export function ManualsTab({ onChanged }: { onChanged?: () => void }) {
  const [manuals, setManuals] = useState<Manual[]>([]);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [status, setStatus] = useState('');
  const input = useRef<HTMLInputElement | null>(null);
  const shown = useRef(true);

  const reload = async (): Promise<void> => {
    const list = await listManuals();
    if (shown.current) setManuals(list);
  };

  useEffect(() => {
    shown.current = true;
    void reload();
    return () => {
      shown.current = false;
    };
  }, []);

  const add = async (file: File): Promise<void> => {
    setBusy(true);
    setStatus('');
    setProgress(null);
    const result = await importManualFromFile(file, (p) => shown.current && setProgress(p));
    if (!shown.current) return;
    setBusy(false);
    setProgress(null);
    if (result.ok) {
      setStatus(`Added "${file.name}" (${result.pageCount} pages).`);
      await reload();
      onChanged?.();
    } else {
      setStatus(result.message);
    }
  };

  const remove = async (manual: Manual): Promise<void> => {
    if (await deleteManual(manual.id)) {
      await reload();
      onChanged?.();
    } else if (shown.current) {
      setStatus(`Could not delete "${manual.title}".`);
    }
  };

  const caption = !busy ? 'Upload a manual (PDF)' : progress ? `Reading page ${progress.page} of ${progress.total}…` : 'Reading manual…';

  return (
    <div className="settings-stack">
      <SettingRow
        label="Reference manuals"
        help="Upload a manual (PDF) you already have — an engine manual, an appliance guide, anything with diagrams. Ask a question in chat and the AI can point to the real page, with its reasoning, instead of guessing."
      >
        <button type="button" className="app-btn" disabled={busy} data-testid="manual-upload" onClick={() => input.current?.click()}>
          {caption}
        </button>
        <HiddenFileInput input={input} accept=".pdf" onFile={(file) => void add(file)} />
        {status && (
          <p className="settings-note" role="status" data-testid="manual-status">
            {status}
          </p>
        )}
      </SettingRow>
      <SettingRow label="Your manuals">
        {manuals.length === 0 ? (
          <p className="settings-note">No manuals uploaded yet.</p>
        ) : (
          <ul className="manual-list">
            {manuals.map((m) => (
              <li key={m.id} className="manual-list-item">
                <div className="manual-list-text">
                  <p className="manual-list-title">{m.title}</p>
                  <p className="manual-list-pages">{m.pageCount} pages</p>
                </div>
                <button type="button" className="app-btn-link" onClick={() => void remove(m)}>
                  Delete
                </button>
              </li>
            ))}
          </ul>
        )}
      </SettingRow>
    </div>
  );
}
