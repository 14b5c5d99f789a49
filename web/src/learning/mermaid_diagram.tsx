// One diagram block: drawn by Mermaid in the theme's colours once it is near the
// screen, or shown as the list of its steps when it cannot be drawn.

import { useEffect, useState } from 'react';
import { run_when_idle, use_lazy_visibility } from './lazy_drawing';
import { cached_diagram, diagram_cache_key, render_mermaid_svg } from './mermaid_render';
import { mermaid_edge_outline } from '../text/mermaid_repair';

type Shown = { svg: string } | 'failed' | null;

const from_cache = (key: string): Shown => {
  const cached = cached_diagram(key);
  return cached === undefined ? null : cached === 'error' ? 'failed' : { svg: cached };
};

function StepsFallback({ source }: { source: string }) {
  const edges = mermaid_edge_outline(source);
  return (
    <figure className="lesson-diagram is-fallback">
      <p className="lesson-diagram-note">This diagram is shown as steps:</p>
      {edges.length ? (
        <ul className="lesson-diagram-steps">
          {edges.map((edge, i) => (
            <li key={i}>
              <span className="lesson-diagram-node">{edge.from}</span>{' '}
              <span className="lesson-diagram-arrow">{edge.label ? `→ ${edge.label} →` : '→'}</span>{' '}
              <span className="lesson-diagram-node">{edge.to}</span>
            </li>
          ))}
        </ul>
      ) : (
        <pre className="lesson-code">{source}</pre>
      )}
    </figure>
  );
}

export function MermaidDiagram({ source, theme }: { source: string; theme: string }) {
  const key = diagram_cache_key(theme, source);
  const { ref, visible } = use_lazy_visibility<HTMLElement>();
  const [shown, setShown] = useState<Shown>(() => from_cache(key));

  useEffect(() => {
    const cached = from_cache(key);
    if (cached) {
      setShown(cached);
      return;
    }
    if (!visible) return;
    // The drawing on screen stays until the one for the new theme is ready.
    let live = true;
    const cancel = run_when_idle(() => {
      render_mermaid_svg(source, theme).then(
        (svg) => live && setShown({ svg }),
        () => live && setShown('failed'),
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, [key, visible, source, theme]);

  if (shown === 'failed') return <StepsFallback source={source} />;
  if (shown) {
    return (
      <figure ref={ref} className="lesson-diagram lesson-mermaid">
        <div className="lesson-mermaid-scroll" dangerouslySetInnerHTML={{ __html: shown.svg }} />
      </figure>
    );
  }
  return (
    <figure ref={ref} className="lesson-diagram is-pending">
      <p className="lesson-diagram-note">{visible ? 'Drawing diagram...' : 'Diagram waiting until it is on screen...'}</p>
    </figure>
  );
}
