// The learning window's chat turns, wired to the page's generation engine, workspace,
// generation calls, research, links and manuals. The window gives them its tabs and its
// manual list.

import { generation_engine } from '../generation/page_engine';
import { ask_vision_model, stream_generation } from '../generation/generation_calls';
import { page_research } from '../generation/library_services';
import { current_provider_settings } from '../generation/provider_settings';
import { run_tool_calls } from '../generation/tool_calls';
import { findRelevantPages, readManualPageImage } from '../library/manuals';
import { update_workspace, workspace_session } from '../model/workspace_store';
import { ChatTurns, type AttachmentReaders, type ChatDeps } from './chat_turns';
import { read_question_links } from './linked_pages';
import { attachment_prompt_block, find_revision_document } from './attachments';

const page_attachment_readers: AttachmentReaders = { attachment_prompt_block, find_revision_document };

export function page_chat_turns(views: ChatDeps['views']): ChatTurns {
  return new ChatTurns({
    engine: generation_engine,
    workspace: { get: () => workspace_session.record.get(), update: update_workspace },
    views,
    calls: { stream_generation, ask_vision_model },
    research_question: (question, context, allow_cloud) => page_research.researchQuestion(question, context, allow_cloud),
    read_question_links: (question) => read_question_links(question),
    manuals: { findRelevantPages, readManualPageImage },
    attachments: page_attachment_readers,
    run_tool_calls: (text, context) => run_tool_calls(text, context),
    web_research: () => current_provider_settings().webResearch,
    now: () => Date.now(),
    new_id: () => crypto.randomUUID(),
  });
}
