import { describe, expect, it } from 'vitest';
import { strip_memory_blocks, strip_tool_calls } from './side_blocks';

const FENCE = '```';

describe('strip_tool_calls', () => {
  it.each<[string, string, string]>([
    ['a bare call object, braces in strings ignored', 'Here.\n{"name": "look_up", "arguments": {"query": "x {y"}}\nAfter.', 'Here.\n\nAfter.'],
    ['a call still being streamed', 'Making it.\n{ "name" : "create_picture", "arguments": {"prompt": "a ca', 'Making it.'],
    ['a tool fence with any body', `Text.\n${FENCE}tool\nnot json\n${FENCE}\nMore.`, 'Text.\n\nMore.'],
    ['tags in any letter case', `A\n${FENCE}TOOL_CALL\n{}\n${FENCE}\nB`, 'A\n\nB'],
    ['an invoke fence', `A\n${FENCE}invoke\nlook_up\n${FENCE}`, 'A'],
    ['a tool_call element', 'A <tool_call>look_up {"query": "x"}</tool_call> B', 'A \n B'],
    ['a prose call', 'I will call look_up with {"query": "bread"} now.', 'I will \n now.'],
    ['a prose invoke without with', 'Invoke create_picture {"prompt": "x"}', ''],
    ['a document fence', `See the file.\n\n${FENCE}document\n# Handout\n\nBody\n${FENCE}`, 'See the file.'],
    ['an unclosed worksheet fence', `Text\n${FENCE}worksheet\n# Partial`, 'Text'],
    ['an unclosed tool fence', `Text\n${FENCE}tool_call\n`, 'Text'],
    ['an unclosed tool_call tag', 'Text <tool_call>look_up', 'Text'],
  ])('removes %s', (_name, text, expected) => {
    expect(strip_tool_calls(text)).toBe(expected);
  });

  it.each([
    ['an object whose name is not a tool', '{"name": "Ada", "age": 36}'],
    ['a tool name that is not the first member', '{"arguments": {}, "name": "look_up"}'],
    ['a code block that mentions calls', `${FENCE}python\ncall(look_up)\n${FENCE}`],
    ['a file fence of another kind', `${FENCE}documentation\nx\n${FENCE}`],
  ])('keeps %s', (_name, text) => {
    expect(strip_tool_calls(`Before\n\n${text}\n\nAfter`)).toBe(`Before\n\n${text}\n\nAfter`);
  });
});

describe('strip_memory_blocks', () => {
  it.each<[string, string]>([
    [`Lesson.\n\n${FENCE}memory\n{"memories": ["likes bread"]}\n${FENCE}\n\n`, 'Lesson.'],
    [`A\n${FENCE}MEMORY {"skills": []}${FENCE}\nB  `, 'A\n\nB'],
    [`Lesson.\n${FENCE}memory\n{"memories": [`, `Lesson.\n${FENCE}memory\n{"memories": [`],
  ])('%j', (text, expected) => {
    expect(strip_memory_blocks(text)).toBe(expected);
  });
});
