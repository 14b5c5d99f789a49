// The image editor, opened from the lightbox: marks things up on a picture with a vision model,
// or has the local ComfyUI server redraw, fill in or enlarge it.

import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { in_desktop_shell, invoke } from '../../host';
import { ask_vision_model } from '../../generation/generation_calls';
import { current_service_state, probe_services, use_service_status } from '../../generation/services';
import { use_trap_focus } from '../../learning/trap_focus';
import { canReadImages } from '../capabilities';
import { drawMarks, markStyleFromRequest, parseRegions, pictureAsData, regionPrompt, REGION_SYSTEM } from '../image_marks';

export type EditorMode = 'annotate' | 'edit' | 'inpaint' | 'upscale';

export const EDITOR_MODES: ReadonlyArray<readonly [EditorMode, string]> = [
  ['annotate', 'Mark up'],
  ['edit', 'Redraw'],
  ['inpaint', 'Fill in'],
  ['upscale', 'Enlarge'],
];

export const NOTHING_CAN_EDIT =
  'Nothing can edit this image right now. Marking up needs a model that can see; redrawing and enlarging need ComfyUI attached on port 8188.';
const NOT_FOUND =
  'The model could not find that in this image, so nothing was drawn. Try naming it differently, or describing where it is.';

export interface ImageEditorProps {
  src: string;
  model: string;
  onClose: () => void;
  onResult: (dataUrl: string) => void;
}

/** The modes the editor offers: mark-up with a model that can see, the rest with ComfyUI. */
export function available_modes(model: string, comfy: boolean): EditorMode[] {
  const modes: EditorMode[] = [];
  if (canReadImages(model)) modes.push('annotate');
  if (comfy) modes.push('edit', 'inpaint', 'upscale');
  return modes;
}

const failure_text = (failure: unknown): string =>
  typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : 'That did not work.';

/** A white disc on the mask at the pointer, mapped from screen to canvas pixels. */
export function paint_mask(canvas: HTMLCanvasElement, client_x: number, client_y: number): void {
  const box = canvas.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return;
  const x = ((client_x - box.left) * canvas.width) / box.width;
  const y = ((client_y - box.top) * canvas.height) / box.height;
  const context = canvas.getContext('2d');
  if (!context) return;
  context.fillStyle = '#ffffff';
  context.beginPath();
  context.arc(x, y, Math.max(8, canvas.width * 0.03), 0, Math.PI * 2);
  context.fill();
}

export function ImageEditor({ src, model, onClose, onResult }: ImageEditorProps) {
  const services = use_service_status();
  const comfy = in_desktop_shell() && services.status.comfyui;
  // ComfyUI may have come up since the last probe: ask again before refusing what needs it.
  useEffect(() => {
    if (in_desktop_shell() && !current_service_state().status.comfyui) void probe_services();
  }, []);
  const modes = available_modes(model, comfy);
  const [mode, set_mode] = useState<EditorMode>('annotate');
  const [request, set_request] = useState('');
  const [strength, set_strength] = useState(0.55);
  const [factor, set_factor] = useState(2);
  const [busy, set_busy] = useState(false);
  const [success, set_success] = useState('');
  const [error, set_error] = useState('');
  const [result, set_result] = useState('');
  const [description, set_description] = useState('');
  const dialog = useRef<HTMLDivElement | null>(null);
  const mask = useRef<HTMLCanvasElement | null>(null);
  const painting = useRef(false);
  const described = useRef(0);
  use_trap_focus(dialog, true);

  const current = modes.includes(mode) ? mode : modes[0];
  useEffect(() => {
    if (current && current !== mode) set_mode(current);
  }, [current, mode]);

  // Escape closes the editor here; the lightbox closes on the same key, so both go.
  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', on_key);
    return () => window.removeEventListener('keydown', on_key);
  }, [onClose]);

  useEffect(() => {
    const ticket = ++described.current;
    if (!current || current === 'annotate' || !in_desktop_shell()) {
      set_description('');
      return;
    }
    invoke<string>('describe_image_edit', { mode: current, strength, factor }).then(
      (sentence) => {
        if (ticket === described.current) set_description(typeof sentence === 'string' ? sentence : '');
      },
      () => {
        if (ticket === described.current) set_description('');
      },
    );
  }, [current, strength, factor]);

  const reset_mask = useCallback(() => {
    const canvas = mask.current;
    if (!canvas) return;
    const fill = (w: number, h: number) => {
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext('2d');
      if (!context) return;
      context.fillStyle = '#000000';
      context.fillRect(0, 0, w, h);
    };
    const image = new Image();
    image.onload = () => fill(image.naturalWidth || 512, image.naturalHeight || 512);
    image.onerror = () => fill(512, 512);
    image.src = src;
  }, [src]);

  useEffect(() => {
    if (current === 'inpaint') reset_mask();
  }, [current, reset_mask]);

  const needs_request = current === 'annotate' || current === 'edit' || current === 'inpaint';
  const shown = result || src;

  const run = async () => {
    if (!current || busy) return;
    set_busy(true);
    set_error('');
    set_success('');
    set_result('');
    try {
      if (current === 'annotate') {
        const style = markStyleFromRequest(request);
        const image = await pictureAsData(src);
        const answer = await ask_vision_model(model, regionPrompt(request), REGION_SYSTEM, image);
        if (!answer.ok) {
          set_error(answer.message);
          return;
        }
        const regions = parseRegions(answer.text);
        if (regions.length === 0) {
          set_error(NOT_FOUND);
          return;
        }
        set_result(await drawMarks(image, regions, style));
        set_success(`Marked ${regions.length === 1 ? 'one thing' : `${regions.length} things`}.`);
        return;
      }
      let mask_url: string | null = null;
      if (current === 'inpaint') {
        if (!mask.current) {
          set_error('Paint over the part you want changed first.');
          return;
        }
        mask_url = mask.current.toDataURL('image/png');
      }
      const reply = await invoke<{ dataUrl: string }>('edit_image', {
        mode: current,
        prompt: request,
        imageUrl: src,
        maskUrl: mask_url,
        strength,
        factor,
      });
      set_result(reply.dataUrl);
      set_success('Done.');
    } catch (failure) {
      set_error(failure_text(failure));
    } finally {
      set_busy(false);
    }
  };

  const on_pointer = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    if (!painting.current || !mask.current) return;
    paint_mask(mask.current, event.clientX, event.clientY);
  };

  return (
    <div className="image-editor-backdrop">
      <div ref={dialog} className="image-editor" role="dialog" aria-modal="true" aria-label="Edit image" tabIndex={-1}>
        <header className="image-editor-header">
          <h2>Image</h2>
          <button type="button" className="app-btn" onClick={onClose}>
            Close
          </button>
        </header>
        {modes.length === 0 ? (
          <p className="image-editor-warning" role="alert">
            {NOTHING_CAN_EDIT}
          </p>
        ) : (
          <>
            <div className="image-editor-tabs" role="tablist" aria-label="What to do">
              {EDITOR_MODES.filter(([id]) => modes.includes(id)).map(([id, label]) => (
                <button key={id} type="button" role="tab" aria-selected={current === id} onClick={() => set_mode(id)}>
                  {label}
                </button>
              ))}
            </div>
            <div className="image-editor-picture">
              <img src={shown} alt="" />
              {current === 'inpaint' && (
                <canvas
                  ref={mask}
                  className="image-editor-mask"
                  onPointerDown={(event) => {
                    painting.current = true;
                    event.currentTarget.setPointerCapture?.(event.pointerId);
                    on_pointer(event);
                  }}
                  onPointerMove={on_pointer}
                  onPointerUp={() => {
                    painting.current = false;
                  }}
                />
              )}
            </div>
            <div className="image-editor-controls">
              {needs_request && (
                <input
                  type="text"
                  className="app-input image-editor-request"
                  placeholder={current === 'annotate' ? 'Circle the loose bolt in red' : 'What it should look like'}
                  value={request}
                  onChange={(e) => set_request(e.target.value)}
                />
              )}
              {current === 'edit' && (
                <label>
                  How much to change
                  <input type="range" min={0.05} max={0.95} step={0.05} value={strength} onChange={(e) => set_strength(Number(e.target.value))} />
                  <span>{Math.round(strength * 100)}%</span>
                </label>
              )}
              {current === 'upscale' && (
                <label>
                  Size
                  <input type="range" min={1.5} max={4} step={0.5} value={factor} onChange={(e) => set_factor(Number(e.target.value))} />
                  <span>{factor.toFixed(1)}×</span>
                </label>
              )}
              {current === 'inpaint' && (
                <>
                  <p className="image-editor-help">Paint over what should change.</p>
                  <button type="button" className="app-btn" onClick={reset_mask}>
                    Clear mask
                  </button>
                </>
              )}
              {current === 'annotate' && (
                <p className="image-editor-help">
                  The model is asked where the thing is; the mark is drawn by the app. If it cannot find it, nothing is drawn rather than
                  something being guessed.
                </p>
              )}
              {description && <p className="image-editor-description">{description}</p>}
            </div>
            <div className="image-editor-actions">
              <button type="button" className="app-btn app-btn-primary image-editor-run" disabled={busy || (needs_request && request.trim() === '')} onClick={() => void run()}>
                {busy ? 'Working…' : EDITOR_MODES.find(([id]) => id === current)?.[1]}
              </button>
              {result && (
                <>
                  <button
                    type="button"
                    className="app-btn"
                    onClick={() => {
                      onResult(result);
                      onClose();
                    }}
                  >
                    Keep this
                  </button>
                  <button
                    type="button"
                    className="app-btn"
                    onClick={() => {
                      set_result('');
                      set_success('');
                    }}
                  >
                    Back to the original
                  </button>
                </>
              )}
            </div>
            {success && <p className="image-editor-success">{success}</p>}
            {error && (
              <p className="image-editor-error" role="alert">
                {error}
              </p>
            )}
          </>
        )}
      </div>
    </div>
  );
}
