// A stand-in for the cloud project: the authentication service's and the REST interface's
// routes that the Supabase client calls, answered in their wire formats (JWT-shaped tokens,
// refresh-token rotation, the services' error bodies) over a stateful `user_backups` table.
// Page tests call its `fetch` directly; `serveCloud` puts it on a loopback port, with CORS, for
// the program and the browser. Types: cloud.d.mts.
import http from 'node:http';

const b64url = (text) => btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

function json(status, body) {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

function auth_error(status, error_code, msg) {
  return json(status, { code: status, error_code, msg });
}

function rest_error(status, message) {
  return json(status, { code: 'P0001', details: null, hint: null, message });
}

/** Values of a PostgREST `in.(...)` filter, quoted or bare. */
function in_values(filter) {
  const inner = filter.replace(/^in\.\(/, '').replace(/\)$/, '');
  const values = [];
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

function matches(row, query) {
  for (const column of ['user_id', 'kind', 'key']) {
    const filter = query.get(column);
    if (filter === null) continue;
    if (filter.startsWith('eq.') && row[column] !== filter.slice(3)) return false;
    if (filter.startsWith('in.') && !in_values(filter).includes(row[column])) return false;
  }
  return true;
}

export function makeFakeCloud(key = 'sb_publishable_testkeytestkeytestkeytestkey12', address = 'https://cloud.test') {
  let counter = 0;
  const access = new Map();

  const issue = (user, lifetime = cloud.accessLifetime) => {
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

  const user_json = (user) => ({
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

  const session_json = (user) => {
    const pair = issue(user);
    return { ...pair, token_type: 'bearer', expires_in: cloud.accessLifetime, expires_at: Math.floor(Date.now() / 1000) + cloud.accessLifetime, user: user_json(user) };
  };

  const bearer_user = (headers) => {
    const token = (headers.get('authorization') ?? '').replace(/^Bearer /, '');
    const known = access.get(token);
    return known && known.exp > Date.now() / 1000 ? known.user : null;
  };

  const auth = (method, path, query, headers, body) => {
    const email = typeof body.email === 'string' ? body.email : '';
    const password = typeof body.password === 'string' ? body.password : '';
    if (method === 'POST' && path === '/auth/v1/signup') {
      if (cloud.users.some((u) => u.email === email)) return auth_error(422, 'user_already_exists', 'User already registered');
      if (password.length < 8) return auth_error(422, 'weak_password', 'Password should be at least 8 characters.');
      const user = { id: `0000000${cloud.users.length + 1}-aaaa-4bbb-8ccc-000000000000`, email, password, confirmed: !cloud.confirmSignUps };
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

  const rest = (method, query, headers, body) => {
    const user = bearer_user(headers);
    if (!user) return json(401, { code: 'PGRST301', details: null, hint: null, message: 'JWT expired' });
    const failing = cloud.failRest.findIndex((f) => f.method === method);
    if (failing >= 0) {
      const [f] = cloud.failRest.splice(failing, 1);
      return rest_error(f.status, f.message);
    }
    // The table's access rule: a user reaches only their own rows.
    const own = (row) => row.user_id === user.id;
    if (method === 'GET') {
      const columns = (query.get('select') ?? '*').split(',');
      const found = cloud.rows.filter((row) => own(row) && matches(row, query));
      return json(
        200,
        found.map((row) => (columns[0] === '*' ? { ...row } : Object.fromEntries(columns.map((c) => [c, row[c]])))),
      );
    }
    if (method === 'POST') {
      if (query.get('on_conflict') !== 'user_id,kind,key' || !(headers.get('prefer') ?? '').includes('resolution=merge-duplicates'))
        return rest_error(409, 'duplicate key value violates unique constraint "user_backups_pkey"');
      for (const item of body) {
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

  // The AI proxy's routes the program calls with the learner's access token: the model list
  // (native side) and transcription (page), in OpenAI's formats.
  const proxy = async (method, path, headers, request) => {
    if (!bearer_user(headers)) return json(401, { code: 401, message: 'Invalid JWT' });
    if (method === 'GET' && path === '/functions/v1/ai-proxy/v1/models')
      return json(200, { object: 'list', data: cloud.proxyModels.map((id) => ({ id, object: 'model', created: 0, owned_by: 'tessellon' })) });
    if (method === 'POST' && path === '/functions/v1/ai-proxy/v1/audio/transcriptions') {
      const form = await request.formData().catch(() => null);
      const file = form?.get('file');
      if (!file || typeof file === 'string' || file.size === 0) return json(400, { error: { message: 'No audio file was sent.' } });
      cloud.transcriptions.push({ name: file.name, size: file.size, model: form.get('model') });
      return json(200, { text: cloud.transcripts.shift() ?? '' });
    }
    return json(404, { message: 'Not found' });
  };

  const cloud = {
    key,
    address,
    users: [],
    rows: [],
    requests: [],
    confirmSignUps: false,
    accessLifetime: 3600,
    failRest: [],
    refreshTokens: new Map(),
    proxyModels: ['fast', 'smart'],
    transcripts: [],
    transcriptions: [],
    issue,
    sent: (method, path) => cloud.requests.filter((r) => r.method === method && r.path === path),
    fetch: async (input, init) => {
      const request = new Request(input, init);
      const url = new URL(request.url);
      const form = url.pathname.startsWith('/functions/v1/') ? request.clone() : null;
      const text = request.method === 'GET' || request.method === 'HEAD' ? '' : await request.text();
      let body = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = text;
      }
      cloud.requests.push({ method: request.method, path: url.pathname, query: url.searchParams, headers: request.headers, body });
      if (url.origin !== new URL(cloud.address).origin) throw new TypeError('Failed to fetch');
      if (form) return proxy(request.method, url.pathname, request.headers, form);
      if (request.headers.get('apikey') !== key) return json(401, { message: 'Invalid API key' });
      if (url.pathname.startsWith('/auth/v1/'))
        return auth(request.method, url.pathname, url.searchParams, request.headers, body ?? {});
      if (url.pathname === '/rest/v1/user_backups') return rest(request.method, url.searchParams, request.headers, body);
      return json(404, { message: 'Not found' });
    },
  };
  return cloud;
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PATCH, DELETE, OPTIONS',
  'access-control-allow-headers': 'authorization, apikey, content-type, prefer, x-client-info, accept-profile, content-profile, x-supabase-api-version',
  'access-control-expose-headers': 'content-range, x-supabase-api-version',
};

/** Serves `cloud` on 127.0.0.1 at a free port; resolves { url, close() }. Its address becomes the url. */
export function serveCloud(cloud) {
  const server = http.createServer(async (req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks);
    const headers = new Headers();
    for (const [name, value] of Object.entries(req.headers)) if (typeof value === 'string') headers.set(name, value);
    let answer;
    try {
      answer = await cloud.fetch(`${cloud.address}${req.url}`, { method: req.method, headers, body: body.length > 0 ? body : undefined });
    } catch (reason) {
      answer = json(502, { message: String(reason) });
    }
    res.writeHead(answer.status, { ...CORS, ...Object.fromEntries(answer.headers) });
    res.end(Buffer.from(await answer.arrayBuffer()));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      cloud.address = `http://127.0.0.1:${server.address().port}`;
      resolve({ url: cloud.address, close: () => new Promise((done) => server.close(() => done())) });
    });
  });
}
