/**
 * The approval dialog: what a command line (or a tool-server launch or tool call) would do,
 * segment by segment, and the choices to run it once, remember it, skip it or refuse it.
 */
import { useEffect, useRef } from 'react';
import { WorkspaceModal } from './WorkspaceModal';
import type { LineVerdict } from './commands';
import { effect_items, TIER_TEXT } from './workspace_text';

export type ApprovalChoice = 'skip' | 'deny' | 'session' | 'workspace' | 'once';

export function ApprovalDialog({
  command,
  verdict,
  actor,
  on_choice,
}: {
  command: string;
  verdict: LineVerdict;
  actor: string;
  on_choice: (choice: ApprovalChoice) => void;
}) {
  const first = useRef<HTMLButtonElement | null>(null);
  const never = verdict.tier === 'never';
  const trustable = verdict.segments.some((segment) => segment.trustable);

  useEffect(() => {
    first.current?.focus();
  }, []);

  return (
    <WorkspaceModal className="ws-approval" labelledby="ws-approval-title" on_escape={() => on_choice('skip')}>
        <p className="ws-approval-actor">{actor}</p>
        <h2 id="ws-approval-title">{never ? 'Tessellon will not run this' : 'Run this?'}</h2>
        {verdict.segments.map((segment, i) => (
          <section key={i} className="ws-approval-segment">
            <code className="ws-approval-command">{segment.command}</code>
            <p className="ws-approval-explanation">{segment.explanation}</p>
            <ul className="ws-approval-effects">
              {effect_items(segment).map((item) => (
                <li key={item.text} className={`ws-effect is-${item.kind}`}>
                  {item.text}
                </li>
              ))}
            </ul>
            <p className="ws-approval-tier">
              <strong>{TIER_TEXT[segment.tier]?.label ?? segment.tier}</strong> — {segment.reason}
            </p>
          </section>
        ))}
        {verdict.segments.length > 1 && (
          <p className="ws-approval-count">This is {verdict.segments.length} commands. Approving runs all of them, in order.</p>
        )}
        {!never && !trustable && (
          <p className="ws-approval-note">
            This one is asked about every time. Remembering it would waive a rule that is not about trust —{' '}
            {command.trim().split(/\s+/)[0] ?? ''} can do things approval cannot take back.
          </p>
        )}
        <div className="ws-approval-buttons">
          {never ? (
            <button ref={first} type="button" className="app-btn" onClick={() => on_choice('skip')}>
              Close
            </button>
          ) : (
            <>
              <button type="button" className="app-btn" onClick={() => on_choice('deny')}>
                Never in this project
              </button>
              <button type="button" className="app-btn" onClick={() => on_choice('skip')}>
                Skip
              </button>
              {trustable && (
                <>
                  <button type="button" className="app-btn" onClick={() => on_choice('session')}>
                    Allow while on
                  </button>
                  <button type="button" className="app-btn" onClick={() => on_choice('workspace')}>
                    Always in this project
                  </button>
                </>
              )}
              <button ref={first} type="button" className="app-btn is-primary" onClick={() => on_choice('once')}>
                Run once
              </button>
            </>
          )}
        </div>
    </WorkspaceModal>
  );
}
