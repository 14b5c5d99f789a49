import { afterEach, describe, expect, it } from 'vitest';

import { install_bridge, remove_bridge } from '../app/testing/fake_bridge';
import {
  DESKTOP_ONLY,
  annotated_page_svg,
  deleteManual,
  findRelevantPages,
  importManualFromFile,
  listManuals,
  manual_title,
  parse_manual_answer,
  strip_manual_answer,
} from './manuals';

afterEach(() => remove_bridge());

const block = (body: string) => `Here it is.\n\n\`\`\`manual-answer\n${body}\n\`\`\`\n\nCheck the seal.`;

describe('manual answers', () => {
  it('reads the block, leaving out a box without h and refusing an empty reasoning', () => {
    expect(parse_manual_answer(block('{"found":true,"boundingBox":{"x":0.1,"y":0.2,"w":0.05,"h":0.05},"reasoning":"The valve","citedText":" Valve ","confidence":"high"}'))).toEqual({
      found: true,
      boundingBox: { x: 0.1, y: 0.2, w: 0.05, h: 0.05 },
      reasoning: 'The valve',
      citedText: 'Valve',
      confidence: 'high',
    });
    expect(parse_manual_answer(block('{"found":true,"boundingBox":{"x":0.1,"y":0.2,"w":0.05},"reasoning":"r"}'))).toMatchObject({
      found: true,
      boundingBox: null,
      confidence: 'low',
    });
    expect(parse_manual_answer(block('{"found":false,"boundingBox":{"x":0,"y":0,"w":1,"h":1},"reasoning":"r"}'))?.boundingBox).toBeNull();
    expect(parse_manual_answer(block('{"found":true,"reasoning":"  "}'))).toBeNull();
    expect(parse_manual_answer(block('[1]'))).toBeNull();
    expect(parse_manual_answer('no block')).toBeNull();
    expect(strip_manual_answer(block('{}'))).toBe('Here it is.\n\nCheck the seal.');
  });

  it('circles the example box on a letter page as the numbers say', () => {
    const svg = annotated_page_svg('data:image/png;base64,AA==', 1224, 1584, { x: 0.1, y: 0.2, w: 0.05, h: 0.05 });
    expect(svg).toContain('viewBox="0 0 1224 1584"');
    expect(svg).toContain('<circle cx="153.0" cy="356.4" r="47.5" fill="none" stroke="#ff3b30" stroke-width="7.3"/>');
    expect(annotated_page_svg('p', 0.2, 10, null)).not.toContain('<circle');
    expect(annotated_page_svg('p', 0.2, 10, null)).toContain('viewBox="0 0 1 10"');
  });
});

describe('manual commands', () => {
  it('answers empty outside the desktop app', async () => {
    expect(await listManuals()).toEqual([]);
    expect(await deleteManual('manual-1')).toBe(false);
    expect(await importManualFromFile(new File([''], 'a.pdf'))).toEqual({ ok: false, message: DESKTOP_ONLY });
  });

  it('titles a manual by its file name', () => {
    expect(manual_title('Engine.PDF')).toBe('Engine');
    expect(manual_title('.pdf')).toBe('.pdf');
    expect(manual_title(' Pump manual .pdf')).toBe('Pump manual');
  });

  it('finds pages by meaning above 0.35, else by words', async () => {
    const bridge = install_bridge();
    const pages = [
      { pageNumber: 1, extractedText: 'Safety' },
      { pageNumber: 2, extractedText: 'Priming' },
      { pageNumber: 3, extractedText: 'Wiring' },
    ];
    bridge.replies.set('list_manual_pages', () => pages);
    bridge.replies.set('find_manual_pages', () => [pages[2]]);
    bridge.replies.set('embed_texts', () => ({ model: 'm', dims: 2, vectors: [[1, 0], [0, 1], [0.9, 0.1], [0.35, Math.sqrt(1 - 0.35 ** 2)]] }));
    expect((await findRelevantPages('m1', ' how to prime? ')).map((p) => p.pageNumber)).toEqual([2]);
    expect(bridge.calls.find(([c]) => c === 'embed_texts')?.[1]).toEqual({ texts: ['how to prime?', 'Safety', 'Priming', 'Wiring'], chatModel: '' });
    bridge.replies.set('embed_texts', () => {
      throw 'no provider';
    });
    expect((await findRelevantPages('m1', 'wiring')).map((p) => p.pageNumber)).toEqual([3]);
    expect(await findRelevantPages('m1', '   ')).toEqual([]);
  });
});
