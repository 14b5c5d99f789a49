// What a chat's file card says about an attachment: its kind, its size and a picture's text.

export function attachment_extension(filename: string): string {
  const lower = filename.toLowerCase();
  const dot = lower.lastIndexOf('.');
  return (dot >= 0 ? lower.slice(dot + 1) : lower) || 'file';
}

const KINDS: readonly [label: string, extension: string, mime_part: string | null][] = [
  ['PDF', 'pdf', 'pdf'],
  ['Word', 'docx', 'wordprocessingml'],
  ['Excel', 'xlsx', 'spreadsheetml'],
  ['PowerPoint', 'pptx', 'presentationml'],
  ['CSV', 'csv', null],
  ['Markdown', 'md', null],
  ['JSON', 'json', null],
];

export function attachment_kind(filename: string, mime: string): string {
  const extension = attachment_extension(filename);
  for (const [label, ext, part] of KINDS) if (extension === ext || (part !== null && mime.includes(part))) return label;
  if (mime.startsWith('image/')) return 'Picture';
  return extension.toUpperCase();
}

/** The decoded size of base64 data, estimated from its length, in B, KB or MB (units of 1024). */
export function attachment_size(base64: string): string {
  const bytes = Math.floor((base64.length * 3) / 4);
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** A picture's alternative text: its name without the extension, "-" and "_" runs as spaces. */
export function picture_alt_text(filename: string): string {
  const dot = filename.lastIndexOf('.');
  return (dot > 0 ? filename.slice(0, dot) : filename).replace(/[-_]+/g, ' ');
}
