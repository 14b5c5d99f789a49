// What the model selected in a tab can do right now, and for each thing it cannot, why and what
// to do about it. The chats, the image editor and the model panel's list all ask these rules.

export type CapabilityId = 'text' | 'vision' | 'imageGeneration' | 'imageEditing' | 'video' | 'audio' | 'embeddings' | 'webResearch';

export const CAPABILITIES: ReadonlyArray<readonly [CapabilityId, string]> = [
  ['text', 'Writing lessons'],
  ['vision', 'Reading images'],
  ['imageGeneration', 'Making images'],
  ['imageEditing', 'Editing images'],
  ['video', 'Video'],
  ['audio', 'Audio'],
  ['embeddings', 'Semantic search'],
  ['webResearch', 'Web research'],
];

export interface CapabilityContext {
  model: string;
  services: { comfyui: boolean; ollama: boolean; searxng: boolean };
  keys: { openaiKey: string; geminiKey: string; runwayKey: string };
  /** Whether this build can reach Tessellon Cloud (it has the project's client key); taken as yes when not said. */
  cloud?: boolean;
}

export interface CapabilityStatus {
  supported: boolean;
  reason: string;
  alternative: string;
}

export const capabilityDescriptions: Record<CapabilityId, string> = {
  text: 'Writing lessons and answering questions. Your selected model does this.',
  vision: 'Reading an image you attach — a photo of your work, a screenshot, a manual page. Needs a vision-capable model.',
  imageGeneration:
    'Making pictures for lessons and chats — by Tessellon Cloud, your own OpenAI or Gemini key, or ComfyUI on this computer. Real photographs come from the picture library and need none of these.',
  imageEditing: 'Changing an image you already have — marking it up needs a model that can see; redrawing or inpainting needs ComfyUI.',
  video: 'Making short videos — only with your own OpenAI, Gemini or Runway key.',
  audio:
    'Dictation — by Tessellon Cloud, your OpenAI key or a local speech server, and Windows voice typing (Win+H) works in every text box.',
  embeddings:
    'Finding passages by meaning rather than exact words — "why won\'t it hold pressure" finds the page about seal failure. Provided by Tessellon Cloud, an OpenAI or Gemini key, or Ollama.',
  webResearch:
    'Current web sources while planning a course, on top of the open textbooks and encyclopedia sources always used — from Tessellon Cloud or an attached SearXNG.',
};

const provider_of = (model: string): string => {
  if (!model) return '';
  const slash = model.indexOf('/');
  return slash < 0 ? 'ollama' : model.slice(0, slash).toLowerCase();
};

const name_of = (model: string): string => {
  const slash = model.indexOf('/');
  return slash < 0 ? model : model.slice(slash + 1);
};

const VISION_PROVIDERS = new Set(['openai', 'anthropic', 'gemini']);
const VISION_NAMES = new Set(['grok-4', 'qwen-vl-max', 'fast', 'smart']);
const OLLAMA_VISION = /^(llava|bakllava|qwen2-vl|llama3\.2-vision|moondream)/;

/** Whether the model can read pictures. */
export function canReadImages(model: string): boolean {
  if (!model) return false;
  const provider = provider_of(model);
  const name = name_of(model);
  if (VISION_PROVIDERS.has(provider) || VISION_NAMES.has(name)) return true;
  return provider === 'ollama' && OLLAMA_VISION.test(name.toLowerCase());
}

const yes: CapabilityStatus = { supported: true, reason: '', alternative: '' };
const no = (reason: string, alternative: string): CapabilityStatus => ({ supported: false, reason, alternative });

export function capabilityStatus(id: string, context: CapabilityContext): CapabilityStatus {
  const { model, services, keys } = context;
  if (!model) return no('No model is selected.', 'Pick one in Settings → Primary Model.');
  const provider = provider_of(model);
  switch (id) {
    case 'vision':
      if (canReadImages(model)) return yes;
      return no(
        `${name_of(model)} can't read images.`,
        provider === 'ollama'
          ? 'Pull a vision model such as llava or llama3.2-vision, or switch this tab to a cloud model.'
          : 'Switch this tab to a cloud model — OpenAI, Anthropic, and Gemini all read images.',
      );
    case 'imageEditing':
      if (services.comfyui) return yes;
      if (canReadImages(model)) return { supported: true, reason: '', alternative: 'Marking up and annotating work. Redrawing or inpainting needs ComfyUI.' };
      return no('Editing an image needs ComfyUI attached, or a model that can see.', 'Start ComfyUI on port 8188, or switch this tab to a vision model.');
    case 'imageGeneration':
      if (context.cloud !== false || services.comfyui || keys.openaiKey.trim() || keys.geminiKey.trim()) return yes;
      return no('Making pictures needs ComfyUI running on port 8188, or an OpenAI or Gemini key.', 'Start ComfyUI, or add a key in Settings → Primary Model.');
    case 'video':
      if ([keys.openaiKey, keys.geminiKey, keys.runwayKey].some((k) => k.trim() !== '')) return yes;
      return no('Video generation needs your own API key — it is never billed to Tessellon.', 'Add an OpenAI, Gemini, or Runway key in Settings → Primary Model.');
    case 'embeddings':
      if (['tessellon', 'openai', 'gemini'].includes(provider) || keys.openaiKey.trim() || keys.geminiKey.trim() || services.ollama) return yes;
      return no(
        provider === 'anthropic'
          ? "Anthropic has no embedding endpoint, and Ollama isn't running."
          : 'Semantic search needs Tessellon Cloud, an OpenAI or Gemini key, or Ollama running.',
        'Start Ollama and run: ollama pull nomic-embed-text',
      );
    default:
      // Writing, audio, web research and anything unknown.
      return yes;
  }
}

export function capabilityNote(status: CapabilityStatus): string {
  if (status.supported) return '';
  return [status.reason, status.alternative].filter((part) => part !== '').join(' ');
}

/** Empty when the capability is there; otherwise why not and what to do instead, in one line. */
export function capability_message(id: CapabilityId, context: CapabilityContext): string {
  return capabilityNote(capabilityStatus(id, context));
}

export function capabilityList(context: CapabilityContext): Array<{ id: CapabilityId; label: string; description: string } & CapabilityStatus> {
  return CAPABILITIES.map(([id, label]) => ({ id, label, description: capabilityDescriptions[id], ...capabilityStatus(id, context) }));
}
