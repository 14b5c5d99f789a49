// The AI deck prompt: term-and-meaning flashcards for a topic, answered as a bare JSON array.

const AI_DECK_RULES = `
No source text was given. Use well-established facts about the topic and do not invent specifics like dates or figures.

Output ONLY a valid JSON array. No markdown fences, no commentary before or after.

Rules:
- Each card is one key term, name, or process on the front and its meaning on the back.
- 8 to 15 cards. Pick the terms most worth memorising, not trivia.
- The "term" is short — a word or short phrase. The "meaning" is one clear sentence, at most 25 words, plain text (no markdown).
- Use the field's standard vocabulary. Do not invent terms a textbook would not use.
- Do not repeat a term. Do not include the term inside its own meaning verbatim.

JSON schema:
[
  { "term": "string", "meaning": "string" }
]`;

export function build_ai_deck_prompt(topic: string): string {
  return `Make study flashcards for a student learning: "${topic}".\n${AI_DECK_RULES}`;
}
