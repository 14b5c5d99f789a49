import { useState } from 'react';
import { dismiss_notice, SERVICE_BANNER_NOTICE, use_dismissed_notices } from '../generation/notices';
import { EXTRAS_FALLBACK_TEXT, open_extras_guide, use_provider_settings } from '../generation/provider_settings';
import { can_generate, has_cloud_key, use_service_status } from '../generation/services';

export interface ServiceBannerProps {
  /** Signed in to the Tessellon cloud account. */
  signedIn: boolean;
  /** Opens the settings window on its model tab. */
  onOpenSettings: () => void;
}

interface Line {
  label: string;
  state: string;
  tag: string;
}

function running(up: boolean): string {
  return up ? 'connected' : 'not running';
}

/**
 * The main window's checklist of local services, until the learner dismisses it. It shows the
 * last probe of this window; the window probes when it opens.
 */
export function ServiceBanner({ signedIn, onOpenSettings }: ServiceBannerProps) {
  const { notices, loaded } = use_dismissed_notices();
  const { status, probed } = use_service_status();
  const settings = use_provider_settings();
  const [note, setNote] = useState('');

  if (!loaded || notices.includes(SERVICE_BANNER_NOTICE)) return null;

  const ready = can_generate(status, settings, signedIn);
  const body = !probed
    ? 'Checking Ollama, SearXNG, and ComfyUI in the background. You can keep using the app.'
    : ready
      ? 'Ollama, a cloud key, or Tessellon Cloud is ready. SearXNG and ComfyUI are optional attach-only extras.'
      : 'To write lessons, start Ollama on this machine, paste a cloud key, or sign in to Tessellon Cloud. SearXNG and ComfyUI are optional attach-only extras.';
  const cloud_key = signedIn ? 'Tessellon Cloud' : has_cloud_key(settings) ? 'saved' : 'none';
  const lines: Line[] = [
    { label: 'Ollama', state: running(status.ollama), tag: 'required unless you use a cloud key' },
    { label: 'Cloud key', state: cloud_key, tag: 'required unless Ollama is connected' },
    { label: 'SearXNG', state: running(status.searxng), tag: 'optional' },
    { label: 'ComfyUI', state: running(status.comfyui), tag: 'optional' },
  ];

  const attach_extras = async (): Promise<void> => {
    const opened = await open_extras_guide().catch(() => false);
    setNote(opened ? '' : EXTRAS_FALLBACK_TEXT);
  };

  return (
    <aside className="service-banner" aria-label="Service checklist">
      <h2 className="service-banner-title">Local services</h2>
      <p className="service-banner-body">{body}</p>
      {probed && (
        <ul className="service-banner-lines">
          {lines.map((line) => (
            <li key={line.label} className="service-banner-line">
              <span className="service-banner-label">{line.label}</span>{' '}
              <span className="service-banner-state">{line.state}</span>{' '}
              <span className="service-banner-tag">{line.tag}</span>
            </li>
          ))}
        </ul>
      )}
      <div className="service-banner-actions">
        <button type="button" onClick={onOpenSettings}>
          Open Settings → Primary Model
        </button>
        <button type="button" onClick={() => void attach_extras()}>
          How to attach extras
        </button>
        <button type="button" onClick={() => void dismiss_notice(SERVICE_BANNER_NOTICE).catch(() => {})}>
          Don't show this again
        </button>
        <span className="service-banner-hint">Settings → Primary Model can bring this back</span>
      </div>
      {note && (
        <p className="service-banner-note" role="note">
          {note}
        </p>
      )}
    </aside>
  );
}
