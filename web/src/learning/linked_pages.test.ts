import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  clip_page_text,
  find_question_links,
  linked_page_source,
  page_references,
  page_title_and_body,
  read_linked_page,
  read_question_links,
  select_pdf_pages,
  type LinkReaders,
} from './linked_pages';

const encode = (text: string): Uint8Array => new TextEncoder().encode(text);

/** Readers over one fake reply per address; PDFs are "read" as the pages given. */
function readers(replies: Record<string, { status?: number; type?: string; body: Uint8Array | string; url?: string }>, pdf: string[] = []): LinkReaders & { pdf_reads: number } {
  const r = {
    pdf_reads: 0,
    in_desktop: () => true,
    fetch_web_page: async (url: string) => {
      const reply = replies[url];
      if (!reply) return { ok: false as const, message: 'Links to this machine or a private network can\'t be read.' };
      const bytes = typeof reply.body === 'string' ? encode(reply.body) : reply.body;
      return { ok: true as const, page: { url: reply.url ?? url, contentType: reply.type ?? 'text/html', status: reply.status ?? 200, bytes } };
    },
    pdf_pages: async () => {
      r.pdf_reads += 1;
      return pdf;
    },
    html_to_text: (html: string) => html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim(),
  };
  return r;
}

afterEach(() => vi.useRealTimers());

describe('links and page references in a question', () => {
  it.each([
    ['one link and trailing punctuation', 'see https://a.example/x. thanks', ['https://a.example/x']],
    ['a link closed by a bracket', '(https://a.example/y) and [http://b.example/z]', ['https://a.example/y', 'http://b.example/z']],
    // Repeats are skipped and the search stops after two different links.
    ['three repeats and a second link', 'https://a.example https://a.example https://a.example HTTPS://b.example/q?x=1! https://c.example', ['https://a.example', 'HTTPS://b.example/q?x=1']],
    ['no link', 'what is a tide?', []],
    // The bracket that closes an IPv6 host belongs to the link; a later one still ends it.
    ['an IPv6 host', 'read http://[::1]:8080/x please', ['http://[::1]:8080/x']],
    ['an IPv6 host with a zone, in brackets', '[https://[fe80::1%25eth0]/a]', ['https://[fe80::1%25eth0]/a']],
    ['an IPv6 host alone', 'http://[2001:db8::7].', ['http://[2001:db8::7]']],
  ])('finds %s', (_name, text, expected) => {
    expect(find_question_links(text)).toEqual(expected);
  });

  it.each([
    ['pp. 3-5', [3, 4, 5]],
    // The range spans 20 or more: only its two ends.
    ['pages 3 to 40', [3, 40]],
    ['page 2, 9', [2, 9]],
    ['p. 0', []],
    ['Page 7 and page 7', [7]],
    ['pages 9–7', [7, 9]],
    ['nothing here', []],
  ])('%s names %j', (text, expected) => {
    expect(page_references(text)).toEqual(expected);
  });
});

describe('clipping and choosing PDF pages', () => {
  it('clips a long text with the note that the page continues', () => {
    expect(clip_page_text('abc', 3)).toBe('abc');
    expect(clip_page_text('abcd', 3)).toBe('abc\n\n…(the page continues; ask for a later part if you need it)');
  });

  const pages = Array.from({ length: 300 }, (_, i) => `Text of page ${i + 1}. ${'x'.repeat(500)}`);

  it('sends only the named page of a 300-page PDF', () => {
    const { text, pagesSent } = select_pdf_pages(pages, [120, 400]);
    expect(pagesSent).toEqual([120]);
    expect(text).toBe(`[Page 120 of 300]\n${pages[119]}`);
  });

  it('sends the leading pages up to 14,000 characters and says which were not shown', () => {
    const { text, pagesSent } = select_pdf_pages(pages, []);
    expect(pagesSent).toEqual([]);
    const blocks = text.split('\n\n');
    const last = blocks.pop()!;
    expect(last).toMatch(/^…\(pages (\d+)–300 not shown; name a page to read it\)$/);
    const shown = blocks.join('\n\n');
    expect(shown.length).toBeLessThanOrEqual(14_000 + blocks.length * 2);
    expect(blocks).toHaveLength(Number(/pages (\d+)/.exec(last)![1]) - 1);
  });

  it('always sends page 1, however long', () => {
    const { text } = select_pdf_pages(['y'.repeat(20_000), 'second'], []);
    expect(text.startsWith(`[Page 1 of 2]\n${'y'.repeat(20_000)}`)).toBe(true);
    expect(text.endsWith('…(pages 2–2 not shown; name a page to read it)')).toBe(true);
  });
});

describe('the main content of an HTML page', () => {
  const long = 'word '.repeat(100);
  it.each([
    ['a main element with enough text', `<title>T &amp; U</title><body><nav>menu</nav><main>${long}</main><p>tail</p></body>`, 'T & U', long],
    // 300 characters in main: the whole body is taken.
    ['a short main element', `<body><main>${'m'.repeat(300)}</main><p>tail</p></body>`, '', `<main>${'m'.repeat(300)}</main><p>tail</p>`],
    ['scripts, comments and navigation removed', '<body><script>x()</script><!-- c --><header>h</header><p>kept</p></body>', '', '   <p>kept</p>'],
    // "İ" lower-cases to two characters: the end of the body is still found where it is.
    ['a letter that lower-cases to two before the end of the body', '<BODY>İ<p>kept</p></BODY>', '', 'İ<p>kept</p>'],
    ['a script never closed is kept; a main element never closed is passed over', `<body><script>a<main>${long}<article>${long}</article></body>`, '', long],
    ['a title in capitals', '<TITLE>Tides</TITLE ><body>b</body>', 'Tides', 'b'],
  ])('%s', (_name, html, title, body) => {
    const to_text = (h: string) => h.replace(/&amp;/g, '&').replace(/<[^>]*>/g, '');
    expect(page_title_and_body(html, to_text)).toEqual({ title, body });
  });
});

describe('reading a linked page', () => {
  const pdf_pages = Array.from({ length: 300 }, (_, i) => `Page ${i + 1} words`);

  it('reads a 300-page PDF at the page the question names, titled by its file name', async () => {
    const r = readers({ 'https://x.example/docs/My%20Guide.pdf': { type: 'application/pdf', body: '%PDF-1.7' } }, pdf_pages);
    const page = await read_linked_page('https://x.example/docs/My%20Guide.pdf', 'what does page 120 say?', r);
    expect(page).toMatchObject({ kind: 'pdf', title: 'My Guide.pdf', pageCount: 300, pagesSent: [120], text: '[Page 120 of 300]\nPage 120 words' });
    expect(linked_page_source(page, 1)).toEqual({
      id: 1,
      title: 'My Guide.pdf — page 120 of 300',
      url: 'https://x.example/docs/My%20Guide.pdf',
      extract: page.text,
      publisher: 'x.example',
      kind: 'web',
      note: 'A link the person pasted, read by the app.',
    });
  });

  it('reads an octet-stream reply that starts with %PDF as a PDF', async () => {
    const r = readers({ 'https://x.example/get?id=4': { type: 'application/octet-stream', body: '%PDF-1.4 bytes' } }, ['one']);
    expect((await read_linked_page('https://x.example/get?id=4', '', r)).kind).toBe('pdf');
    expect(r.pdf_reads).toBe(1);
  });

  it('keeps a PDF file name that does not percent-decode as written', async () => {
    const r = readers({ 'https://x.example/a%E0%A4.pdf': { type: 'application/pdf', body: '%PDF' } }, ['one']);
    expect((await read_linked_page('https://x.example/a%E0%A4.pdf', '', r)).title).toBe('a%E0%A4.pdf');
  });

  it.each([
    ['an error status', { status: 404, body: 'missing' }, 'That page answered with an error (404).'],
    ['a PDF without text', { type: 'application/pdf', body: '%PDF' }, 'That PDF has no readable text (it may be scanned images).'],
    ['an HTML page without text', { body: '<html><body><script>x</script></body></html>' }, 'That page has no readable text (it may need sign-in or run entirely as an app).'],
    ['a blank text reply', { type: 'text/plain', body: '  \n ' }, 'That link returned nothing readable.'],
  ])('refuses %s with its sentence', async (_name, reply, sentence) => {
    await expect(read_linked_page('https://x.example/p', '', readers({ 'https://x.example/p': reply }, ['', ' ']))).rejects.toThrow(sentence);
  });

  it('titles an HTML page without a title by its final address', async () => {
    const r = readers({ 'https://x.example/p': { url: 'https://www.x.example/final', body: '<!DOCTYPE html><title> </title><p>Tides rise twice a day.</p>' } });
    const page = await read_linked_page('https://x.example/p', '', r);
    expect(page).toEqual({ url: 'https://www.x.example/final', title: 'https://www.x.example/final', kind: 'html', text: 'Tides rise twice a day.' });
    expect(linked_page_source(page, 2).publisher).toBe('x.example');
  });

  it('turns each link of a question into a source or a note', async () => {
    const r = readers({ 'https://ok.example/a': { type: 'text/plain', body: 'Plain words.' } });
    const reading = await read_question_links('compare http://127.0.0.1:9/x and https://ok.example/a.', r);
    expect(reading.notes).toEqual(["http://127.0.0.1:9/x: Links to this machine or a private network can't be read."]);
    expect(reading.sources.map((s) => [s.id, s.title, s.extract])).toEqual([[1, 'https://ok.example/a', 'Plain words.']]);
  });

  it('notes a link that takes longer than its limit and reads the next', async () => {
    vi.useFakeTimers();
    const r = readers({ 'https://b.example/': { type: 'text/plain', body: 'B' } });
    const slow = { ...r, fetch_web_page: (url: string) => (url.includes('slow') ? new Promise<never>(() => {}) : r.fetch_web_page(url)) };
    const pending = read_question_links('https://slow.example/ then https://b.example/', slow, 25_000);
    await vi.advanceTimersByTimeAsync(25_000);
    const reading = await pending;
    expect(reading.notes).toEqual(['https://slow.example/ took too long to load, so it was not read.']);
    expect(reading.sources.map((s) => s.id)).toEqual([1]);
  });

  it('reads nothing outside the desktop app', async () => {
    const r = { ...readers({}), in_desktop: () => false };
    expect(await read_question_links('https://a.example', r)).toEqual({ sources: [], notes: [] });
    await expect(read_linked_page('https://a.example', '', r)).rejects.toThrow('Links are read by the desktop app.');
  });
});
