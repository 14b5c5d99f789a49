import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { GeneralChat } from '../model/workspace';
import { ATTACH_BUTTON_NAME, DropOverlay } from './AttachmentControls';
import type { PendingAttachment } from './attachments';
import { ConversationView, type ComposerAttachmentView, type ConversationActions, type ConversationViewProps } from './ConversationView';
import type { ShownItem } from './conversation_state';

afterEach(cleanup);

const chat: GeneralChat = { id: 'g', title: 'Chat', updatedAt: 0, messages: [] } as GeneralChat;
const pending: PendingAttachment = {
  attachment: { id: 'a', filename: 'essay.docx', mime: 'application/octet-stream', data: 'AA==' },
  extraction: { text: 'Essay', supported: true, note: 'Read 5 characters from essay.docx.' },
  isImage: false,
};

function view(shown: Partial<ShownItem>, attachment: Partial<ComposerAttachmentView>, fields: Partial<ConversationViewProps> = {}) {
  const actions = { grade_attachment: vi.fn(), offer_cloud: vi.fn(), clear_cloud_offer: vi.fn() } as unknown as ConversationActions & Record<string, ReturnType<typeof vi.fn>>;
  const att: ComposerAttachmentView = { pending: null, reading: false, notice: '', attach: vi.fn(), clear: vi.fn(), ...attachment };
  render(
    <ConversationView
      shown={{ view: 'general', course: null, moduleNumber: null, chat, activeTabId: 'tab-a', ...shown }}
      composerText=""
      onComposerText={() => {}}
      model="openai/gpt-4o"
      models={['openai/gpt-4o']}
      jobs={[]}
      localJobRunning={false}
      background={[]}
      courses={[]}
      chats={[chat]}
      tabs={[]}
      cloudOffer={null}
      stats={null}
      teacher={{ name: 'Ada', photoDataUrl: '' }}
      theme="dark"
      webResearch="auto"
      actions={actions}
      attachment={att}
      {...fields}
    />,
  );
  return { actions, att };
}

describe('the composer attachment controls', () => {
  it('a chat offers the attach button, whose chooser accepts the attachment kinds and hands the chosen file over', () => {
    const { att } = view({}, {});
    const button = screen.getByRole('button', { name: ATTACH_BUTTON_NAME });
    expect(button.title).toBe('Attach work');
    const input = document.querySelector<HTMLInputElement>('input[type=file]')!;
    expect(input.accept.startsWith('.pdf,.docx,.xlsx,.pptx,image/*,.txt')).toBe(true);
    const file = new File(['x'], 'x.txt');
    fireEvent.change(input, { target: { files: [file] } });
    expect(att.attach).toHaveBeenCalledWith(file);
    expect(screen.queryByRole('button', { name: 'Grade my work' })).toBeNull();
  });

  it('the pending file shows as a chip with its note; "×" removes it and "Grade my work" grades it', () => {
    const { att, actions } = view({}, { pending, notice: 'Careful.' });
    expect(screen.getByText('essay.docx')).toBeTruthy();
    expect(screen.getByText('Read 5 characters from essay.docx.')).toBeTruthy();
    expect(screen.getByText('Careful.').className).toBe('composer-attachment-notice');
    fireEvent.click(screen.getByRole('button', { name: 'Remove attachment' }));
    expect(att.clear).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Grade my work' }));
    expect(actions.grade_attachment).toHaveBeenCalled();
  });

  it('while a file is read: "Reading file…" and the attach button is disabled', () => {
    view({}, { reading: true, pending });
    expect(screen.getByText('Reading file…')).toBeTruthy();
    expect(screen.queryByText('essay.docx')).toBeNull();
    expect((screen.getByRole('button', { name: ATTACH_BUTTON_NAME }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('the Learn New Topic page has no attach button, but still shows a notice', () => {
    view({ view: 'new-topic', chat: null }, { notice: 'Open a chat or a module first, then drop the file.' });
    expect(screen.queryByRole('button', { name: ATTACH_BUTTON_NAME })).toBeNull();
    expect(screen.getByText('Open a chat or a module first, then drop the file.')).toBeTruthy();
  });

  it('with the local model busy in another tab and a cloud model listed, grading is offered on the cloud model', () => {
    const { actions } = view(
      {},
      { pending },
      { model: 'llama3', models: ['llama3', 'openai/gpt-4o'], localJobRunning: true, jobs: [{ kind: 'chat', tabId: 'tab-b', chatId: 'other', model: 'llama3' } as never] },
    );
    expect(screen.queryByRole('button', { name: ATTACH_BUTTON_NAME })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Grade my work' }));
    expect(actions.offer_cloud).toHaveBeenCalledWith('grade');
    expect(actions.grade_attachment).not.toHaveBeenCalled();
  });

  it.each([
    [true, 'Drop to attach'],
    [false, 'Open a chat or a module first'],
  ])('the drop overlay over a view that takes files (%s) reads "%s"', (accepts, text) => {
    render(<DropOverlay accepts={accepts} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});
