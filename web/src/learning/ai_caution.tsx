import type { ReactNode } from 'react';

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
