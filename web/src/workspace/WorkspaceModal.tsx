/** The workspace's modal frame: a backdrop over the page and a dialog that keeps focus and closes on Escape. */
import { useRef, type ReactNode, type RefObject } from 'react';
import { use_trap_focus } from '../learning/trap_focus';

export function WorkspaceModal({
  className,
  label,
  labelledby,
  on_escape,
  on_backdrop,
  box_ref,
  children,
}: {
  className: string;
  label?: string;
  labelledby?: string;
  on_escape: () => void;
  /** A mouse press on the backdrop itself; nothing when absent. */
  on_backdrop?: () => void;
  box_ref?: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}) {
  const own = useRef<HTMLDivElement | null>(null);
  const box = box_ref ?? own;
  use_trap_focus(box, true);
  return (
    <div className="ws-modal-backdrop workspace-settings" onMouseDown={(event) => event.target === event.currentTarget && on_backdrop?.()}>
      <div
        ref={box}
        className={className}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledby}
        tabIndex={-1}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.preventDefault();
            on_escape();
          }
        }}
      >
        {children}
      </div>
    </div>
  );
}
