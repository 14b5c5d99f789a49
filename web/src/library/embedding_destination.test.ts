import { describe, expect, it } from 'vitest';
import { embedding_destination, nothing_indexed_text } from './embedding_destination';

const NONE = {};
const OPENAI_ONLY = { openaiKey: 'sk-1', geminiKey: '' };
const GEMINI_ONLY = { openaiKey: ' \u00a0\t', geminiKey: 'g-1' };
const BOTH = { openaiKey: 'sk-1', geminiKey: 'g-1' };

describe('where writing goes to be indexed', () => {
  it.each([
    ['openai/gpt-4o', BOTH, 'openai/text-embedding-3-small', 'OpenAI'],
    ['openai/gpt-4o', GEMINI_ONLY, 'gemini/text-embedding-004', 'Gemini'],
    ['openai/gpt-4o', NONE, 'ollama/nomic-embed-text', 'Ollama'],
    ['gemini/gemini-2.0-flash', BOTH, 'gemini/text-embedding-004', 'Gemini'],
    ['gemini/gemini-2.0-flash', OPENAI_ONLY, 'openai/text-embedding-3-small', 'OpenAI'],
    // An Anthropic chat model has no embeddings of its own: its writing goes to OpenAI.
    ['anthropic/claude-sonnet', BOTH, 'openai/text-embedding-3-small', 'OpenAI'],
    ['anthropic/claude-sonnet', GEMINI_ONLY, 'gemini/text-embedding-004', 'Gemini'],
    ['litellm/local-proxy', NONE, 'ollama/nomic-embed-text', 'Ollama'],
    ['tessellon/smart', NONE, 'tessellon/cloud-v1', 'Tessellon Cloud'],
    ['xai/grok-4', BOTH, 'ollama/nomic-embed-text', 'Ollama'],
    ['llama3.2', BOTH, 'ollama/nomic-embed-text', 'Ollama'],
    ['', BOTH, 'ollama/nomic-embed-text', 'Ollama'],
  ])('%s with %j goes to %s', (chat, keys, model, provider) => {
    expect(embedding_destination(chat, keys)).toEqual({ model, provider, local: provider === 'Ollama' });
  });

  it('says what to check when nothing was indexed', () => {
    expect(nothing_indexed_text(embedding_destination('anthropic/claude', GEMINI_ONLY), 'the learning app')).toBe(
      'Nothing could be indexed. Check the Gemini key in the learning app.',
    );
    expect(nothing_indexed_text(embedding_destination('anthropic/claude', NONE), 'the learning app')).toBe(
      'Nothing could be indexed. Check that Ollama is running and has an embedding model.',
    );
  });
});
