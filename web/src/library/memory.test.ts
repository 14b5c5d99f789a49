import { afterEach, describe, expect, it } from 'vitest';

import { install_bridge, remove_bridge } from '../app/testing/fake_bridge';
import {
  BACKGROUND_NOTE,
  memory_prompt_block,
  parse_memory_block,
  recall_memories,
  save_lesson_memories,
  strip_memory_blocks,
  type Memory,
} from './memory';

afterEach(() => remove_bridge());

const memory = (id: string, extra: Partial<Memory> = {}): Memory => ({
  id,
  kind: 'memory',
  content: `content ${id}`,
  topic: '',
  source: '',
  createdAt: 0,
  lastUsedAt: 0,
  useCount: 0,
  ...extra,
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('recall_memories', () => {
  it('with no memories stored answers nothing and asks for no embedding', async () => {
    const bridge = install_bridge();
    bridge.replies.set('list_memories', () => []);
    expect(await recall_memories('Tides Module 1', 'openai/gpt-4o')).toEqual([]);
    expect(bridge.calls.map((c) => c[0])).toEqual(['list_memories']);
    expect(memory_prompt_block([])).toBe('');
  });

  it('with a failing provider falls back to the most recently used, then newest, and marks nothing', async () => {
    const bridge = install_bridge();
    const stored = [
      memory('new', { createdAt: 9 }),
      memory('used-late', { lastUsedAt: 50, createdAt: 1 }),
      memory('old', { createdAt: 2 }),
      memory('used-early', { lastUsedAt: 20, createdAt: 3 }),
      ...Array.from({ length: 4 }, (_, i) => memory(`n${i}`, { createdAt: 4 + i })),
    ];
    bridge.replies.set('list_memories', () => stored);
    bridge.replies.set('embed_texts', () => {
      throw 'The embedding provider failed.';
    });
    const got = await recall_memories('Tides', 'openai/gpt-4o');
    expect(got.map((m) => m.id)).toEqual(['used-late', 'used-early', 'new', 'n3', 'n2', 'n1']);
    await settle();
    expect(bridge.calls.some((c) => c[0] === 'mark_memories_used')).toBe(false);
  });

  it('keeps scores above 0.4 only, best first, and marks the chosen ones as used', async () => {
    const bridge = install_bridge();
    bridge.replies.set('list_memories', () => [memory('exact'), memory('close'), memory('far')]);
    bridge.replies.set('embed_texts', (args) => {
      expect(args).toEqual({ texts: ['Tides', 'content exact', 'content close', 'content far'], chatModel: 'm' });
      // Cosines against [1,0,0,0]: exactly 0.4, 0.8 and 0.
      return { model: 'e', dims: 4, vectors: [[1, 0, 0, 0], [2, 1, 2, 4], [4, 3, 0, 0], [0, 1, 0, 0]] };
    });
    const got = await recall_memories('Tides', 'm');
    expect(got.map((m) => m.id)).toEqual(['close']);
    await settle();
    expect(bridge.calls.find((c) => c[0] === 'mark_memories_used')).toEqual(['mark_memories_used', { ids: ['close'] }]);
  });

  it('answers nothing outside the desktop app', async () => {
    expect(await recall_memories('Tides', 'm')).toEqual([]);
  });
});

describe('memory_prompt_block', () => {
  it('lists memories, then skills after an empty line, then the background note', () => {
    expect(memory_prompt_block([{ kind: 'skill', content: 'Diagrams first.' }, { kind: 'memory', content: 'Knows tides.' }])).toBe(
      `What you already know about this student:\n- Knows tides.\n\nTeaching approaches that have worked before:\n- Diagrams first.\n\n${BACKGROUND_NOTE}`,
    );
  });

  it('with only skills starts directly with the skills heading', () => {
    expect(memory_prompt_block([{ kind: 'skill', content: 'Diagrams first.' }])).toBe(
      `Teaching approaches that have worked before:\n- Diagrams first.\n\n${BACKGROUND_NOTE}`,
    );
  });
});

describe('the memory block', () => {
  it.each([
    [
      'memories and skills, short or odd entries skipped',
      '```memory\n{"memories": ["Knows gravity", " ok ", 7], "skills": ["Tables first"]}\n```',
      { memories: ['Knows gravity'], skills: ['Tables first'] },
    ],
    ['a 3-character entry and one with spaces around it', '```memory\n{"memories": ["abc", "  likes diagrams  "]}\n```', { memories: ['likes diagrams'], skills: [] }],
    ['a one-line block', '```memory {"skills": ["Worked examples"]}```', { memories: [], skills: ['Worked examples'] }],
    ['the tag in capitals', '```MEMORY\n{"memories": ["Knows tides"]}\n```', { memories: ['Knows tides'], skills: [] }],
    ['two blocks: the first only', '```memory\n{"memories": ["First one"]}\n```\n```memory\n{"memories": ["Second one"]}\n```', { memories: ['First one'], skills: [] }],
    ['a value that is not a list', '```memory\n{"memories": "Knows tides"}\n```', { memories: [], skills: [] }],
    ['an unreadable block', '```memory\n{"memories": ["Knows gravity"\n```', { memories: [], skills: [] }],
    ['no block', 'Just a lesson.', { memories: [], skills: [] }],
  ])('reads %s', (_what, block, expected) => {
    expect(parse_memory_block(`Lesson.\n\n${block}`)).toEqual(expected);
  });

  it('is never shown: every block is stripped', () => {
    expect(strip_memory_blocks('Lesson.\n```memory\n{"memories":["a b c d"]}\n```\nMore.\n```memory {"skills":[]}```\n')).toBe(
      'Lesson.\n\nMore.',
    );
  });
});

describe('save_lesson_memories', () => {
  it('starts every save at once and counts only the stored ones', async () => {
    const bridge = install_bridge();
    const started: string[] = [];
    const stored = new Set<string>(['Knows tides']);
    bridge.replies.set('save_memory', (args) => {
      const { kind, content, topic, source } = args as Record<string, string>;
      started.push(`${kind}:${content}:${topic}:${source}`);
      if (content === 'Fails here') throw 'database is locked';
      if (stored.has(content)) return null; // a duplicate answers null
      stored.add(content);
      return `mem-${stored.size}`;
    });
    const text = '```memory\n{"memories": ["Knows tides", "Likes maps", "Fails here"], "skills": ["Worked examples"]}\n```';
    expect(await save_lesson_memories(text, 'Tides', 'module-2')).toBe(2);
    expect(started).toEqual([
      'memory:Knows tides:Tides:module-2',
      'memory:Likes maps:Tides:module-2',
      'memory:Fails here:Tides:module-2',
      'skill:Worked examples:Tides:module-2',
    ]);
    // The same lesson again: everything is a duplicate now.
    expect(await save_lesson_memories(text, 'Tides', 'module-3')).toBe(0);
  });
});
