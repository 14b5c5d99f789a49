// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { picture_cache_key } from '../export/picture_cache';
import { default_workspace, type ChatAttachment, type LearningWorkspace } from '../model/workspace';
import { redraw_attached_picture, type RedrawServices } from './picture_redraw';

const picture = (id: string, fields: Partial<ChatAttachment> = {}): ChatAttachment => ({ id, filename: 'p.png', mime: 'image/png', data: 'OLD', ...fields });
const library = (): LearningWorkspace => ({
  ...default_workspace(),
  courses: [
    {
      id: 'c1',
      topic: 'Tides',
      modules: [{ number: 1, title: 'Moon', messages: [{ id: 'mm', role: 'assistant', content: '', attachments: [picture('a1', { prompt: 'a moon' })] }] }],
      plan: null,
      expanded: true,
      presetStyle: 'hands_on',
      presetDepth: 'from_scratch',
      updatedAt: 0,
    },
  ],
  generalChats: [{ id: 'g1', title: 'Tea', updatedAt: 0, messages: [{ id: 'gm', role: 'assistant', content: '', attachments: [picture('a2', { prompt: 'a teapot', size: 'portrait' }), picture('a3')] }] }],
});

function services(ws: { current: LearningWorkspace }, outcome: Awaited<ReturnType<RedrawServices['generate_picture']>>) {
  return {
    redraw_prompt: vi.fn((prompt: string, instruction: string) => `${prompt}, ${instruction}`),
    generate_picture: vi.fn(async () => outcome),
    put_cached_picture: vi.fn(async () => undefined),
    update_workspace: (change: (w: LearningWorkspace) => LearningWorkspace) => void (ws.current = change(ws.current)),
  };
}

const attachment_of = (ws: LearningWorkspace, id: string) =>
  [...ws.courses.flatMap((c) => c.modules.flatMap((m) => m.messages)), ...ws.generalChats.flatMap((c) => c.messages)]
    .flatMap((m) => m.attachments ?? [])
    .find((a) => a.id === id)!;

describe('redrawing an attached picture', () => {
  it.each([
    ['in a course module', 'mm', 'a1', 'a moon', 'square'],
    ['in a general chat, at its own size', 'gm', 'a2', 'a teapot', 'portrait'],
  ])('replaces the picture of an attachment %s and caches it under the old prompt', async (_name, message, id, prompt, size) => {
    const ws = { current: library() };
    const s = services(ws, { ok: true, blob: new Blob([new Uint8Array([1, 2, 3])], { type: 'image/jpeg' }), provider: 'comfy' });
    expect(await redraw_attached_picture(message, attachment_of(ws.current, id), 'at night', s)).toEqual({ ok: true });
    expect(s.generate_picture).toHaveBeenCalledWith(`${prompt}, at night`, size);
    expect(s.put_cached_picture).toHaveBeenCalledWith(picture_cache_key(prompt), 'data:image/jpeg;base64,AQID', 'comfy');
    const after = attachment_of(ws.current, id);
    expect([after.data, after.mime, after.prompt]).toEqual(['AQID', 'image/jpeg', prompt]);
  });

  it('does nothing for an attachment without a prompt', async () => {
    const ws = { current: library() };
    const s = services(ws, { ok: true, blob: new Blob(['x']) });
    const before = ws.current;
    expect(await redraw_attached_picture('gm', attachment_of(before, 'a3'), 'brighter', s)).toEqual({ ok: true });
    expect(s.generate_picture).not.toHaveBeenCalled();
    expect(ws.current).toBe(before);
  });

  it("passes the service's message on and keeps the old picture", async () => {
    const ws = { current: library() };
    const s = services(ws, { ok: false, message: 'The picture service is busy.' });
    expect(await redraw_attached_picture('mm', attachment_of(ws.current, 'a1'), 'bigger', s)).toEqual({ ok: false, message: 'The picture service is busy.' });
    expect(attachment_of(ws.current, 'a1').data).toBe('OLD');
    expect(s.put_cached_picture).not.toHaveBeenCalled();
  });
});
