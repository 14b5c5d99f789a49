// Types of the cloud stand-in (cloud.mjs).
export interface FakeUser {
  id: string;
  email: string;
  password: string;
  confirmed: boolean;
}

export interface FakeRow {
  user_id: string;
  kind: string;
  key: string;
  payload: string;
  updated_at: string;
}

export interface SeenRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: Headers;
  body: unknown;
}

export interface FakeCloud {
  key: string;
  address: string;
  users: FakeUser[];
  rows: FakeRow[];
  requests: SeenRequest[];
  /** Sign-ups need a confirmed e-mail first. */
  confirmSignUps: boolean;
  /** Lifetime of new access tokens, in seconds. */
  accessLifetime: number;
  /** Answers the next REST request of this method with this status and PostgREST error. */
  failRest: Array<{ method: string; status: number; message: string }>;
  /** The refresh tokens still accepted. */
  refreshTokens: Map<string, string>;
  /** The model names the AI proxy lists. */
  proxyModels: string[];
  /** The texts the proxy's transcription answers with, one a request ("" when none is left). */
  transcripts: string[];
  /** What reached the proxy's transcription: the upload's file name and size, and the model. */
  transcriptions: Array<{ name: string; size: number; model: unknown }>;
  fetch: typeof fetch;
  /** A stored pair the cloud would accept, made without a request. */
  issue(user: FakeUser, accessLifetime?: number): { access_token: string; refresh_token: string };
  sent(method: string, path: string): SeenRequest[];
}

export function makeFakeCloud(key?: string, address?: string): FakeCloud;
export function serveCloud(cloud: FakeCloud): Promise<{ url: string; close(): Promise<void> }>;
