// The research and memory calls the generation engine makes. The library's own research and
// memory modules are not in this build yet, so these answer as a page outside the desktop shell
// does: no sources and no memories, and nothing stored. The engine calls them only through here.

import type { ResearchSource } from '../app/workspace/model';
import type { RecalledMemory } from './prompts';

export type MemoryKind = 'memory' | 'skill';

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

export async function research_sources(
  _topic: string,
  _module_title = '',
  _objective = '',
  _count = 6,
  _force_web = false,
): Promise<ResearchSource[]> {
  return [];
}

export function topic_research_pack(topic: string): Promise<ResearchSource[]> {
  return research_sources(topic, topic, '', 8, true);
}

export async function recall_memories(_query: string, _model: string, _limit = 6): Promise<RecalledMemory[]> {
  return [];
}

export async function save_memory_item(
  _kind: MemoryKind,
  _content: string,
  _topic: string,
  _source: string,
): Promise<string | null> {
  return null;
}

export const page_library_services: LibraryServices = {
  research_sources,
  topic_research_pack,
  recall_memories,
  save_memory_item,
};
