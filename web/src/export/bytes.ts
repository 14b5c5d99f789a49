// Byte, blob and base64 conversions shared by the exports, attachments and file saving.

export type ByteSource = Uint8Array | ArrayBuffer | ArrayBufferView | readonly number[];

/** A new byte array holding a copy of the value's bytes (only the viewed part of a typed view). */
export function copy_bytes(value: ByteSource): Uint8Array {
  if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength));
  return Uint8Array.from(value as readonly number[]);
}

/** A standalone buffer holding exactly the value's bytes. */
export function bytes_to_buffer(value: ByteSource): ArrayBuffer {
  return copy_bytes(value).buffer as ArrayBuffer;
}

export function bytes_to_blob(value: ByteSource, mime: string): Blob {
  return new Blob([bytes_to_buffer(value)], { type: mime });
}

/** The value itself when it is a blob of exactly that type, otherwise a new blob of it with that type. */
export function blob_with_type(value: Blob | ByteSource, mime: string): Blob {
  if (value instanceof Blob) return value.type === mime ? value : new Blob([value], { type: mime });
  return bytes_to_blob(value, mime);
}

/** The bytes of base64 text, bare or as a data URL; white space inside is ignored. */
export function base64_to_bytes(text: string): Uint8Array {
  const bare = text.replace(/^data:[^,]*?;base64,/i, '').replace(/\s+/g, '');
  const binary = atob(bare);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Characters are gathered in chunks: spreading a large file into one call would exceed the
// argument limit.
const CHUNK = 32_768;

export function bytes_to_base64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += CHUNK) parts.push(String.fromCharCode(...bytes.subarray(i, i + CHUNK)));
  return btoa(parts.join(''));
}

export async function blob_to_base64(blob: Blob): Promise<string> {
  return bytes_to_base64(new Uint8Array(await blob.arrayBuffer()));
}
