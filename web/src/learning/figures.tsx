// The two block kinds whose markup the model wrote itself: an SVG figure, cleaned,
// fitted and recoloured for the theme's figure paper (or replaced by its labels), and
// an HTML example shown in a frame that runs no scripts.

import { useEffect, useMemo, useRef, useState } from 'react';
import { clean_model_svg, recolour_svg_for_dark_paper } from '../pictures/svg_figure';
import { use_lazy_visibility } from './lazy_drawing';
import { fit_view_box_to_text, svg_layout_issues, svg_text_labels } from './svg_layout';

export interface FigureColours {
  ink: 'dark' | 'light';
  paper: string;
  text: string;
}

export function read_figure_colours(): FigureColours {
  const style = getComputedStyle(document.documentElement);
  return {
    ink: style.getPropertyValue('--figure-ink').trim() === 'dark' ? 'dark' : 'light',
    paper: style.getPropertyValue('--figure-paper').trim() || '#ffffff',
    text: style.getPropertyValue('--app-body').trim() || '#111111',
  };
}

const same = (a: FigureColours, b: FigureColours) => a.ink === b.ink && a.paper === b.paper && a.text === b.text;

export function use_figure_colours(theme: string): FigureColours {
  const [colours, setColours] = useState(read_figure_colours);
  const reread = () => {
    const next = read_figure_colours();
    setColours((previous) => (same(previous, next) ? previous : next));
  };
  // A new theme's properties are in force from the next frame on.
  useEffect(() => {
    const frame = requestAnimationFrame(reread);
    return () => cancelAnimationFrame(frame);
  }, [theme]);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    query.addEventListener('change', reread);
    return () => query.removeEventListener('change', reread);
  }, []);
  return colours;
}

function LabelFallback({ note, labels, source }: { note: string; labels: string[]; source: string }) {
  return (
    <figure className="lesson-diagram is-fallback">
      <p className="lesson-diagram-note">{note}</p>
      {labels.length ? (
        <ul className="lesson-diagram-steps">
          {labels.map((label, i) => (
            <li key={i}>
              <span className="lesson-diagram-node">{label}</span>
            </li>
          ))}
        </ul>
      ) : (
        <pre className="lesson-code">{source}</pre>
      )}
    </figure>
  );
}

export function SvgFigure({ source, theme }: { source: string; theme: string }) {
  const colours = use_figure_colours(theme);
  const fitted = useMemo(() => {
    const cleaned = clean_model_svg(source);
    return cleaned === null ? null : fit_view_box_to_text(cleaned);
  }, [source]);
  const issues = useMemo(() => (fitted === null ? [] : svg_layout_issues(fitted)), [fitted]);
  const shown = useMemo(
    () => (fitted !== null && colours.ink === 'dark' ? recolour_svg_for_dark_paper(fitted, colours.paper) : fitted),
    [fitted, colours.ink, colours.paper],
  );
  if (fitted === null) {
    return <LabelFallback note="This picture could not be drawn. What it shows:" labels={svg_text_labels(source)} source={source} />;
  }
  if (issues.length) {
    return <LabelFallback note="This picture did not lay out correctly. What it shows:" labels={svg_text_labels(fitted)} source={source} />;
  }
  return (
    <figure className="lesson-diagram lesson-figure">
      <div className="lesson-svg-wrap" dangerouslySetInnerHTML={{ __html: shown ?? '' }} />
    </figure>
  );
}

const runsScript = (value: string) => value.replace(/[\u0000-\u0020]/g, '').toLowerCase().includes('javascript:');

export function clean_sandbox_html(html: string): string {
  const doc = new DOMParser().parseFromString(html ?? '', 'text/html');
  // A base element would send the example's relative addresses to a host of its choosing.
  doc.querySelectorAll('script, iframe, object, embed, link, meta, base').forEach((el) => el.remove());
  for (const el of doc.querySelectorAll('*')) {
    for (const attr of [...el.attributes]) {
      if (attr.name.toLowerCase().startsWith('on') || runsScript(attr.value)) el.removeAttribute(attr.name);
    }
  }
  return doc.body?.innerHTML ?? '';
}

export function sandbox_document(html: string, textColour: string): string {
  const style = [
    `html,body{margin:0;background:transparent;color:${textColour};font-family:Inter,"Segoe UI",sans-serif;font-size:14px;line-height:1.5;overflow-wrap:anywhere;word-break:break-word}`,
    'table{max-width:100%}',
    'img,svg{max-width:100%;height:auto}',
  ].join('');
  return `<!doctype html><html><head><meta charset="utf-8"><style>${style}</style></head><body>${html}</body></html>`;
}

const FRAME_CAP = 720;

export function HtmlSandbox({ source, theme }: { source: string; theme: string }) {
  const { ref, visible } = use_lazy_visibility<HTMLElement>();
  const colours = use_figure_colours(theme);
  const document_text = useMemo(() => sandbox_document(clean_sandbox_html(source), colours.text), [source, colours.text]);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    const el = frame.current;
    if (!visible || !el) return;
    let observer: ResizeObserver | null = null;
    let watched: Element | null = null;
    const measure = () => {
      try {
        const doc = el.contentDocument;
        // The frame's first document is an empty placeholder until the example loads.
        if (!doc?.documentElement || doc.URL === 'about:blank') return;
        // The root's scroll height never falls below the frame's own height, so the root's
        // box is what tells a short example's height.
        const height = Math.ceil(
          Math.max(doc.body?.scrollHeight ?? 0, doc.documentElement.getBoundingClientRect().height),
        );
        if (height > 0) {
          el.style.height = `${Math.min(height, FRAME_CAP)}px`;
          el.style.minHeight = '0';
        }
        if (watched !== doc.documentElement && typeof ResizeObserver !== 'undefined') {
          observer?.disconnect();
          watched = doc.documentElement;
          observer = new ResizeObserver(measure);
          observer.observe(watched);
        }
      } catch {
        // a body that cannot be measured keeps the style sheet's height
      }
    };
    measure();
    el.addEventListener('load', measure);
    return () => {
      el.removeEventListener('load', measure);
      observer?.disconnect();
    };
  }, [visible, document_text]);

  if (!visible) {
    return (
      <figure ref={ref} className="lesson-diagram is-pending">
        <p className="lesson-diagram-note">Interactive example waiting until it is on screen...</p>
      </figure>
    );
  }
  return (
    <figure ref={ref} className="lesson-diagram lesson-sandbox">
      <iframe ref={frame} className="lesson-sandbox-frame" title="Lesson sandbox" sandbox="allow-same-origin" srcDoc={document_text} />
    </figure>
  );
}
