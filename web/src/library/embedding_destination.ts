// Where text sent for embedding goes: the embedding model the native side picks from the chat
// model and the stored keys, named for the learner before anything is indexed.

/** The stored keys that decide the embedding model; a blank key counts as none. */
export interface EmbeddingKeys {
  openaiKey?: string;
  geminiKey?: string;
}

export interface EmbeddingDestination {
  /** The embedding model id, for example "openai/text-embedding-3-small". */
  model: string;
  /** The provider's name as the learner knows it: "OpenAI", "Gemini", "Tessellon Cloud" or "Ollama". */
  provider: string;
  /** True when the text stays on this machine. */
  local: boolean;
}

const OPENAI: EmbeddingDestination = { model: 'openai/text-embedding-3-small', provider: 'OpenAI', local: false };
const GEMINI: EmbeddingDestination = { model: 'gemini/text-embedding-004', provider: 'Gemini', local: false };
const CLOUD: EmbeddingDestination = { model: 'tessellon/cloud-v1', provider: 'Tessellon Cloud', local: false };
const OLLAMA: EmbeddingDestination = { model: 'ollama/nomic-embed-text', provider: 'Ollama', local: true };

const present = (key: string | undefined): boolean => typeof key === 'string' && key.trim() !== '';

/**
 * The embedding model for a chat model, by the native rule: the chat model's own provider when
 * its key is there, else OpenAI, then Gemini, then the local model; the cloud always for a cloud
 * chat model; the local model for local and unknown chat models.
 */
export function embedding_destination(chat_model: string, keys: EmbeddingKeys): EmbeddingDestination {
  const slash = chat_model.indexOf('/');
  const provider = slash >= 0 ? chat_model.slice(0, slash) : chat_model;
  const by_key = (): EmbeddingDestination => (present(keys.openaiKey) ? OPENAI : present(keys.geminiKey) ? GEMINI : OLLAMA);
  switch (provider) {
    case 'openai':
      return by_key();
    case 'gemini':
      return present(keys.geminiKey) ? GEMINI : by_key();
    case 'tessellon':
      return CLOUD;
    case 'anthropic':
    case 'litellm':
      return by_key();
    default:
      return OLLAMA;
  }
}

/** "Nothing could be indexed. …" with what to check for that destination. */
export function nothing_indexed_text(destination: EmbeddingDestination, settings_place: string): string {
  return destination.local
    ? 'Nothing could be indexed. Check that Ollama is running and has an embedding model.'
    : `Nothing could be indexed. Check the ${destination.provider} key in ${settings_place}.`;
}
