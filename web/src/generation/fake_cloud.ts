/**
 * A stand-in for the cloud project in page tests: the authentication service's and the REST
 * interface's routes that the Supabase client calls, answered in their wire formats (JWT-shaped
 * tokens, refresh-token rotation, the services' error bodies) over a stateful `user_backups` table.
 */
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
  /** Answers the next REST request matching (method, path) with this status and PostgREST error. */
  failRest: Array<{ method: string; status: number; message: string }>;
  /** The refresh tokens still accepted. */
  refreshTokens: Map<string, string>;
  fetch: typeof fetch;
  /** A stored pair the cloud would accept, made without a request. */
  issue(user: FakeUser, accessLifetime?: number): { access_token: string; refresh_token: string };
  sent(method: string, path: string): SeenRequest[];
}

const b64url = (text: string): string => btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

function auth_error(status: number, error_code: string, msg: string): Response {
  return json(status, { code: status, error_code, msg });
}

function rest_error(status: number, message: string): Response {
  return json(status, { code: 'P0001', details: null, hint: null, message });
}

/** Values of a PostgREST `in.(...)` filter, quoted or bare. */
function in_values(filter: string): string[] {
  const inner = filter.replace(/^in\.\(/, '').replace(/\)$/, '');
  const values: string[] = [];
  let at = 0;
  while (at < inner.length) {
    if (inner[at] === '"') {
      let value = '';
      at += 1;
      while (at < inner.length && inner[at] !== '"') {
        if (inner[at] === '\\') at += 1;
        value += inner[at];
        at += 1;
      }
      values.push(value);
      at += 2;
    } else {
      const end = inner.indexOf(',', at);
      values.push(inner.slice(at, end < 0 ? inner.length : end));
      at = end < 0 ? inner.length : end + 1;
    }
  }
  return values;
}

function matches(row: FakeRow, query: URLSearchParams): boolean {
  for (const column of ['user_id', 'kind', 'key'] as const) {
    const filter = query.get(column);
    if (filter === null) continue;
    if (filter.startsWith('eq.') && row[column] !== filter.slice(3)) return false;
    if (filter.startsWith('in.') && !in_values(filter).includes(row[column])) return false;
  }
  return true;
}

export function make_fake_cloud(key = 'sb_publishable_testkeytestkeytestkeytestkey12', address = 'https://cloud.test'): FakeCloud {
  let counter = 0;
  const access = new Map<string, { user: FakeUser; exp: number }>();

  const issue = (user: FakeUser, lifetime = cloud.accessLifetime) => {
    counter += 1;
    const exp = Math.floor(Date.now() / 1000) + lifetime;
    const access_token = [
      b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' })),
      b64url(JSON.stringify({ sub: user.id, email: user.email, exp, role: 'authenticated', session_id: `s${counter}` })),
      b64url(`signature-${counter}`),
    ].join('.');
    const refresh_token = `refresh-${counter}`;
    access.set(access_token, { user, exp });
    cloud.refreshTokens.set(refresh_token, user.id);
    return { access_token, refresh_token };
  };

  const user_json = (user: FakeUser) => ({
    id: user.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: user.email,
    email_confirmed_at: user.confirmed ? '2026-01-01T00:00:00Z' : null,
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: {},
    identities: [],
    created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-01T00:00:00Z',
  });

  const session_json = (user: FakeUser) => {
    const pair = issue(user);
    return { ...pair, token_type: 'bearer', expires_in: cloud.accessLifetime, expires_at: Math.floor(Date.now() / 1000) + cloud.accessLifetime, user: user_json(user) };
  };

  const bearer_user = (headers: Headers): FakeUser | null => {
    const token = (headers.get('authorization') ?? '').replace(/^Bearer /, '');
    const known = access.get(token);
    return known && known.exp > Date.now() / 1000 ? known.user : null;
  };

  const auth = (method: string, path: string, query: URLSearchParams, headers: Headers, body: Record<string, unknown>): Response => {
    const email = typeof body.email === 'string' ? body.email : '';
    const password = typeof body.password === 'string' ? body.password : '';
    if (method === 'POST' && path === '/auth/v1/signup') {
      if (cloud.users.some((u) => u.email === email)) return auth_error(422, 'user_already_exists', 'User already registered');
      if (password.length < 8) return auth_error(422, 'weak_password', 'Password should be at least 8 characters.');
      const user: FakeUser = { id: `0000000${cloud.users.length + 1}-aaaa-4bbb-8ccc-000000000000`, email, password, confirmed: !cloud.confirmSignUps };
      cloud.users.push(user);
      return json(200, user.confirmed ? session_json(user) : { ...user_json(user), confirmation_sent_at: '2026-01-01T00:00:00Z' });
    }
    if (method === 'POST' && path === '/auth/v1/token' && query.get('grant_type') === 'password') {
      const user = cloud.users.find((u) => u.email === email && u.password === password);
      if (!user) return auth_error(400, 'invalid_credentials', 'Invalid login credentials');
      if (!user.confirmed) return auth_error(400, 'email_not_confirmed', 'Email not confirmed');
      return json(200, session_json(user));
    }
    if (method === 'POST' && path === '/auth/v1/token' && query.get('grant_type') === 'refresh_token') {
      const token = typeof body.refresh_token === 'string' ? body.refresh_token : '';
      const owner = cloud.refreshTokens.get(token);
      const user = cloud.users.find((u) => u.id === owner);
      if (!user) return auth_error(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
      cloud.refreshTokens.delete(token);
      return json(200, session_json(user));
    }
    if (method === 'GET' && path === '/auth/v1/user') {
      const user = bearer_user(headers);
      if (!user) return auth_error(403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired');
      return json(200, user_json(user));
    }
    if (method === 'POST' && path === '/auth/v1/recover') return json(200, {});
    if (method === 'POST' && path === '/auth/v1/logout') return new Response(null, { status: 204 });
    return auth_error(404, 'not_found', 'Not found');
  };

  const rest = (method: string, query: URLSearchParams, headers: Headers, body: unknown): Response => {
    const user = bearer_user(headers);
    if (!user) return json(401, { code: 'PGRST301', details: null, hint: null, message: 'JWT expired' });
    const failing = cloud.failRest.findIndex((f) => f.method === method);
    if (failing >= 0) {
      const [f] = cloud.failRest.splice(failing, 1);
      return rest_error(f.status, f.message);
    }
    // The table's access rule: a user reaches only their own rows.
    const own = (row: FakeRow) => row.user_id === user.id;
    if (method === 'GET') {
      const columns = (query.get('select') ?? '*').split(',');
      const found = cloud.rows.filter((row) => own(row) && matches(row, query));
      return json(
        200,
        found.map((row) => (columns[0] === '*' ? { ...row } : Object.fromEntries(columns.map((c) => [c, row[c as keyof FakeRow]])))),
      );
    }
    if (method === 'POST') {
      if (query.get('on_conflict') !== 'user_id,kind,key' || !(headers.get('prefer') ?? '').includes('resolution=merge-duplicates'))
        return rest_error(409, 'duplicate key value violates unique constraint "user_backups_pkey"');
      for (const item of body as FakeRow[]) {
        if (item.user_id !== user.id) return rest_error(403, 'new row violates row-level security policy for table "user_backups"');
        const at = cloud.rows.findIndex((row) => row.user_id === item.user_id && row.kind === item.kind && row.key === item.key);
        const row = { user_id: item.user_id, kind: item.kind, key: item.key, payload: item.payload, updated_at: item.updated_at };
        if (at >= 0) cloud.rows[at] = row;
        else cloud.rows.push(row);
      }
      return new Response(null, { status: 201 });
    }
    if (method === 'DELETE') {
      cloud.rows = cloud.rows.filter((row) => !(own(row) && matches(row, query)));
      return new Response(null, { status: 204 });
    }
    return rest_error(405, 'Method not allowed');
  };

  const cloud: FakeCloud = {
    key,
    address,
    users: [],
    rows: [],
    requests: [],
    confirmSignUps: false,
    accessLifetime: 3600,
    failRest: [],
    refreshTokens: new Map(),
    issue,
    sent: (method, path) => cloud.requests.filter((r) => r.method === method && r.path === path),
    fetch: async (input: RequestInfo | URL, init?: RequestInit) => {
      const request = new Request(input, init);
      const url = new URL(request.url);
      const text = request.method === 'GET' || request.method === 'HEAD' ? '' : await request.text();
      let body: unknown = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = text;
      }
      cloud.requests.push({ method: request.method, path: url.pathname, query: url.searchParams, headers: request.headers, body });
      if (url.origin !== new URL(address).origin) throw new TypeError('Failed to fetch');
      if (request.headers.get('apikey') !== key) return json(401, { message: 'Invalid API key' });
      if (url.pathname.startsWith('/auth/v1/'))
        return auth(request.method, url.pathname, url.searchParams, request.headers, (body ?? {}) as Record<string, unknown>);
      if (url.pathname === '/rest/v1/user_backups') return rest(request.method, url.searchParams, request.headers, body);
      return json(404, { message: 'Not found' });
    },
  };
  return cloud;
}
