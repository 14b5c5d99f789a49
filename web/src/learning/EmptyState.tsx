import type { ReactNode } from 'react';

export interface EmptyStateProps {
  title: string;
  body: string;
  actionLabel?: string;
  action?: () => void;
  icon?: ReactNode;
  compact?: boolean;
}

/** A box saying a list is empty and, given both a label and an action, offering one way on. */
export function EmptyState({ title, body, actionLabel, action, icon, compact = false }: EmptyStateProps) {
  return (
    <div className={compact ? 'empty-state is-compact' : 'empty-state'}>
      {icon && <span className="empty-state-icon">{icon}</span>}
      <p className="empty-state-title">{title}</p>
      <p className="empty-state-body">{body}</p>
      {actionLabel && action && (
        <button type="button" className="app-btn empty-state-action" onClick={action}>
          {actionLabel}
        </button>
      )}
    </div>
  );
}
