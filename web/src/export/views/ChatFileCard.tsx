// One file in a chat message: what it is, and buttons to download it or save it elsewhere.

import { useMemo, useState } from 'react';
import { in_desktop_shell, invoke } from '../../host';
import type { ChatAttachment } from '../../model/workspace';
import { open_lightbox } from '../../pictures/lightbox';
import { RedrawButton } from '../../pictures/views/RedrawButton';
import { base64_to_bytes, bytes_to_blob } from '../bytes';
import { deliver_file, download_blob, error_message, is_cancellation } from '../delivery';
import { attachment_extension, attachment_kind, attachment_size, picture_alt_text } from '../file_card';

type Action = 'download' | 'save' | 'beside';

const BESIDE_TIP = 'Write this copy into the folder the original came from. The original is never overwritten.';

export function ChatFileCard({ attachment, onRedraw }: { attachment: ChatAttachment; onRedraw?: (note: string) => Promise<void> }) {
  const [running, set_running] = useState<Action | null>(null);
  const [status, set_status] = useState('');
  const { filename, mime, data, sourcePath } = attachment;
  const kind = attachment_kind(filename, mime);
  const extension = attachment_extension(filename);
  const picture = mime.startsWith('image/');
  const type = mime || 'application/octet-stream';

  const run = async (action: Action, work: () => Promise<string>) => {
    set_running(action);
    try {
      set_status(await work());
    } finally {
      set_running(null);
    }
  };

  const download = () =>
    run('download', async () => {
      try {
        await download_blob(bytes_to_blob(base64_to_bytes(data), type), filename);
        return `Downloaded ${filename}.`;
      } catch (error) {
        return error_message(error, 'Download failed.');
      }
    });

  const save_as = () =>
    run('save', async () => {
      try {
        const result = await deliver_file(filename, type, 'save', async () => bytes_to_blob(base64_to_bytes(data), type));
        return result.message;
      } catch (error) {
        return is_cancellation(error) ? '' : error_message(error, 'Save As failed.');
      }
    });

  const save_beside = () =>
    run('beside', async () => {
      try {
        const path = await invoke<string>('save_beside_original', {
          originalPath: sourcePath,
          name: filename,
          contents: Array.from(base64_to_bytes(data)),
        });
        return `Saved ${path} — the original is untouched.`;
      } catch (error) {
        return error_message(error, "Couldn't save beside the original.");
      }
    });

  // The same text object on every render: a streamed answer re-renders the conversation many
  // times a second, and a new address of several megabytes would be compared character by
  // character each time.
  const src = useMemo(() => (picture ? `data:${mime};base64,${data}` : ''), [picture, mime, data]);
  return (
    <div className="chat-file-card" role="group" aria-label={`${kind} attachment ${filename}`}>
      {picture && (
        <button type="button" className="chat-file-picture" title="Enlarge" onClick={() => open_lightbox(src, filename)}>
          <img src={src} alt={picture_alt_text(filename)} />
        </button>
      )}
      <div className="chat-file-facts">
        <span className="chat-file-kind">{kind}</span>
        <span className="chat-file-name">{filename}</span>
        <span className="chat-file-size">{`.${extension} · ${attachment_size(data)}`}</span>
      </div>
      <div className="chat-file-actions">
        <button type="button" disabled={running !== null} onClick={download}>
          {running === 'download' ? 'Downloading...' : 'Download'}
        </button>
        <button type="button" disabled={running !== null} onClick={save_as}>
          {running === 'save' ? 'Saving...' : 'Save As...'}
        </button>
        {sourcePath && !picture && in_desktop_shell() && (
          <button type="button" disabled={running !== null} title={BESIDE_TIP} onClick={save_beside}>
            {running === 'beside' ? 'Saving...' : 'Save beside the original'}
          </button>
        )}
      </div>
      {picture && attachment.prompt && onRedraw && <RedrawButton onRetry={onRedraw} />}
      {status && (
        <div className="chat-file-status" role="status">
          {status}
        </div>
      )}
    </div>
  );
}
