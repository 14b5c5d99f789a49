// A stand-in for whisper.cpp's speech server on a loopback port, with CORS: its root answers,
// and POST /inference takes the multipart upload (file, temperature, response_format, model).
// Every upload is decoded whole with ffprobe and ffmpeg when they are installed; audio they
// cannot read gets the server's own refusal, an ok answer holding only `error`. Each readable
// upload takes the next text of `transcripts`; `delays` holds the answer back (ms) per upload, and
// `statuses` answers an upload with an error status instead. Each upload records `answerMs`, the
// stand-in's own time from the whole request read to its answer.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
  'access-control-allow-headers': 'content-type',
};

const run = (command, args) =>
  new Promise((resolve) => execFile(command, args, { timeout: 30000 }, (error, stdout) => resolve(error ? null : stdout)));

let tools;
async function have_tools() {
  tools ??= Promise.all([run('ffprobe', ['-version']), run('ffmpeg', ['-version'])]).then((found) => found.every(Boolean));
  return tools;
}

/** Decodes `bytes` whole; gives its length in seconds, or null when it cannot be read. */
async function decode(bytes) {
  if (!(await have_tools())) return bytes.length > 0 ? 0 : null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-speech-'));
  try {
    const file = path.join(dir, 'upload');
    fs.writeFileSync(file, bytes);
    const probe = await run('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', file]);
    if (!probe || !probe.includes('audio')) return null;
    const out = await run('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 's16le', '-ac', '1', '-ar', '16000', path.join(dir, 'pcm')]);
    if (out === null) return null;
    return fs.statSync(path.join(dir, 'pcm')).size / 32000;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * Starts the stand-in; resolves { url, uploads, transcripts, delays, statuses, down, close() }. While `down`
 * is true its root answers 503, as a server still loading its model.
 */
export function serveSpeech({ transcripts = [], delays = [], statuses = [] } = {}) {
  const state = { url: '', uploads: [], transcripts, delays, statuses, down: false, close: null };
  const server = http.createServer(async (req, res) => {
    const send = (status, body) => {
      res.writeHead(status, { ...CORS, 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    if (req.method === 'GET' && req.url === '/' && state.down) return send(503, { error: 'loading model' });
    if (req.method === 'GET' && req.url === '/') {
      res.writeHead(200, { ...CORS, 'content-type': 'text/html' });
      res.end('<html><body>whisper.cpp server</body></html>');
      return;
    }
    if (req.method !== 'POST' || req.url !== '/inference') return send(404, { error: 'Not found' });
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const received = performance.now();
    const form = await new Response(Buffer.concat(chunks), { headers: { 'content-type': req.headers['content-type'] ?? '' } })
      .formData()
      .catch(() => null);
    const file = form?.get('file');
    if (!file || typeof file === 'string') return send(200, { error: 'no \'file\' field in the request' });
    const bytes = Buffer.from(await file.arrayBuffer());
    const upload = { name: file.name, type: file.type, size: bytes.length, model: form.get('model'), fields: [...form.keys()], seconds: null, answerMs: null };
    const at = state.uploads.push(upload) - 1;
    upload.seconds = await decode(bytes);
    if (upload.seconds === null) return send(200, { error: 'failed to read audio data' });
    if ((state.statuses[at] ?? 200) !== 200) return send(state.statuses[at], { error: 'the model failed' });
    const delay = state.delays[at] ?? 0;
    if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
    upload.answerMs = performance.now() - received;
    send(200, { text: state.transcripts[at] ?? '' });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      state.url = `http://127.0.0.1:${server.address().port}`;
      state.close = () => new Promise((done) => server.close(() => done()));
      resolve(state);
    });
  });
}
