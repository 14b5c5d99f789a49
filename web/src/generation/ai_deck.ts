// An AI-written deck of study cards for a topic, in one non-streamed generation.

import { parse_ai_deck_reply } from '../model/card_import';
import type { CardOrigin, StudyCard } from '../model/study_cards';
import { request_module_content } from './generation_calls';
import { build_ai_deck_prompt } from './prompts';

/** The model's cards for the topic (at most 20, none when the reply is unusable); a failed request rejects. */
export async function generate_ai_deck(
  topic: string,
  model: string,
  origin: CardOrigin = { documentId: '', documentTitle: topic },
): Promise<StudyCard[]> {
  const reply = await request_module_content(build_ai_deck_prompt(topic), model);
  return parse_ai_deck_reply(reply, origin);
}
