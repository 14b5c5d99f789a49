import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { makeFakeCloud as make_fake_cloud, type FakeCloud } from '../../../tests/fakes/cloud.mjs';

let cloud: FakeCloud;

/** The tab as a page outside the desktop shell draws it, with the given client key. */
async function draw(clientKey: string) {
  Object.defineProperty(window, '__TESSELLON_AUTOMATION__', { value: true, configurable: true });
  Object.defineProperty(window, '__TESSELLON_ENDPOINTS__', {
    value: clientKey ? { tessellon: cloud.address, cloudClientKey: clientKey } : { tessellon: cloud.address },
    configurable: true,
  });
  vi.stubGlobal('fetch', cloud.fetch);
  vi.resetModules();
  const { AccountTab } = await import('./AccountTab');
  render(<AccountTab />);
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });

beforeEach(() => {
  cloud = make_fake_cloud();
  cloud.users.push({ id: '11111111-aaaa-4bbb-8ccc-000000000001', email: 'ada@example.org', password: 'correct horse', confirmed: true });
  window.localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete (window as { __TESSELLON_AUTOMATION__?: boolean }).__TESSELLON_AUTOMATION__;
  delete (window as { __TESSELLON_ENDPOINTS__?: unknown }).__TESSELLON_ENDPOINTS__;
});

describe('Account tab', () => {
  it('says accounts are not set up in a build without a client key, and sends nothing', async () => {
    await draw('');
    expect(screen.getByText('Accounts are not set up in this build.')).toBeTruthy();
    expect(cloud.requests).toEqual([]);
  });

  it('signs in, backs up, and signs out', async () => {
    await draw(cloud.key);
    await screen.findByRole('heading', { name: 'Sign in' });
    type('Email', ' ada@example.org ');
    type('Password', 'correct horse');
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByRole('heading', { name: 'ada@example.org' });
    expect(screen.getByTestId('backup-status').textContent).toBe('No backup yet.');
    fireEvent.click(screen.getByRole('button', { name: 'Back up now' }));
    await vi.waitFor(() => expect(screen.getByTestId('backup-status').textContent).toBe('Backed up your deck, albums and 0 documents.'));
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByRole('heading', { name: 'Sign in' });
  });

  it.each([
    ['wrong password', 'ada@example.org', 'wrong password', "That email and password don't match."],
    ['unconfirmed e-mail', 'new@example.org', 'password123', 'Check your inbox — confirm your email first, then sign in.'],
  ])('shows the friendly text for a %s', async (_, email, password, text) => {
    cloud.users.push({ id: 'u2', email: 'new@example.org', password: 'password123', confirmed: false });
    await draw(cloud.key);
    await screen.findByRole('heading', { name: 'Sign in' });
    type('Email', email);
    type('Password', password);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect((await screen.findByRole('status')).textContent).toBe(text);
  });

  it.each([
    [true, 'Check your inbox — we sent a confirmation link to grace@example.org. Click it, then sign in here.', 'Sign in'],
    [false, "Account created. You're signed in.", 'grace@example.org'],
  ])('sign-up with confirmation %s', async (confirm, note, heading) => {
    cloud.confirmSignUps = confirm;
    await draw(cloud.key);
    fireEvent.click(await screen.findByRole('button', { name: 'New here? Create an account' }));
    type('Email', ' grace@example.org');
    type('Choose a password (8+ characters)', 'longenough1');
    fireEvent.click(screen.getByRole('button', { name: 'Create account' }));
    await screen.findByRole('heading', { name: heading });
    if (confirm) expect(screen.getByRole('status').textContent).toBe(note);
  });

  it('sends a reset link and returns to sign-in; switching modes clears the note', async () => {
    await draw(cloud.key);
    fireEvent.click(await screen.findByRole('button', { name: 'Forgot your password?' }));
    expect(screen.queryByLabelText('Password')).toBeNull();
    type('Email', 'ada@example.org ');
    fireEvent.click(screen.getByRole('button', { name: 'Send reset link' }));
    expect((await screen.findByRole('status')).textContent).toBe('If an account exists for ada@example.org, a reset link is on its way.');
    screen.getByRole('heading', { name: 'Sign in' });
    fireEvent.click(screen.getByRole('button', { name: 'New here? Create an account' }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});
