/** The settings window's building blocks: a labelled row, a switch and the service pills. */
import { useState, type ReactNode, type RefObject } from 'react';
import { EXTRAS_FALLBACK_TEXT, open_extras_guide } from '../generation/provider_settings';
import { use_service_status } from '../generation/services';
import { SERVICE_PORTS } from './ExpressStep';

export function SettingRow({ label, help, children }: { label?: ReactNode; help?: ReactNode; children: ReactNode }) {
  return (
    <div className="settings-row">
      {label !== undefined && <div className="settings-row-label">{label}</div>}
      <div className="settings-row-control">{children}</div>
      {help !== undefined && <p className="settings-help">{help}</p>}
    </div>
  );
}

/** A placeholder for a row another part of the app fills in. */
export function SettingSlot({ label, help, slot }: { label: string; help?: string; slot: string }) {
  return (
    <SettingRow label={label} help={help}>
      <div className="settings-slot" data-settings-slot={slot} />
    </SettingRow>
  );
}

export function SettingSwitch(props: { label: string; description?: string; checked: boolean; onChange: (value: boolean) => void }) {
  return (
    <label className="settings-switch">
      <input type="checkbox" role="switch" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      <span className="settings-switch-text">
        <span className="settings-switch-label">{props.label}</span>
        {props.description && <span className="settings-switch-description">{props.description}</span>}
      </span>
    </label>
  );
}

/** The four local services, each "Connected" or "Unavailable", with the extras guide beside a missing one. */
export function ServicePills() {
  const { status } = use_service_status();
  const [fallback, setFallback] = useState(false);
  const attach = async (): Promise<void> => setFallback(!(await open_extras_guide().catch(() => false)));
  return (
    <>
      <ul className="settings-pills" aria-label="Local services">
        {SERVICE_PORTS.map(([id, label]) => (
          <li key={id} className={status[id] ? 'settings-pill is-up' : 'settings-pill'}>
            <span className="settings-pill-label">{label}</span> <span className="settings-pill-state">{status[id] ? 'Connected' : 'Unavailable'}</span>
            {!status[id] && (
              <button type="button" className="app-btn-link" onClick={() => void attach()}>
                How to attach extras
              </button>
            )}
          </li>
        ))}
      </ul>
      {fallback && <p className="settings-note">{EXTRAS_FALLBACK_TEXT}</p>}
    </>
  );
}

/** The note a saving control shows once its save has gone through. */
export function SavedNote({ note }: { note: string }) {
  if (!note) return null;
  return (
    <p className="settings-saved" role="status">
      {note}
    </p>
  );
}

/** A hidden file input opened by a button of its own; it is emptied after every choice. */
export function HiddenFileInput({ input, accept, onFile }: { input: RefObject<HTMLInputElement | null>; accept: string; onFile: (file: File) => void }) {
  return (
    <input
      ref={input}
      type="file"
      accept={accept}
      hidden
      onChange={(e) => {
        const file = e.target.files?.[0];
        e.target.value = '';
        if (file) onFile(file);
      }}
    />
  );
}
