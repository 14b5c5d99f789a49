import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, type FakeHost } from '../generation/fake_host';

let host: FakeHost;

beforeEach(() => {
  host = install_host({ providerSettings: { mode: 'auto', offlineOnly: false } });
  host.answers.list_available_models = () => [];
  window.localStorage.clear();
  vi.resetModules();
});

afterEach(() => {
  cleanup();
  remove_host();
});

async function mount(start: 'names' | 'persona', student = '', teacher = '') {
  const { SetupDialog } = await import('./SetupDialog');
  const { load_page_provider_settings } = await import('../generation/provider_settings');
  await load_page_provider_settings();
  const onComplete = vi.fn();
  const onSkip = vi.fn();
  render(<SetupDialog initialStudentName={student} initialTeacherName={teacher} startStep={start} onComplete={onComplete} onSkip={onSkip} />);
  return { onComplete, onSkip };
}

const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

describe('SetupDialog', { timeout: 30_000 }, () => {
  it('skipping on the first step with both names blank hands over "friend" and "Cortana"', async () => {
    const { onSkip, onComplete } = await mount('names');
    screen.getByText('Set up your classroom');
    expect((screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement).disabled).toBe(true);
    click('Skip to workspace');
    expect(onSkip).toHaveBeenCalledWith({ studentName: 'friend', teacherName: 'Cortana' });
    click('Skip setup');
    expect(onSkip).toHaveBeenLastCalledWith({ studentName: 'friend', teacherName: 'Cortana' });
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('a re-run for a learner with a name starts at the choice of path', async () => {
    await mount('persona', 'Ada', 'Max');
    screen.getByText('How do you want to set up?');
    screen.getByText('Welcome, Ada');
  });

  it('"Next" on how to learn with the saved mode "auto" and no card chosen keeps "auto"', async () => {
    await mount('persona', 'Ada');
    click('Guided I have no idea what I am doing Plain-English walkthrough for local AI, optional extras, then a short tour of the workspace.');
    screen.getByText('Choose how you want to learn');
    expect(screen.getAllByRole('radio').map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false', 'false']);
    await act(async () => click('Next'));
    await screen.findByText('Guided · 2 of 4');
    expect((host.file.providerSettings as { mode: string }).mode).toBe('auto');
  });

  it('a chosen card is saved with its offline flag, and the guided path ends with the tour', async () => {
    const { onComplete } = await mount('persona', 'Ada', '');
    click('Guided I have no idea what I am doing Plain-English walkthrough for local AI, optional extras, then a short tour of the workspace.');
    fireEvent.click(screen.getByText('Private · Online'));
    await act(async () => click('Next'));
    expect(host.file.providerSettings).toMatchObject({ mode: 'local', offlineOnly: false });
    await screen.findByText('Guided · 2 of 4');
    await act(async () => click((await screen.findByRole('button', { name: /^(Next|Continue anyway)$/ })).textContent!));
    click('Next');
    screen.getByText('Local extras later');
    click('Show me the workspace');
    expect(onComplete).toHaveBeenCalledWith({ studentName: 'Ada', teacherName: 'Cortana', path: 'guided', startTour: true });
  });

  it.each([
    ['refused', (h: FakeHost) => h.fail.add('open_extras_guide')],
    ['not beside the program', (h: FakeHost) => void (h.answers.open_extras_guide = () => false)],
  ])('a guide opening %s shows the warning; a copy reads "Copied"', async (_name, fail) => {
    fail(host);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await mount('persona', 'Ada');
    click('Guided I have no idea what I am doing Plain-English walkthrough for local AI, optional extras, then a short tour of the workspace.');
    await act(async () => click('Next'));
    await act(async () => click((await screen.findByRole('button', { name: /^(Next|Continue anyway)$/ })).textContent!));
    click('Next');
    await act(async () => click('Open extras/README.md'));
    await screen.findByText('Could not open extras/README.md. Look next to the project folder.');
    await act(async () => click('Copy Docker command'));
    expect(writeText).toHaveBeenCalledWith('docker compose -f extras/docker-compose.yml up -d');
    await screen.findByRole('button', { name: 'Copied' });
  });
});
