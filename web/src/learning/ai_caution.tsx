import { useEffect, useState, type ReactNode } from 'react';
import { AI_OUTPUT_EVENT } from '../generation/engine';

export const AI_CAUTION_TEXT = 'AI can make mistakes — check your work.';

/** The caution under model-written text: a "!" mark and the given words. */
export function AiCautionNote({ children, className = '' }: { children?: ReactNode; className?: string }) {
  return (
    <p className={className ? `ai-caution ${className}` : 'ai-caution'} role="note">
      <span className="ai-caution-mark" aria-hidden="true">
        !
      </span>
      {children ?? AI_CAUTION_TEXT}
    </p>
  );
}

export const CORNER_FRESH_MS = 8000;

/** The corner's standing caution; fresh for 8 s after each piece of AI output the window announces. */
export function AiCautionCorner() {
  const [fresh, set_fresh] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const on_output = (): void => {
      set_fresh(true);
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        set_fresh(false);
      }, CORNER_FRESH_MS);
    };
    window.addEventListener(AI_OUTPUT_EVENT, on_output);
    return () => {
      window.removeEventListener(AI_OUTPUT_EVENT, on_output);
      if (timer !== null) clearTimeout(timer);
    };
  }, []);
  return (
    <p className={fresh ? 'ai-caution-corner is-fresh' : 'ai-caution-corner'} aria-hidden="true">
      {AI_CAUTION_TEXT}
    </p>
  );
}
