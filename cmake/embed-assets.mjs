// Turns a built page folder into an embedded asset set: every file Brotli-compressed
// (22-bit window) into one blob, plus a C++ table of paths, content types, offsets and
// the SHA-256 hash source of every script file for the content-security policy.
//
// usage: node embed-assets.mjs <page folder> <out dir> <symbol prefix> [quality] [mount path] [no-inline-hashes]
//
// The end-to-end test pages are embedded with no-inline-hashes: their inline scripts stand
// for script that was not part of the build, which the policy must stop.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync, mkdirSync, statSync } from 'node:fs';
import { join, relative, extname, sep } from 'node:path';
import { brotliCompress, constants } from 'node:zlib';
import { promisify } from 'node:util';

const [, , pageDir, outDir, prefix, qualityArg, mountArg, inlineArg] = process.argv;
const hashInline = inlineArg !== 'no-inline-hashes';
if (!pageDir || !outDir || !prefix) {
  console.error('usage: embed-assets.mjs <page folder> <out dir> <symbol prefix> [quality]');
  process.exit(2);
}
const quality = Number(qualityArg ?? 11);
const mount = (mountArg ?? '').replace(/\/+$/, '');
const compress = promisify(brotliCompress);

const MIME = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain',
  '.map': 'application/json',
  '.xml': 'application/xml',
};

function walk(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...walk(full));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

const cString = (s) => JSON.stringify(s); // JSON escapes are valid C++ escapes for these texts

const files = walk(pageDir)
  .map((full) => ({ full, path: mount + '/' + relative(pageDir, full).split(sep).join('/') }))
  .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));

const compressed = await Promise.all(
  files.map(async (f) => {
    const bytes = readFileSync(f.full);
    const packed = await compress(bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: quality,
        [constants.BROTLI_PARAM_LGWIN]: 22,
        [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    });
    return { ...f, bytes, packed };
  }),
);

const sha256Source = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// Script hashes in the order of the upper-cased file names.
const scripts = compressed
  .filter((f) => ['.js', '.mjs'].includes(extname(f.path)))
  .map((f) => ({ name: f.path.toUpperCase(), source: sha256Source(f.bytes) }))
  .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

// Inline scripts of each HTML document (no src attribute).
const inline = [];
for (const f of compressed.filter((f) => extname(f.path) === '.html')) {
  const html = f.bytes.toString('utf8');
  const hashes = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;
  let m;
  while ((m = re.exec(html))) {
    if (!hashInline || /\bsrc\s*=/i.test(m[1])) continue;
    hashes.push(sha256Source(Buffer.from(m[2], 'utf8')));
  }
  inline.push({ path: f.path, hashes });
}

mkdirSync(outDir, { recursive: true });
const blobPath = join(outDir, `${prefix}.bin`);
let offset = 0;
const entries = compressed.map((f) => {
  const e = { path: f.path, mime: MIME[extname(f.path).toLowerCase()] ?? 'application/octet-stream', offset, size: f.packed.length, raw: f.bytes.length };
  offset += f.packed.length;
  return e;
});
writeFileSync(blobPath, Buffer.concat(compressed.map((f) => f.packed)));

const asm = `    .section .rodata.${prefix},"a",@progbits
    .balign 16
    .global ${prefix}_blob
${prefix}_blob:
    .incbin "${blobPath}"
    .global ${prefix}_blob_end
${prefix}_blob_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
`;
writeFileSync(join(outDir, `${prefix}.S`), asm);

const cpp = `// Generated from the built page folder; do not edit.
#include "host/assets.hpp"

extern "C" const unsigned char ${prefix}_blob[];
extern "C" const unsigned char ${prefix}_blob_end[];

namespace {
const host::AssetEntry kEntries[] = {
${entries.map((e) => `    {${cString(e.path)}, ${cString(e.mime)}, ${e.offset}u, ${e.size}u, ${e.raw}u},`).join('\n')}
};
const char* const kScriptHashes[] = {
${scripts.map((s) => `    ${cString(s.source)},`).join('\n') || '    nullptr,'}
};
const char* const kNoHashes[] = {nullptr};
${inline.map((d, i) => `const char* const kInline${i}[] = {${[...d.hashes.map(cString), 'nullptr'].join(', ')}};`).join('\n')}
const host::InlineHashes kInline[] = {
${inline.map((d, i) => `    {${cString(d.path)}, kInline${i}},`).join('\n') || '    {nullptr, kNoHashes},'}
};
}  // namespace

const host::EmbeddedAssets& ${prefix}() {
  static const host::EmbeddedAssets assets{
      ${prefix}_blob,
      kEntries,
      sizeof(kEntries) / sizeof(kEntries[0]),
      kScriptHashes,
      ${scripts.length}u,
      kInline,
      ${inline.length}u,
  };
  return assets;
}
`;
writeFileSync(join(outDir, `${prefix}.cpp`), cpp);
