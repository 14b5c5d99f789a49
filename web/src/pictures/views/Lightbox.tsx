// The lightbox: any picture of the page shown large over the window, opened by the window
// event that `open_lightbox` dispatches, with the image editor one click away.

import { useEffect, useRef, useState } from 'react';
import { use_provider_settings } from '../../generation/provider_settings';
import { use_trap_focus } from '../../learning/trap_focus';
import { LIGHTBOX_EVENT } from '../lightbox';
import { ImageEditor } from './ImageEditor';

interface Shown {
  src: string;
  alt: string;
}

export function Lightbox() {
  const [shown, set_shown] = useState<Shown | null>(null);
  const [editing, set_editing] = useState(false);
  const settings = use_provider_settings();
  const container = useRef<HTMLDivElement | null>(null);
  use_trap_focus(container, shown !== null && !editing);

  useEffect(() => {
    const on_request = (event: Event) => {
      const detail = (event as CustomEvent<Partial<Shown> | null>).detail;
      if (!detail || typeof detail.src !== 'string' || detail.src === '') return;
      set_shown({ src: detail.src, alt: typeof detail.alt === 'string' ? detail.alt : '' });
      set_editing(false);
    };
    window.addEventListener(LIGHTBOX_EVENT, on_request);
    return () => window.removeEventListener(LIGHTBOX_EVENT, on_request);
  }, []);

  useEffect(() => {
    if (!shown) return;
    const on_key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        set_shown(null);
        set_editing(false);
      }
    };
    window.addEventListener('keydown', on_key);
    container.current?.focus();
    return () => window.removeEventListener('keydown', on_key);
  }, [shown]);

  if (!shown) return null;
  const close = () => {
    set_shown(null);
    set_editing(false);
  };

  return (
    <>
      <div
        ref={container}
        className="lightbox"
        role="dialog"
        aria-modal="true"
        aria-label={shown.alt || 'Image'}
        tabIndex={-1}
        onClick={(event) => {
          if (event.target === event.currentTarget) close();
        }}
      >
        <div className="lightbox-bar">
          <button type="button" onClick={() => set_editing(true)}>
            Edit
          </button>
          <button type="button" onClick={close}>
            Close
          </button>
        </div>
        <img className="lightbox-image" src={shown.src} alt={shown.alt} />
        <p className="lightbox-hint">Click outside the picture or press Esc to close</p>
      </div>
      {editing && (
        <ImageEditor
          src={shown.src}
          model={settings.defaultModel}
          onClose={() => set_editing(false)}
          onResult={(dataUrl) => set_shown((now) => (now ? { ...now, src: dataUrl } : now))}
        />
      )}
    </>
  );
}
