import { describe, expect, it } from 'vitest';
import { base64_to_bytes, blob_with_type, bytes_to_base64, copy_bytes } from './bytes';
import { attachment_extension, attachment_kind, attachment_size, picture_alt_text } from './file_card';

describe('the file card facts', () => {
  it.each([
    ['notes.PDF', 'application/octet-stream', 'pdf', 'PDF'],
    ['scan', 'application/pdf', 'scan', 'PDF'], // the MIME type alone names it
    ['essay.docx', '', 'docx', 'Word'],
    ['grid', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'grid', 'Excel'],
    ['deck.pptx', '', 'pptx', 'PowerPoint'],
    ['cards.csv', 'text/csv', 'csv', 'CSV'],
    ['copy.md', '', 'md', 'Markdown'],
    ['copy.json', '', 'json', 'JSON'],
    ['cell-diagram.png', 'image/png', 'png', 'Picture'],
    ['archive.tar.gz', 'application/gzip', 'gz', 'GZ'],
    ['', '', 'file', 'FILE'], // an empty name
  ])('%s (%s)', (name, mime, extension, kind) => {
    expect(attachment_extension(name)).toBe(extension);
    expect(attachment_kind(name, mime)).toBe(kind);
  });

  it.each([
    [4, '3 B'],
    [1364, '1023 B'],
    [1366, '1.0 KB'], // 1024 bytes
    [2_000_000, '1.4 MB'],
  ])('%i base64 characters show as %s', (length, shown) => {
    expect(attachment_size('A'.repeat(length))).toBe(shown);
  });

  it.each([
    ['cell_membrane--diagram.png', 'cell membrane diagram'],
    ['photo', 'photo'],
    ['a.b.jpeg', 'a.b'],
  ])('alt text of %s', (name, alt) => {
    expect(picture_alt_text(name)).toBe(alt);
  });
});

describe('byte and base64 conversions', () => {
  it('reads bare base64, a data URL and base64 with line breaks alike', () => {
    for (const text of ['AAEC/w==', 'data:application/octet-stream;base64,AAEC/w==', 'AAEC\r\n/w==\n'])
      expect(Array.from(base64_to_bytes(text))).toEqual([0, 1, 2, 255]);
  });

  it('encodes a large file whole: the chunking never shows', () => {
    const bytes = Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7) % 256);
    expect(bytes_to_base64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it('encodes 100,000 random bytes as the standard encoding and reads them back', () => {
    const bytes = new Uint8Array(100_000);
    for (let i = 0; i < bytes.length; i += 65_536) crypto.getRandomValues(bytes.subarray(i, i + 65_536));
    const text = bytes_to_base64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(base64_to_bytes(text)).toEqual(bytes);
  });

  it('copies only the viewed part of a typed view', () => {
    const buffer = Uint8Array.from([1, 2, 3, 4, 5]).buffer;
    const copy = copy_bytes(new Uint8Array(buffer, 1, 3));
    expect(Array.from(copy)).toEqual([2, 3, 4]);
    expect(copy.buffer).not.toBe(buffer);
    expect(Array.from(copy_bytes([9, 8]))).toEqual([9, 8]);
  });

  it('keeps a blob that already has the type', () => {
    const blob = new Blob(['x'], { type: 'text/csv' });
    expect(blob_with_type(blob, 'text/csv')).toBe(blob);
    expect(blob_with_type(blob, 'text/plain').type).toBe('text/plain');
  });
});
