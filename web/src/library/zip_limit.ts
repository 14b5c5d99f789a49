// Office files (.docx, .xlsx, .pptx) are ZIP packages, and a small package can inflate to
// gigabytes. Before a reader inflates one, every entry is inflated here once as a stream,
// counting bytes and keeping none, and reading stops as soon as the whole would pass the bound.

type JSZipModule = typeof import('jszip');
type Zip = InstanceType<JSZipModule>;

// JSZip's own streaming of one entry, which its published types leave out.
interface EntryStream {
  on(event: 'data', listener: (chunk: Uint8Array) => void): EntryStream;
  on(event: 'error', listener: (error: Error) => void): EntryStream;
  on(event: 'end', listener: () => void): EntryStream;
  pause(): EntryStream;
  resume(): EntryStream;
}

/** What the entries of one package may inflate to, all together. */
export const MAX_INFLATED_BYTES = 64 * 1024 * 1024;
export const TOO_LARGE_INFLATED = `it unpacks to more than ${MAX_INFLATED_BYTES / (1024 * 1024)} MB`;

let jszip: Promise<JSZipModule> | null = null;

export function load_jszip(): Promise<JSZipModule> {
  jszip ??= import('jszip').then((m) => (m as unknown as { default: JSZipModule }).default ?? m);
  return jszip;
}

function inflate_counting(zip: Zip, name: string, room: number): Promise<number> {
  return new Promise((resolve, reject) => {
    let size = 0;
    const entry = zip.file(name) as unknown as { internalStream(type: 'uint8array'): EntryStream };
    const stream = entry.internalStream('uint8array');
    stream
      .on('data', (chunk) => {
        size += chunk.length;
        if (size > room) {
          stream.pause();
          reject(new Error(TOO_LARGE_INFLATED));
        }
      })
      .on('error', (error) => reject(error))
      .on('end', () => resolve(size))
      .resume();
  });
}

/** The package opened, after checking that all its entries together inflate to at most `limit` bytes. */
export async function open_bounded_zip(bytes: Uint8Array, limit = MAX_INFLATED_BYTES): Promise<Zip> {
  const JSZip = await load_jszip();
  const zip = await JSZip.loadAsync(bytes);
  let room = limit;
  for (const name of Object.keys(zip.files)) {
    if (zip.files[name]!.dir) continue;
    room -= await inflate_counting(zip, name, room);
  }
  return zip;
}
