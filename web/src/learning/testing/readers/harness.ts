// A page for the browser tests: the composer's attachment reading (PDF, Word, Excel, PowerPoint,
// text) and the reading of linked pages, with the real readers, driven from the test through
// `window.readersHarness`. Built on its own (tests/browser/readers.spec.mjs); no part of the
// program. Links are fetched straight from the test's loopback server, standing in for the
// desktop shell's page fetch.

import { ComposerAttachment } from '../../composer_attachment';
import { page_link_readers, read_linked_page, type LinkReaders } from '../../linked_pages';

const fetched_readers: LinkReaders = {
  ...page_link_readers,
  in_desktop: () => true,
  fetch_web_page: async (url) => {
    const reply = await fetch(url);
    const bytes = new Uint8Array(await reply.arrayBuffer());
    return { ok: true, page: { url: reply.url, contentType: reply.headers.get('content-type') ?? '', status: reply.status, bytes } };
  },
};

const harness = {
  /** Attaches the file at `url` as the composer does; what the composer holds and shows afterwards. */
  async attach(url: string, name: string, type: string) {
    const file = new File([await (await fetch(url)).arrayBuffer()], name, { type });
    const composer = new ComposerAttachment({ accepts_files: () => true, picture_notice: () => '' });
    const flags: boolean[] = [];
    composer.state.subscribe((state) => flags.push(state.reading));
    await composer.attach_file(file);
    const { pending, notice, reading } = composer.state.get();
    return {
      notice,
      reading,
      readingShown: flags.includes(true),
      pending: pending && { ...pending.extraction, isImage: pending.isImage, filename: pending.attachment.filename },
    };
  },
  /** A linked page read as a chat question reads it; a failure as its sentence. */
  async link(url: string, question: string) {
    try {
      return { page: await read_linked_page(url, question, fetched_readers) };
    } catch (error) {
      return { failure: error instanceof Error ? error.message : String(error) };
    }
  },
};

Object.assign(window, { readersHarness: harness });
