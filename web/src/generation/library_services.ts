// The research and memory calls the generation engine makes, and the page's research layer
// wired to the desktop app: its commands, the browser's fetch, English Wikipedia's address of
// this build and the offline-only setting; and the memory store. The engine calls them only
// through here.

import { in_desktop_shell, invoke, outside_address } from '../host';
import type { ResearchSource } from '../model/workspace';
import { create_research } from '../library/research';
import { recall_memories, save_memory_record } from '../library/memory';
import type { RecalledMemory } from './prompts';
import { use_picture_lookup_settings } from '../library/picture_lookup';
import { current_provider_settings, is_offline_only, load_visual_preferences } from './provider_settings';

export {
  asksForCurrentFacts as needs_current_information,
  questionToQuery as search_query_of,
  withTimeout as with_time_limit,
} from '../library/research';

export type { MemoryKind } from '../library/memory';
import type { MemoryKind } from '../library/memory';

export interface LibraryServices {
  research_sources(
    topic: string,
    module_title?: string,
    objective?: string,
    count?: number,
    force_web?: boolean,
  ): Promise<ResearchSource[]>;
  topic_research_pack(topic: string): Promise<ResearchSource[]>;
  recall_memories(query: string, model: string, limit?: number): Promise<RecalledMemory[]>;
  save_memory_item(kind: MemoryKind, content: string, topic: string, source: string): Promise<string | null>;
}

export const page_research = create_research({
  offlineOnly: () => is_offline_only(current_provider_settings()),
  webSearchOff: () => current_provider_settings().webResearch === 'off',
  inDesktop: in_desktop_shell,
  invoke: (cmd, args) => invoke(cmd, args),
  fetch: (url, init) => fetch(url, init),
  now: () => Date.now(),
  wikipedia: () => outside_address('wikipedia'),
  // The cloud sign-in is not in this build: no session, so no cloud fallback.
  cloudSession: async () => null,
});

// The photo look-ups ask nothing outside in offline-only mode; a photograph for a picture
// description is wanted only while image badges or the side-by-side panel show them.
use_picture_lookup_settings({
  offlineOnly: () => is_offline_only(current_provider_settings()),
  pictureLookupEnabled: async () => {
    const prefs = await load_visual_preferences();
    return prefs.enableInlineClickableImageBadges || prefs.enableSideBySideVisualPanel;
  },
});

export const page_library_services: LibraryServices = {
  research_sources: page_research.researchPack,
  topic_research_pack: page_research.coursePlanResearch,
  recall_memories,
  save_memory_item: save_memory_record,
};
