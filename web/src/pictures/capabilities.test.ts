import { describe, expect, it } from 'vitest';
import { canReadImages, capabilityNote, capabilityStatus } from './capabilities';

describe('reading images', () => {
  it.each([
    ['openai/gpt-4o', true],
    ['Anthropic/claude', true],
    ['gemini/gemini-2.5-pro', true],
    ['xai/grok-4', true],
    ['tessellon/fast', true],
    ['llava:13b', true],
    ['ollama/Llama3.2-Vision', true],
    ['llama3', false],
    ['litellm/gpt-4o', false],
    ['', false],
  ])('%s reads images: %s', (model, expected) => {
    expect(canReadImages(model)).toBe(expected);
  });

  it.each([
    ['', 'No model is selected. Pick one in Settings → Primary Model.'],
    ['llama3', "llama3 can't read images. Pull a vision model such as llava or llama3.2-vision, or switch this tab to a cloud model."],
    ['deepseek/deepseek-chat', "deepseek-chat can't read images. Switch this tab to a cloud model — OpenAI, Anthropic, and Gemini all read images."],
    ['openai/gpt-4o', ''],
  ])('the vision note for "%s"', (model, note) => {
    expect(capabilityNote('vision', { model })).toBe(note);
  });

  it('writing is supported by every chosen model', () => {
    expect(capabilityStatus('text', { model: 'llama3' })).toEqual({ supported: true, reason: '', alternative: '' });
  });
});
