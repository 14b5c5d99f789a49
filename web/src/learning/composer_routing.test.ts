import { describe, expect, it } from 'vitest';
import type { Course, GeneralChat } from '../model/workspace';
import type { ShownItem } from './conversation_state';
import { first_cloud_model, route_submission, submit_outcome } from './composer_routing';

const course: Course = { id: 'c', topic: 'Tides', expanded: true, presetStyle: 'balanced', presetDepth: 'standard', updatedAt: 0, plan: null, modules: [{ number: 1, title: 'M1', messages: [] }] };
const chat: GeneralChat = { id: 'g', title: 'Chat', updatedAt: 0, messages: [] };
const shown = (fields: Partial<ShownItem>): ShownItem => ({ view: 'new-topic', course: null, moduleNumber: null, chat: null, activeTabId: 't', ...fields });

describe('where a composed text goes', () => {
  it.each([
    ['Learn New Topic', shown({}), 'Tides', { kind: 'new-topic' }],
    ['a general chat', shown({ view: 'general', chat }), 'Why?', { kind: 'general' }],
    ['a new chat view without a chat', shown({ view: 'general' }), 'Why?', { kind: 'general' }],
    ['a module question', shown({ view: 'curriculum', course, moduleNumber: 1 }), 'Why two bulges?', { kind: 'module-chat', courseId: 'c', moduleNumber: 1 }],
    ['a module command', shown({ view: 'curriculum', course, moduleNumber: 1 }), 'go to module 4', { kind: 'module-command', courseId: 'c', moduleNumber: 1 }],
    ['"next" in a module', shown({ view: 'curriculum', course, moduleNumber: 1 }), 'next', { kind: 'module-command', courseId: 'c', moduleNumber: 1 }],
    // A module not written yet has no chat to ask in.
    ['a question in an unwritten module', shown({ view: 'curriculum', course, moduleNumber: 2 }), 'Why?', { kind: 'nothing' }],
    ['a course view without a module', shown({ view: 'curriculum', course }), 'Why?', { kind: 'nothing' }],
    ['a missing item', shown({ view: 'missing' }), 'Why?', { kind: 'nothing' }],
    ['an album stage', null, 'Why?', { kind: 'nothing' }],
  ])('in %s', (_name, view, text, expected) => {
    expect(route_submission(text, view)).toEqual(expected);
  });
});

describe('submitting while the model is busy', () => {
  it.each([
    ['a free model sends', 'ollama/llama3', true, true, ['litellm/gpt'], 'send'],
    ['a busy local model with a cloud model listed offers the cloud', 'ollama/llama3', false, true, ['ollama/llama3', 'litellm/gpt'], 'offer'],
    ['a busy local model without a cloud model waits', 'llama3', false, true, ['llama3', 'ollama/qwen'], 'wait'],
    ['a busy cloud model waits', 'litellm/gpt', false, true, ['litellm/gpt'], 'wait'],
  ] as const)('%s', (_name, model, free, running, models, expected) => {
    expect(submit_outcome(model, free, running, models)).toBe(expected);
  });

  it('takes the first model that is not local', () => {
    expect(first_cloud_model(['llama3', 'ollama/qwen', 'anthropic/claude', 'litellm/gpt'])).toBe('anthropic/claude');
    expect(first_cloud_model(['llama3'])).toBeNull();
  });
});
