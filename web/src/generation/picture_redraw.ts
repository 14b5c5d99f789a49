// Redrawing a picture attached to a message: the learner's instruction turns the attachment's
// prompt into a new one, the picture service draws it at the attachment's size, the cache keeps
// it under the old prompt's key, and the message's attachment takes the new picture.

import { blob_to_base64 } from '../export/bytes';
import { picture_cache_key } from '../export/picture_cache';
import { replace_attachment_picture } from '../model/library_ops';
import type { ChatAttachment, LearningWorkspace } from '../model/workspace';
import type { ToolServices } from './tool_calls';

export interface RedrawServices extends Pick<ToolServices, 'generate_picture' | 'put_cached_picture'> {
  /** The prompt for the new picture, from the attachment's prompt and the learner's instruction. */
  redraw_prompt(prompt: string, instruction: string): string | Promise<string>;
  update_workspace(change: (ws: LearningWorkspace) => LearningWorkspace): void;
}

export type RedrawOutcome = { ok: true } | { ok: false; message: string };

/** Without a prompt nothing happens; a failure leaves the old picture and carries the service's message. */
export async function redraw_attached_picture(
  message_id: string,
  attachment: ChatAttachment,
  instruction: string,
  services: RedrawServices,
): Promise<RedrawOutcome> {
  if (!attachment.prompt) return { ok: true };
  const prompt = await services.redraw_prompt(attachment.prompt, instruction);
  const made = await services.generate_picture(prompt, attachment.size ?? 'square');
  if (!made.ok) return { ok: false, message: made.message };
  const data_url = `data:${made.blob.type || 'image/webp'};base64,${await blob_to_base64(made.blob)}`;
  await services.put_cached_picture(picture_cache_key(attachment.prompt), data_url, made.provider ?? '');
  services.update_workspace((ws) => replace_attachment_picture(ws, message_id, attachment.id, data_url));
  return { ok: true };
}
