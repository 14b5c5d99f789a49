/**
 * The cloud account as other page modules see it: whether the learner is signed in and the
 * current access token. The sign-in itself publishes here.
 */
import { useEffect, useSyncExternalStore } from 'react';
import { Cell } from '../model/settings_store';

export interface AccountSnapshot {
  signedIn: boolean;
  accessToken: string | null;
}

const account_cell = new Cell<AccountSnapshot>({ signedIn: false, accessToken: null });

/** The access token of the client's current session, or null. */
export function current_access_token(): string | null {
  return account_cell.get().accessToken;
}

export function is_signed_in(): boolean {
  return account_cell.get().signedIn;
}

/** Called by the sign-in whenever its session changes. */
export function publish_account(snapshot: AccountSnapshot): void {
  account_cell.publish(snapshot);
}

export function on_account_change(listener: (snapshot: AccountSnapshot) => void): () => void {
  return account_cell.subscribe(listener);
}

let restorer: (() => void) | null = null;

/** The sign-in hands over how to restore the stored session; the first view to ask runs it. */
export function set_account_restorer(restore: () => void): void {
  restorer = restore;
}

export function use_signed_in(): boolean {
  useEffect(() => restorer?.(), []);
  return useSyncExternalStore(
    (listener) => account_cell.subscribe(listener),
    () => account_cell.get().signedIn,
  );
}
