// A tool server that misbehaves on purpose, for the tool-server client's tests. The first
// argument picks the behaviour:
//   good       answers initialize, tools/list and tools/call (tools: echo, flood, die, big)
//   banner     prints a line of text first, then as good
//   silent     reads everything and answers nothing
//   exit       exits at once
//   noisy      malformed JSON, id-less lines and a reply with a string id around each reply
//   bad-utf8   bytes that are not UTF-8 before the reply to initialize
//   deaf       as good, but stops reading its input after tools/list
//   stubborn   as good, and ignores SIGTERM
//   exit-once  exits at once the first time in a folder (leaving a mark there), then as good
// Tools: echo {text} answers the text; flood sends a 50 MB line without a line break,
// a million notifications and a storm of replies to other ids before its answer; die exits
// mid-call; image answers a text, an image and a text.
import { existsSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const mode = process.argv[2] ?? 'good';
const out = process.stdout;
const send = (message) => out.write(JSON.stringify(message) + '\n');

if (mode === 'exit') process.exit(0);
if (mode === 'exit-once' && !existsSync('.exited-once')) {
  writeFileSync('.exited-once', '');
  process.exit(0);
}
if (mode === 'stubborn') process.on('SIGTERM', () => {});
if (mode === 'banner') out.write('Starting the stand-in server, please wait\n');

function flood(id, then) {
  out.write('x'.repeat(50 * 1024 * 1024));
  out.write('\n');
  const note = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info' } }) + '\n';
  let chunk = '';
  for (let i = 0; i < 1000; i += 1) chunk += note;
  for (let i = 0; i < 1000; i += 1) out.write(chunk);
  for (let i = 0; i < 100000; i += 1) out.write(JSON.stringify({ jsonrpc: '2.0', id: id + 1 + i, result: {} }) + '\n');
  then();
}

function answer(message) {
  const { id, method, params } = message;
  const reply = (result) => {
    if (mode === 'noisy') {
      out.write('{"jsonrpc": "2.0", "id": \n');
      send({ jsonrpc: '2.0', method: 'notifications/progress', params: {} });
      send({ jsonrpc: '2.0', id: 'abc', result: { wrong: true } });
    }
    send({ jsonrpc: '2.0', id: mode === 'noisy' ? String(id) : id, result });
    if (mode === 'noisy') out.write('not json at all\n');
  };
  if (method === 'initialize') {
    if (mode === 'bad-utf8') out.write(Buffer.from([0x7b, 0xff, 0xfe, 0x0a]));
    reply({ protocolVersion: '2024-11-05', capabilities: { tools: {} }, serverInfo: { name: 'Stand-in\tserver', version: '1.0' } });
  } else if (method === 'tools/list') {
    reply({
      tools: [
        { name: 'echo', description: 'Says the text back.', annotations: { readOnlyHint: true } },
        { name: 'flood', description: 'Floods its output.' },
        { name: 'die', description: 'Exits mid-call.', annotations: { destructiveHint: true } },
        { name: 'image', description: 'Answers with a picture.' },
      ],
    });
    if (mode === 'deaf') {
      lines.pause();
      process.stdin.pause();
      setInterval(() => {}, 60000);  // paused input no longer keeps the server alive
    }
  } else if (method === 'tools/call') {
    const name = params?.name;
    if (name === 'echo') reply({ content: [{ type: 'text', text: String(params.arguments?.text ?? '') }] });
    else if (name === 'flood') flood(id, () => reply({ content: [{ type: 'text', text: 'still here' }] }));
    else if (name === 'die') process.exit(3);
    else if (name === 'image')
      reply({ content: [{ type: 'text', text: 'x' }, { type: 'image', data: 'AA==', mimeType: 'image/png' }, { type: 'text', text: 'y' }] });
    else send({ jsonrpc: '2.0', id, error: { code: -32601, message: `No tool ${name}` } });
  }
}

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (mode === 'silent') return;
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (message.id !== undefined) answer(message);
});
lines.on('close', () => {
  if (mode !== 'stubborn') process.exit(0);
});
