/**
 * The page's side of the workspace: the native commands' wrappers and records, the Developer
 * Mode state hook, and opening (or focusing) the workspace window. Wrappers that read answer
 * their empty value outside the desktop app; the others reject with the native error text.
 */
import { useEffect, useState } from 'react';
import { create_webview_window, emit_to, focus_window, get_all_windows, in_desktop_shell, invoke } from '../host';

export const WORKSPACE_WINDOW = 'tessellon-workspace';
export const OPEN_PROJECT_EVENT = 'tessellon://open-project';
export const DEVMODE_CHANGED_EVENT = 'tessellon-devmode-changed';

export type Tier = 'auto' | 'run-and-show' | 'ask-first' | 'never';

export interface CommandEffects {
  writes: string[];
  deletes: string[];
  outsideWorkspace: string[];
  network: boolean;
  foreignCode: boolean;
  irreversible: boolean;
}

export interface SegmentVerdict {
  command: string;
  program: string;
  tier: Tier;
  reason: string;
  trustable: boolean;
  trustKey?: string | null;
  explanation: string;
  effects: CommandEffects;
  summary: string;
}

export interface LineVerdict {
  tier: Tier;
  reason: string;
  segments: SegmentVerdict[];
}

export interface DevModeStatus {
  armed: boolean;
  root: string | null;
  trusted: string[];
  allow: string[];
  deny: string[];
  autoApplyWrites: boolean;
}

export interface CommandRunResult {
  status: 'ran' | 'refused' | 'needs-approval';
  verdict: LineVerdict;
  stdout: string;
  stderr: string;
  exitCode: number | null;
  timedOut: boolean;
}

export interface WriteResult {
  status: 'saved' | 'refused' | 'needs-approval';
  tier: Tier;
  reason: string;
  bytes: number;
}

export interface WorkspaceEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  skipped: boolean;
}

export interface WorkspaceFile {
  path: string;
  text: string;
  bytes: number;
  truncated: boolean;
}

export interface FolderCrumb {
  name: string;
  path: string;
}

export interface FolderListing {
  path: string;
  parent: string | null;
  crumbs: FolderCrumb[];
  folders: FolderCrumb[];
}

export interface RecentWorkspace {
  root: string;
  name: string;
  lastOpened: number;
  openCount: number;
  exists: boolean;
}

export interface AuditEntry {
  id: number;
  at: number;
  actor: string;
  command: string;
  tier: string;
  decision: string;
  detail: string;
}

export interface CodeChunk {
  path: string;
  startLine: number;
  endLine: number;
  text: string;
}

export interface ScanReport {
  files: number;
  chunks: number;
  skippedSecret: number;
  skippedLarge: number;
  skippedBinary: number;
  skippedGenerated: number;
  truncated: boolean;
}

export interface CodebaseScan {
  chunks: CodeChunk[];
  report: ScanReport;
}

export interface McpServer {
  id: string;
  name: string;
  command: string;
  enabled: boolean;
}

export interface McpToolInfo {
  name: string;
  description: string;
  claimedReadOnly: boolean;
  claimedDestructive: boolean;
}

export interface McpServerStatus {
  server: McpServer;
  connected: boolean;
  tools: McpToolInfo[];
  reportedName: string;
  reportedVersion: string;
  error: string;
}

export interface ToolCallResult {
  status: 'ran' | 'refused' | 'needs-approval';
  verdict: LineVerdict;
  output: string;
  isError: boolean;
}

export type WorkspaceRule = 'allow' | 'deny';
export type RuleScope = 'session' | 'workspace';

export const DEFAULT_DEV_MODE_STATUS: DevModeStatus = Object.freeze({
  armed: false,
  root: null,
  trusted: [],
  allow: [],
  deny: [],
  autoApplyWrites: false,
}) as DevModeStatus;

export const EMPTY_SCAN_REPORT: ScanReport = Object.freeze({
  files: 0,
  chunks: 0,
  skippedSecret: 0,
  skippedLarge: 0,
  skippedBinary: 0,
  skippedGenerated: 0,
  truncated: false,
});

/** The rejection's own text when it is one, else the fallback. */
export function failure_text(error: unknown, fallback: string): string {
  return typeof error === 'string' && error !== '' ? error : fallback;
}

async function read_or<T>(empty: T, command: string, args?: Record<string, unknown>): Promise<T> {
  if (!in_desktop_shell()) return empty;
  try {
    const reply = await invoke<T | null>(command, args);
    return reply ?? empty;
  } catch {
    return empty;
  }
}

export const dev_mode_status = (): Promise<DevModeStatus> => read_or(DEFAULT_DEV_MODE_STATUS, 'dev_mode_status');
export const dev_mode_arm = (armed: boolean): Promise<DevModeStatus> => invoke('dev_mode_arm', { armed, root: null });
export const open_workspace = (root: string): Promise<DevModeStatus> => invoke('open_workspace', { root });
export const close_workspace = (): Promise<DevModeStatus> => invoke('close_workspace');
export const trust_command = (command: string): Promise<DevModeStatus> => invoke('trust_command', { command });
export const set_workspace_rule = (command: string, rule: WorkspaceRule, scope: RuleScope): Promise<DevModeStatus> =>
  invoke('set_workspace_rule', { command, rule, scope });
export const set_auto_apply = (enabled: boolean): Promise<DevModeStatus> => invoke('set_auto_apply', { enabled });
export const run_command = (command: string, confirmed: boolean): Promise<CommandRunResult> =>
  invoke('run_command', { command, confirmed });
// `root` is the folder the file was opened from: the native side refuses the save when another
// folder is open by the time it writes.
export const write_workspace_file = (path: string, content: string, confirmed: boolean, root?: string): Promise<WriteResult> =>
  invoke('write_workspace_file', root === undefined ? { path, content, confirmed } : { path, content, confirmed, root });
export const list_workspace_dir = (path: string | null): Promise<WorkspaceEntry[]> => invoke('list_workspace_dir', { path });
export const read_workspace_file = (path: string): Promise<WorkspaceFile> => invoke('read_workspace_file', { path });
export const browse_folders = (path: string | null): Promise<FolderListing> => invoke('browse_folders', { path });
export const list_recent_projects = (): Promise<RecentWorkspace[]> => read_or([], 'list_recent_projects');
export const forget_recent_project = (root: string): Promise<unknown> => invoke('forget_recent_project', { root });
export const read_audit_log = (limit = 500): Promise<AuditEntry[]> => read_or([], 'read_audit_log', { limit });
export const scan_codebase = (): Promise<CodebaseScan> =>
  in_desktop_shell() ? invoke('scan_codebase') : Promise.resolve({ chunks: [], report: EMPTY_SCAN_REPORT });

export const list_mcp_servers = (): Promise<McpServerStatus[]> => read_or([], 'list_mcp_servers');
export const classify_mcp_launch = (command: string): Promise<LineVerdict> => invoke('classify_mcp_launch', { command });
export const add_mcp_server = (name: string, command: string): Promise<unknown> => invoke('add_mcp_server', { name, command });
export const remove_mcp_server = (id: string): Promise<unknown> => invoke('remove_mcp_server', { id });
export const connect_mcp_server = (id: string, confirmed: boolean): Promise<unknown> =>
  invoke('connect_mcp_server', { id, confirmed });
export const disconnect_mcp_server = (id: string): Promise<unknown> => invoke('disconnect_mcp_server', { id });
export const classify_mcp_tool = (id: string, tool: string): Promise<LineVerdict> => invoke('classify_mcp_tool', { id, tool });
export const call_mcp_tool = (id: string, tool: string, args: Record<string, unknown>, confirmed: boolean): Promise<ToolCallResult> =>
  invoke('call_mcp_tool', { id, tool, arguments: args, confirmed });

/** Tells every mounted view that the Developer Mode state changed, so it reads it again. */
export function announce_devmode_changed(): void {
  window.dispatchEvent(new Event(DEVMODE_CHANGED_EVENT));
}

// One status for every view of the page: any read reaches them all, so a view that read it
// last never leaves another (such as the corner indicator) showing an older state.
let shared_status: DevModeStatus = DEFAULT_DEV_MODE_STATUS;
let reads = 0;
const status_listeners = new Set<(status: DevModeStatus) => void>();

function read_shared_status(): void {
  const mine = ++reads;
  void dev_mode_status().then((next) => {
    if (mine !== reads) return;
    shared_status = next;
    for (const listener of [...status_listeners]) listener(next);
  });
}

/**
 * The Developer Mode state, read on mount, on every change event and when the window gains
 * focus (another window may have changed it); stale replies are dropped.
 */
export function use_dev_mode(): DevModeStatus {
  const [status, set_status] = useState<DevModeStatus>(shared_status);
  useEffect(() => {
    status_listeners.add(set_status);
    read_shared_status();
    window.addEventListener(DEVMODE_CHANGED_EVENT, read_shared_status);
    window.addEventListener('focus', read_shared_status);
    return () => {
      status_listeners.delete(set_status);
      window.removeEventListener(DEVMODE_CHANGED_EVENT, read_shared_status);
      window.removeEventListener('focus', read_shared_status);
    };
  }, []);
  return status;
}

/** Forgets the shared status (tests mount several pages in one). */
export function reset_dev_mode_for_tests(): void {
  shared_status = DEFAULT_DEV_MODE_STATUS;
  reads = 0;
  status_listeners.clear();
}

/** Opens a folder and tells the views; rejects with the native error text. */
export async function open_project_folder(root: string): Promise<void> {
  await open_workspace(root);
  announce_devmode_changed();
}

/** Opens (or focuses) the workspace window; a given folder is handed to it either way. */
export async function open_workspace_window(root?: string): Promise<void> {
  const has_root = root !== undefined && root.trim() !== '';
  const url = `${window.location.pathname}?mode=workspace${has_root ? `&${new URLSearchParams({ root })}` : ''}`;
  if (!in_desktop_shell()) {
    window.open(url, WORKSPACE_WINDOW, 'popup=yes,width=1280,height=860');
    return;
  }
  let exists = false;
  try {
    exists = (await get_all_windows()).includes(WORKSPACE_WINDOW);
  } catch {
    exists = false;
  }
  if (exists) {
    await focus_window(WORKSPACE_WINDOW).catch(() => {});
    if (has_root) await emit_to(WORKSPACE_WINDOW, OPEN_PROJECT_EVENT, { root }).catch(() => {});
    return;
  }
  try {
    await create_webview_window({
      label: WORKSPACE_WINDOW,
      url,
      title: 'Tessellon Workspace',
      decorations: false,
      shadow: true,
      width: 1280,
      height: 860,
      minWidth: 720,
      minHeight: 480,
      focus: true,
    });
  } catch (error) {
    console.error('Could not open the workspace window', error);
  }
}

/** Opens (or focuses) the learning app; outside the desktop app a browser window on the page. */
export async function open_learning_app(): Promise<void> {
  if (!in_desktop_shell()) {
    window.open(window.location.pathname, 'tessellon-main');
    return;
  }
  await invoke('open_learning_app');
}

/** Hands the open project to the learning app's window. */
export async function send_project_to_learning_app(root: string): Promise<void> {
  await open_learning_app();
  await emit_to('main', OPEN_PROJECT_EVENT, { root });
}
