import { describe, expect, it } from 'vitest';
import { canReadImages, capabilityList, capabilityNote, capabilityStatus, type CapabilityContext } from './capabilities';

const ctx = (model: string, fields: { comfyui?: boolean; ollama?: boolean; openaiKey?: string; geminiKey?: string; runwayKey?: string; cloud?: boolean } = {}): CapabilityContext => ({
  model,
  cloud: fields.cloud,
  services: { comfyui: fields.comfyui ?? false, ollama: fields.ollama ?? false, searxng: false },
  keys: { openaiKey: fields.openaiKey ?? '', geminiKey: fields.geminiKey ?? '', runwayKey: fields.runwayKey ?? '' },
});

describe('canReadImages', () => {
  it.each([
    ['openai/gpt-4o', true],
    ['anthropic/claude', true],
    ['tessellon/fast', true],
    ['xai/grok-4', true],
    ['xai/grok-3', false],
    ['llava:13b', true],
    ['ollama/Llama3.2-Vision:11b', true],
    ['llama3:8b', false],
    ['deepseek/deepseek-chat', false],
    ['litellm/gpt-4o', false],
    ['', false],
  ])('%s reads images: %s', (model, expected) => {
    expect(canReadImages(model)).toBe(expected);
  });
});

describe('capabilityStatus', () => {
  it('reports no model for every capability', () => {
    for (const row of capabilityList(ctx(''))) {
      expect([row.supported, row.reason, row.alternative]).toEqual([false, 'No model is selected.', 'Pick one in Settings → Primary Model.']);
    }
  });

  it.each([
    ['vision, an Ollama model that cannot see', 'vision', ctx('llama3:8b'), false, "llama3:8b can't read images. Pull a vision model such as llava or llama3.2-vision, or switch this tab to a cloud model."],
    ['vision, a cloud model that cannot see', 'vision', ctx('deepseek/deepseek-chat'), false, "deepseek-chat can't read images. Switch this tab to a cloud model — OpenAI, Anthropic, and Gemini all read images."],
    ['editing, Ollama llama3 without ComfyUI', 'imageEditing', ctx('llama3:8b'), false, 'Editing an image needs ComfyUI attached, or a model that can see. Start ComfyUI on port 8188, or switch this tab to a vision model.'],
    ['editing, Ollama llama3 with ComfyUI', 'imageEditing', ctx('llama3:8b', { comfyui: true }), true, ''],
    ['editing, an OpenAI model without ComfyUI', 'imageEditing', ctx('openai/gpt-4o'), true, ''],
    ['video, a Runway key alone', 'video', ctx('openai/gpt-4o', { runwayKey: 'rw' }), true, ''],
    ['video, a key of spaces', 'video', ctx('openai/gpt-4o', { openaiKey: '   ' }), false, 'Video generation needs your own API key — it is never billed to Tessellon. Add an OpenAI, Gemini, or Runway key in Settings → Primary Model.'],
    ['embeddings, Anthropic alone', 'embeddings', ctx('anthropic/claude'), false, "Anthropic has no embedding endpoint, and Ollama isn't running. Start Ollama and run: ollama pull nomic-embed-text"],
    ['embeddings, Anthropic with Ollama running', 'embeddings', ctx('anthropic/claude', { ollama: true }), true, ''],
    ['embeddings, the cloud', 'embeddings', ctx('tessellon/fast'), true, ''],
    ['embeddings, xAI with a Gemini key', 'embeddings', ctx('xai/grok-3', { geminiKey: 'g' }), true, ''],
    ['making images, any model', 'imageGeneration', ctx('llama3:8b'), true, ''],
    // Without the cloud in the build, something on this machine or a key must make them.
    ['making images, no cloud and nothing else', 'imageGeneration', ctx('llama3:8b', { cloud: false }), false, 'Making pictures needs ComfyUI running on port 8188, or an OpenAI or Gemini key. Start ComfyUI, or add a key in Settings → Primary Model.'],
    ['making images, no cloud but ComfyUI', 'imageGeneration', ctx('llama3:8b', { cloud: false, comfyui: true }), true, ''],
    ['making images, no cloud but a Gemini key', 'imageGeneration', ctx('llama3:8b', { cloud: false, geminiKey: 'g' }), true, ''],
    ['an unknown capability', 'teleport', ctx('llama3:8b'), true, ''],
  ])('%s', (_name, id, context, supported, note) => {
    const status = capabilityStatus(id, context);
    expect(status.supported).toBe(supported);
    expect(capabilityNote(status)).toBe(note);
  });

  it('keeps the mark-up alternative on a supported editing status', () => {
    expect(capabilityStatus('imageEditing', ctx('openai/gpt-4o')).alternative).toBe('Marking up and annotating work. Redrawing or inpainting needs ComfyUI.');
  });

  it('lists all eight in order, each with a description', () => {
    const list = capabilityList(ctx('llama3:8b'));
    expect(list.map((r) => r.label)).toEqual(['Writing lessons', 'Reading images', 'Making images', 'Editing images', 'Video', 'Audio', 'Semantic search', 'Web research']);
    expect(list.every((r) => r.description.length > 20)).toBe(true);
    expect(list.find((r) => r.id === 'audio')!.description).toContain('Win+H');
  });
});
