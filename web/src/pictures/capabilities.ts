// What the model of a tab can do, with the reason and the way out when it cannot: for now
// writing and reading images, which the chats ask before a picture goes to a model.

export type CapabilityId = 'text' | 'vision';

export interface CapabilityContext {
  /** The tab's model id ("provider/name"), or empty. */
  model: string;
}

export interface CapabilityStatus {
  supported: boolean;
  reason: string;
  alternative: string;
}

const SUPPORTED: CapabilityStatus = Object.freeze({ supported: true, reason: '', alternative: '' });

function provider_of(model: string): string {
  if (model === '') return '';
  const slash = model.indexOf('/');
  return slash < 0 ? 'ollama' : model.slice(0, slash).toLowerCase();
}

function name_of(model: string): string {
  const slash = model.indexOf('/');
  return slash < 0 ? model : model.slice(slash + 1);
}

const VISION_PROVIDERS = new Set(['openai', 'anthropic', 'gemini']);
const VISION_NAMES = new Set(['grok-4', 'qwen-vl-max', 'fast', 'smart']);
const OLLAMA_VISION = ['llava', 'bakllava', 'qwen2-vl', 'llama3.2-vision', 'moondream'];

export function canReadImages(model: string): boolean {
  if (model === '') return false;
  const provider = provider_of(model);
  const name = name_of(model);
  if (VISION_PROVIDERS.has(provider) || VISION_NAMES.has(name)) return true;
  return provider === 'ollama' && OLLAMA_VISION.some((family) => name.toLowerCase().startsWith(family));
}

export function capabilityStatus(capability: CapabilityId, context: CapabilityContext): CapabilityStatus {
  const { model } = context;
  if (model === '') return { supported: false, reason: 'No model is selected.', alternative: 'Pick one in Settings → Primary Model.' };
  if (capability === 'text' || canReadImages(model)) return SUPPORTED;
  return {
    supported: false,
    reason: `${name_of(model)} can't read images.`,
    alternative:
      provider_of(model) === 'ollama'
        ? 'Pull a vision model such as llava or llama3.2-vision, or switch this tab to a cloud model.'
        : 'Switch this tab to a cloud model — OpenAI, Anthropic, and Gemini all read images.',
  };
}

export function capabilityNote(capability: CapabilityId, context: CapabilityContext): string {
  const status = capabilityStatus(capability, context);
  if (status.supported) return '';
  return [status.reason, status.alternative].filter((part) => part !== '').join(' ');
}
