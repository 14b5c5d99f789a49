import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, type FakeHost } from '../generation/fake_host';
import { ApprovalDialog } from './ApprovalDialog';
import { DEVMODE_CHANGED_EVENT, reset_dev_mode_for_tests, type LineVerdict, type SegmentVerdict } from './commands';
import { approval_steps, ToolServersPanel } from './ToolServersPanel';
import { WorkspaceView } from './WorkspaceView';

let host: FakeHost;
let status: Record<string, unknown>;

beforeEach(() => {
  host = install_host();
  status = { armed: true, root: '/p/a', trusted: [], allow: [], deny: [], autoApplyWrites: true };
  host.answers.dev_mode_status = () => status;
  host.answers.list_workspace_dir = () => [
    { name: 'a.ts', path: 'a.ts', isDir: false, size: 3, skipped: false },
    { name: 'big.log', path: 'big.log', isDir: false, size: 9e6, skipped: false },
  ];
  host.answers.read_workspace_file = (args) => ({ path: args.path, text: 'abc', bytes: 3, truncated: args.path === 'big.log' });
  host.answers.write_workspace_file = (args) => ({ status: 'saved', tier: 'run-and-show', reason: '', bytes: String(args.content).length });
  host.answers.list_recent_projects = () => [];
});

afterEach(() => {
  cleanup();
  remove_host();
  reset_dev_mode_for_tests();
  vi.useRealTimers();
});

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await act(async () => {});
}

async function open(name: string): Promise<HTMLTextAreaElement> {
  fireEvent.click(await screen.findByRole('button', { name }));
  return (await screen.findByLabelText(`Contents of ${name}`)) as HTMLTextAreaElement;
}

async function change_folder(root: string): Promise<void> {
  status = { ...status, root };
  await act(async () => {
    window.dispatchEvent(new Event(DEVMODE_CHANGED_EVENT));
  });
  await settle();
}

describe('autosave', () => {
  it('saves once, 2000 ms after the last key', async () => {
    render(<WorkspaceView chat_model="" on_close={() => {}} on_settings={() => {}} />);
    const text = await open('a.ts');
    vi.useFakeTimers();
    fireEvent.change(text, { target: { value: 'abcd' } });
    await act(async () => vi.advanceTimersByTime(1500));
    fireEvent.change(text, { target: { value: 'abcde' } });
    await act(async () => vi.advanceTimersByTime(1999));
    expect(host.sent('write_workspace_file')).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    await act(async () => vi.advanceTimersByTime(5000));
    expect(host.sent('write_workspace_file')).toEqual([{ path: 'a.ts', content: 'abcde', confirmed: false, root: '/p/a' }]);
  });

  it.each([
    ['a truncated file', 'big.log', null],
    ["another folder's tab", 'a.ts', '/p/b'],
  ])('never fires for %s', async (_, name, other_root) => {
    render(<WorkspaceView chat_model="" on_close={() => {}} on_settings={() => {}} />);
    const text = await open(name);
    if (other_root) await change_folder(other_root);
    vi.useFakeTimers();
    fireEvent.change(text, { target: { value: 'changed' } });
    await act(async () => vi.advanceTimersByTime(10000));
    expect(host.sent('write_workspace_file')).toEqual([]);
    fireEvent.keyDown(text, { key: 's', ctrlKey: true });
    await act(async () => vi.advanceTimersByTime(10));
    expect(host.sent('write_workspace_file')).toEqual([]);
  });

  it("a tab of another folder cannot save until that folder is open again", async () => {
    status = { ...status, autoApplyWrites: false };
    render(<WorkspaceView chat_model="" on_close={() => {}} on_settings={() => {}} />);
    const text = await open('a.ts');
    fireEvent.change(text, { target: { value: 'project A text' } });
    await change_folder('/p/b');
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toHaveProperty('disabled', true);
    expect(save.getAttribute('title')).toBe('This file belongs to another project');
    await change_folder('/p/a');
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', false);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(host.sent('write_workspace_file')).toEqual([{ path: 'a.ts', content: 'project A text', confirmed: false, root: '/p/a' }]);
    expect(await screen.findByText('Saved.')).toBeTruthy();
  });

  it('a pending "Save anyway?" is dropped when the folder changes', async () => {
    status = { ...status, autoApplyWrites: false };
    host.answers.write_workspace_file = () => ({ status: 'needs-approval', tier: 'ask-first', reason: 'Overwrites a file.', bytes: 0 });
    render(<WorkspaceView chat_model="" on_close={() => {}} on_settings={() => {}} />);
    const text = await open('a.ts');
    fireEvent.change(text, { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText(/Overwrites a file\. Save anyway\?/)).toBeTruthy();
    await change_folder('/p/b');
    expect(screen.queryByText(/Save anyway\?/)).toBeNull();
  });
});

function segment(over: Partial<SegmentVerdict>): SegmentVerdict {
  return {
    command: 'rm x',
    program: 'rm',
    tier: 'ask-first',
    reason: 'Deletes files.',
    trustable: false,
    trustKey: null,
    explanation: 'Removes x.',
    effects: { writes: [], deletes: ['x'], outsideWorkspace: [], network: false, foreignCode: false, irreversible: true },
    summary: '',
    ...over,
  };
}

describe('the approval dialog', () => {
  it.each([
    ['never', [segment({ tier: 'never' })], ['Close']],
    ['ask-first, not trustable', [segment({})], ['Never in this project', 'Skip', 'Run once']],
    [
      'ask-first, one trustable segment',
      [segment({}), segment({ trustable: true, command: 'npm i' })],
      ['Never in this project', 'Skip', 'Allow while on', 'Always in this project', 'Run once'],
    ],
  ])('%s shows its buttons', (_, segments, buttons) => {
    const verdict: LineVerdict = { tier: segments[0].tier, reason: '', segments };
    const chosen: string[] = [];
    render(<ApprovalDialog command="rm x" verdict={verdict} actor="Developer Mode" on_choice={(c) => chosen.push(c)} />);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    expect(document.activeElement?.textContent).toBe(buttons[buttons.length - 1]);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(chosen).toEqual(['skip']);
  });
});

describe('tool-server choices', () => {
  it.each([
    ['skip', 'k', { act: false }],
    ['deny', 'k', { rule: ['deny', 'workspace'], act: false }],
    ['session', 'k', { trust: true, act: true }],
    ['session', '', { act: true }],
    ['workspace', 'k', { rule: ['allow', 'workspace'], act: true }],
    ['workspace', '', { act: true }],
    ['once', 'k', { act: true }],
  ] as const)('%s with key %j', (choice, key, steps) => {
    expect(approval_steps(choice, key)).toEqual(steps);
  });
});

describe('running a tool', () => {
  it('brings the output into view below the list of tools', async () => {
    const tool = { name: 'echo', description: '', claimedReadOnly: true, claimedDestructive: false };
    host.answers.list_mcp_servers = () => [
      { server: { id: 'mcp-1', name: 'Echo', command: 'echo-server', createdAt: 0 }, connected: true, tools: [tool], reportedName: '', reportedVersion: '', error: '' },
    ];
    host.answers.classify_mcp_tool = () => ({ tier: 'ask-first', reason: '', segments: [segment({ command: 'Echo → echo', program: 'Echo' })] });
    host.answers.call_mcp_tool = () => ({ status: 'ran', verdict: { tier: 'ask-first', reason: '', segments: [] }, output: 'hello', isError: false });
    // jsdom lays nothing out and has no scrolling of its own: the call is what is checked.
    const shown: Element[] = [];
    const had = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollIntoView');
    Element.prototype.scrollIntoView = function (this: Element) {
      shown.push(this);
    };
    try {
      render(<ToolServersPanel />);
      fireEvent.click(await screen.findByRole('button', { name: 'Run' }));
      fireEvent.click(await screen.findByRole('button', { name: 'Run once' }));
      const output = await screen.findByRole('region', { name: 'Tool output' });
      expect(output.textContent).toContain('hello');
      // The effect that scrolls runs after the output is drawn.
      await waitFor(() => expect(shown).toContain(output));
    } finally {
      if (had) Object.defineProperty(Element.prototype, 'scrollIntoView', had);
      else delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });
});
