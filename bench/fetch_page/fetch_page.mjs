// Reading a large web page: fetch_web_page of a 10 MB (and a 12 MB) HTML page from the
// stand-in, from the call to the decoded text in the page, against the floor measured in the
// same run: curl's loopback transfer of the same page plus the channel's bare echo of the same
// byte array (as JSON, parsed in the page).
import { execFileSync } from 'node:child_process';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { startFake } from '../../tests/e2e/lib/fake.mjs';

const runs = Number(process.argv[2] ?? 5);
const MB = 1024 * 1024;
const html = (bytes) => ({
  status: 200,
  headers: { 'Content-Type': 'text/html; charset=utf-8' },
  body: [{ text: '<!doctype html><html><body><p>' }, { text: 'a', repeat: bytes - 49 }, { text: '</p></body></html>\n' }],
});
const fake = await startFake({
  routes: [
    { method: 'GET', path: '/10mb.html', responses: [html(10 * MB)] },
    { method: 'GET', path: '/12mb.html', responses: [html(12 * MB)] },
  ],
});
const port = new URL(fake.url).port;
const app = await startApp({ env: { TESSELLON_TEST_FETCH_ALLOW: `127.0.0.1:${port}` } });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');
  for (const size of [10, 12]) {
    const url = `${fake.url}/${size}mb.html`;
    const curl = [];
    for (let i = 0; i < runs; i++) {
      curl.push(Number(execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_total}', url], { encoding: 'utf8' })) * 1000);
    }
    const page = await driver.executeScript(`
      const [url, runs, size] = arguments;
      const echo = window.webkit.messageHandlers.tessellonTestEcho;
      const fetchTimes = [], echoTimes = [];
      let length = 0;
      for (let i = 0; i < runs; i++) {
        const t = performance.now();
        const reply = await window.__TESSELLON__.invoke('fetch_web_page', { url });
        length = new TextDecoder().decode(Uint8Array.from(reply.body)).length;
        fetchTimes.push(performance.now() - t);
      }
      const text = JSON.stringify(Array.from({ length: size }, () => 97));
      for (let i = 0; i < runs; i++) {
        const t = performance.now();
        Uint8Array.from(JSON.parse(await echo.postMessage(text)));
        echoTimes.push(performance.now() - t);
      }
      return { fetchTimes, echoTimes, length };
    `, url, runs, size * MB);
    const fetchMs = median(page.fetchTimes);
    const floor = median(curl) + median(page.echoTimes);
    console.log(`fetch_web_page of a ${size} MB page (${page.length} characters decoded), median of ${runs}:`);
    console.log(`  call to decoded text ${fetchMs.toFixed(1)} ms; floor: curl ${median(curl).toFixed(1)} ms + channel echo ${median(page.echoTimes).toFixed(1)} ms`);
    console.log(`  ratio ${(fetchMs / floor).toFixed(2)}x${size === 10 ? ' (target: at most 1.3x)' : ''}`);
  }
} finally {
  await app.stop();
  fake.stop();
}
