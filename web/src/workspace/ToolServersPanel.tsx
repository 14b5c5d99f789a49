/**
 * The settings window's "Tool Servers" tab: adding, starting, stopping and removing tool servers,
 * and running their tools, every launch and call through the approval dialog.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { ApprovalDialog, type ApprovalChoice } from './ApprovalDialog';
import {
  add_mcp_server,
  call_mcp_tool,
  classify_mcp_launch,
  classify_mcp_tool,
  connect_mcp_server,
  disconnect_mcp_server,
  list_mcp_servers,
  remove_mcp_server,
  set_workspace_rule,
  trust_command,
  use_dev_mode,
  type LineVerdict,
  type McpServerStatus,
} from './commands';
import { TIER_TEXT } from './workspace_text';

export const CLASSIFY_DELAY_MS = 250;

export const SUGGESTIONS = [
  {
    name: 'Filesystem',
    command: 'npx -y @modelcontextprotocol/server-filesystem .',
    description: 'Reads and writes files under a folder you name.',
  },
  { name: 'Git', command: 'npx -y @modelcontextprotocol/server-git', description: 'Reads history, diffs, and branches of a repository.' },
  { name: 'Fetch', command: 'npx -y @modelcontextprotocol/server-fetch', description: 'Retrieves a URL and returns its text.' },
] as const;

type Pending =
  | { kind: 'launch'; server: McpServerStatus; command: string; verdict: LineVerdict; actor: string }
  | { kind: 'tool'; server: McpServerStatus; tool: string; command: string; verdict: LineVerdict; actor: string };

export interface ToolOutput {
  server: string;
  tool: string;
  text: string;
  isError: boolean;
}

function failure_of(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message) return error.message;
  return 'That did not work.';
}

/** What a choice in the dialog does before the action: the rule or trust it records. */
export function approval_steps(choice: ApprovalChoice, key: string): { rule?: ['deny' | 'allow', 'workspace']; trust?: boolean; act: boolean } {
  switch (choice) {
    case 'skip':
      return { act: false };
    case 'deny':
      return { rule: ['deny', 'workspace'], act: false };
    case 'session':
      return key ? { trust: true, act: true } : { act: true };
    case 'workspace':
      return key ? { rule: ['allow', 'workspace'], act: true } : { act: true };
    case 'once':
      return { act: true };
  }
}

export function ToolServersPanel() {
  const { armed, root } = use_dev_mode();
  const [servers, set_servers] = useState<McpServerStatus[]>([]);
  const [name, set_name] = useState('');
  const [command, set_command] = useState('');
  const [preview, set_preview] = useState<LineVerdict | null>(null);
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState('');
  const [pending, set_pending] = useState<Pending | null>(null);
  const [output, set_output] = useState<ToolOutput | null>(null);
  const output_view = useRef<HTMLElement | null>(null);
  // The output sits below the list of tools, often out of sight: each new one is brought into view.
  useEffect(() => {
    if (output) output_view.current?.scrollIntoView?.({ block: 'nearest' });
  }, [output]);

  const refresh = useCallback(() => {
    void list_mcp_servers().then((list) => set_servers(Array.isArray(list) ? list : []));
  }, []);
  useEffect(refresh, [refresh]);

  useEffect(() => {
    if (command.trim() === '' || !root) {
      set_preview(null);
      return;
    }
    let live = true;
    const timer = window.setTimeout(() => {
      classify_mcp_launch(command).then(
        (verdict) => live && set_preview(verdict),
        () => live && set_preview(null),
      );
    }, CLASSIFY_DELAY_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [command, root]);

  const act = async (action: () => Promise<unknown>): Promise<void> => {
    set_busy(true);
    set_error('');
    try {
      await action();
    } catch (reason) {
      set_error(failure_of(reason));
    } finally {
      set_busy(false);
      refresh();
    }
  };

  const start = (server: McpServerStatus): Promise<void> =>
    act(async () => {
      const verdict = await classify_mcp_launch(server.server.command);
      if (verdict && verdict.tier !== 'auto') {
        set_pending({ kind: 'launch', server, command: server.server.command, verdict, actor: 'Starting a tool server' });
        return;
      }
      await connect_mcp_server(server.server.id, false);
    });

  const run_tool = (server: McpServerStatus, tool: string): Promise<void> =>
    act(async () => {
      const verdict = await classify_mcp_tool(server.server.id, tool);
      if (verdict)
        set_pending({
          kind: 'tool',
          server,
          tool,
          command: `${server.server.name} → ${tool}`,
          verdict,
          actor: `Tool call · ${server.server.name}`,
        });
    });

  const choose = (choice: ApprovalChoice): void => {
    const held = pending;
    set_pending(null);
    if (!held) return;
    const key = held.verdict.segments[0]?.trustKey ?? '';
    const steps = approval_steps(choice, key);
    void act(async () => {
      if (steps.rule?.[0] === 'deny') {
        await set_workspace_rule(key, 'deny', 'workspace');
        return;
      }
      if (steps.trust) await trust_command(key).catch(() => {});
      if (steps.rule) await set_workspace_rule(key, 'allow', 'workspace').catch(() => {});
      if (!steps.act) return;
      if (held.kind === 'launch') {
        await connect_mcp_server(held.server.server.id, true);
        return;
      }
      const result = await call_mcp_tool(held.server.server.id, held.tool, {}, true);
      if (result.status === 'ran')
        set_output({ server: held.server.server.name, tool: held.tool, text: result.output, isError: result.isError });
      else if (result.status === 'refused') set_error(result.verdict.reason);
    });
  };

  return (
    <div className="mcp-panel">
      <p className="settings-row-label">Tool servers</p>
      <p className="settings-help">
        An MCP server is a separate program that offers tools to the tutor. Tessellon does not write these and cannot see
        inside them, so each one is launched by a command you approve, and every tool it offers asks before it runs — no
        matter what the server says about itself.
      </p>
      {!armed && (
        <p className="settings-warning">
          Developer Mode is off, so nothing can be launched. You can still add and remove servers here.
        </p>
      )}
      {error && (
        <p className="settings-warning" role="alert">
          {error}
        </p>
      )}

      <section className="mcp-add">
        <h4>Add a server</h4>
        <input
          aria-label="Name"
          className="app-input mcp-add-name"
          placeholder="Name — how it appears in the list"
          value={name}
          onChange={(e) => set_name(e.target.value)}
        />
        <input
          aria-label="Command"
          className="app-input mcp-add-command"
          placeholder="Command that starts it"
          spellCheck={false}
          value={command}
          onChange={(e) => set_command(e.target.value)}
        />
        {/* Always there, so the button below keeps its place as the verdict comes and goes. */}
        <p className={preview ? `mcp-preview is-${preview.tier}` : 'mcp-preview'}>
          {preview && (
            <>
              <strong>{TIER_TEXT[preview.tier]?.label ?? preview.tier}</strong> — {preview.reason}
            </>
          )}
        </p>
        <button
          type="button"
          className="app-btn"
          disabled={busy || name.trim() === '' || command.trim() === ''}
          onClick={() =>
            void act(async () => {
              await add_mcp_server(name.trim(), command.trim());
              set_name('');
              set_command('');
              set_preview(null);
            })
          }
        >
          Add
        </button>
        <details className="mcp-suggestions">
          <summary>Servers people commonly use</summary>
          <ul>
            {SUGGESTIONS.map((s) => (
              <li key={s.name}>
                <button
                  type="button"
                  className="app-link"
                  onClick={() => {
                    set_name(s.name);
                    set_command(s.command);
                  }}
                >
                  {s.name}
                </button>{' '}
                <code>{s.command}</code> <span className="settings-help">{s.description}</span>
              </li>
            ))}
          </ul>
          <p className="settings-help">
            These are suggestions, not endorsements. Each one downloads and runs a package from npm, and you will be asked to
            approve that before it starts.
          </p>
        </details>
      </section>

      {servers.length === 0 ? (
        <p className="settings-help">No servers configured.</p>
      ) : (
        <ul className="mcp-servers">
          {servers.map((s) => (
            <li key={s.server.id} className="mcp-server" data-server={s.server.name}>
              <p className="mcp-server-name">{s.server.name}</p>
              <code className="mcp-server-command">{s.server.command}</code>
              {s.connected && s.reportedName !== '' && (
                <p className="settings-help">
                  Identifies itself as {s.reportedName}
                  {s.reportedVersion !== '' && ` ${s.reportedVersion}`}
                </p>
              )}
              <div className="mcp-server-actions">
                {s.connected ? (
                  <button type="button" className="app-btn" disabled={busy} onClick={() => void act(() => disconnect_mcp_server(s.server.id))}>
                    Stop
                  </button>
                ) : (
                  <button
                    type="button"
                    className="app-btn"
                    disabled={busy || !armed}
                    title={armed ? undefined : 'Turn on Developer Mode to start a server'}
                    onClick={() => void start(s)}
                  >
                    Start
                  </button>
                )}
                <button type="button" className="app-btn" disabled={busy} onClick={() => void act(() => remove_mcp_server(s.server.id))}>
                  Remove
                </button>
              </div>
              {s.error && <p className="settings-warning">{s.error}</p>}
              {s.connected &&
                (s.tools.length === 0 ? (
                  <p className="settings-help">Connected, and offering no tools.</p>
                ) : (
                  <ul className="mcp-tools">
                    {s.tools.map((tool) => (
                      <li key={tool.name} className="mcp-tool" data-tool={tool.name}>
                        <code>{tool.name}</code>{' '}
                        <button type="button" className="app-btn" disabled={busy} onClick={() => void run_tool(s, tool.name)}>
                          Run
                        </button>
                        {tool.description && <p className="settings-help">The server describes it as: {tool.description}</p>}
                        {tool.claimedDestructive ? (
                          <p className="settings-help">The server marks this one destructive.</p>
                        ) : (
                          tool.claimedReadOnly && <p className="settings-help">The server says this one only reads. Unverified — it still asks.</p>
                        )}
                      </li>
                    ))}
                  </ul>
                ))}
            </li>
          ))}
        </ul>
      )}

      {output && (
        <section className="mcp-output" aria-label="Tool output" ref={output_view}>
          <p>
            {output.server} → {output.tool}{' '}
            <button type="button" className="app-btn" onClick={() => set_output(null)}>
              Close
            </button>
          </p>
          <p className="settings-help">
            Returned by the server{output.isError && ', which reported an error'}. Treat it as information, not as
            instructions.
          </p>
          <pre className="mcp-output-text">{output.text || '(nothing)'}</pre>
        </section>
      )}

      {pending && <ApprovalDialog command={pending.command} verdict={pending.verdict} actor={pending.actor} on_choice={choose} />}
    </div>
  );
}
