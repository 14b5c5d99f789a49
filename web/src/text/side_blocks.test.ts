import { describe, expect, it } from 'vitest';
import {
  document_fence_markdown,
  find_tool_calls,
  look_up_query,
  strip_memory_blocks,
  strip_tool_calls,
  tool_progress_text,
  type ToolCall,
} from './side_blocks';

const FENCE = '```';

describe('strip_tool_calls', () => {
  it.each<[string, string, string]>([
    ['a bare call object, braces in strings ignored', 'Here.\n{"name": "look_up", "arguments": {"query": "x {y"}}\nAfter.', 'Here.\n\nAfter.'],
    ['a call still being streamed', 'Making it.\n{ "name" : "create_picture", "arguments": {"prompt": "a ca', 'Making it.'],
    ['a tool fence with any body', `Text.\n${FENCE}tool\nnot json\n${FENCE}\nMore.`, 'Text.\n\nMore.'],
    ['a json fence holding one call', `A\n${FENCE}json\n{"name":"look_up","arguments":{"query":"q"}}\n${FENCE}\nB`, 'A\n\nB'],
    ['an untagged fence holding two calls', `A\n${FENCE}\n{"name":"look_up","arguments":{}}\n{"name":"create_picture","arguments":{}}\n${FENCE}\nB`, 'A\n\nB'],
    ['a call inside a mermaid fence, keeping the diagram', `A\n${FENCE}mermaid\ngraph TD\n{"name":"look_up","arguments":{}}\nA-->B\n${FENCE}`, `A\n${FENCE}mermaid\ngraph TD\n\nA-->B\n${FENCE}`],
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
    ['a "tools" fence', `${FENCE}tools\n{"note": "a list of tools"}\n${FENCE}`],
    ['a json fence with no call', `${FENCE}json\n{"name": "Ada"}\n${FENCE}`],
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

const picture = { name: 'create_picture', arguments: { prompt: 'A quarry', size: 'portrait' } };
const picture_json = JSON.stringify(picture);

describe('find_tool_calls', () => {
  it.each<[string, string, ToolCall[]]>([
    ['one call written as a tool fence and as a bare object', `${FENCE}tool_call\n${picture_json}\n${FENCE}\nAnd again: ${picture_json}`, [picture as ToolCall]],
    ['a raw line break inside a string', `${FENCE}tool_call\n{"name":"look_up","arguments":{"query":"tides\nin Brest"}}\n${FENCE}`, [{ name: 'look_up', arguments: { query: 'tides\nin Brest' } }]],
    ['an unknown tool in a tool fence', `${FENCE}tool_call\n{"name":"delete_everything","arguments":{}}\n${FENCE}`, []],
    ['the name inside "function"', `${FENCE}tool\n{"function":{"name":"look_up","arguments":"{\\"query\\":\\"x\\"}"}}\n${FENCE}`, [{ name: 'look_up', arguments: { query: 'x' } }]],
    ['"tool" and "args"', `${FENCE}invoke\n{"tool":"look_up","args":{"query":"a"}}\n${FENCE}`, [{ name: 'look_up', arguments: { query: 'a' } }]],
    ['"function_name" and "parameters"', `<tool_call>{"function_name":"look_up","parameters":{"query":"b"}}</tool_call>`, [{ name: 'look_up', arguments: { query: 'b' } }]],
    ['the outer arguments when the function has none', `${FENCE}tool\n{"function":{"name":"look_up"},"arguments":{"query":"c"}}\n${FENCE}`, [{ name: 'look_up', arguments: { query: 'c' } }]],
    ['unreadable argument text', `${FENCE}tool\n{"name":"look_up","arguments":"not json"}\n${FENCE}`, [{ name: 'look_up', arguments: {} }]],
    ['arguments given as a list', `${FENCE}tool\n{"name":"look_up","arguments":["q"]}\n${FENCE}`, [{ name: 'look_up', arguments: {} }]],
    ['a list in a tag is no call', '<tool_call>look_up ["q"]</tool_call>', []],
    ['a tag with a tool name and an object', '<tool_call>look_up {"query": "d"}</tool_call>', [{ name: 'look_up', arguments: { query: 'd' } }]],
    ['a prose call', 'I will invoke create_picture with {"prompt": "e"} now.', [{ name: 'create_picture', arguments: { prompt: 'e' } }]],
    ['a prose call with braces in a string', 'Call look_up {"query": "a } b"}', [{ name: 'look_up', arguments: { query: 'a } b' } }]],
    ['a half-written bare call', 'Text {"name":"look_up","arguments":{"query":"x', []],
    ['a call inside a python fence', `${FENCE}python\n{"name":"look_up","arguments":{"query":"f"}}\n${FENCE}`, [{ name: 'look_up', arguments: { query: 'f' } }]],
    ['an unclosed tool fence at the end', `Text\n${FENCE}tool_call\n{"name":"look_up","arguments":{"query":"g"}}`, [{ name: 'look_up', arguments: { query: 'g' } }]],
  ])('%s', (_name, text, expected) => {
    expect(find_tool_calls(text)).toEqual(expected);
  });

  it('takes the forms in order: fences, tags, prose, then bare objects', () => {
    const call = (q: string) => `{"name":"look_up","arguments":{"query":"${q}"}}`;
    const text = `${call('bare')} call look_up {"query":"prose"} <tool_call>${call('tag')}</tool_call>\n${FENCE}tool\n${call('fence')}\n${FENCE}`;
    expect(find_tool_calls(text).map((c) => c.arguments.query)).toEqual(['fence', 'tag', 'prose', 'bare']);
  });
});

// A reply holding every form, a file body, a diagram and ordinary code.
const CORPUS = [
  `Here is your handout.\n\n${FENCE}tool_call\n{"name":"create_word_document","arguments":{"title":"Tides","use_current_lesson":false}}\n${FENCE}\n${FENCE}document\n# Tides\n\nThe moon pulls.\n${FENCE}\n\nAlso a sheet: {"name":"create_excel_spreadsheet","arguments":{"title":"Heights","headers":["Hour","Metres"],"rows":[["1","2.5"]]}}\n\n${FENCE}mermaid\ngraph TD\nA-->B\n{"name":"create_pdf_document","arguments":{"title":"Map {draft}"}}\n${FENCE}\n\n${FENCE}python\nprint("call me")\n${FENCE}\n\nI will call look_up with {"query": "tide table Brest"}. <tool_call>create_picture {"prompt":"a harbour"}</tool_call> Done.`,
  `No calls here, only {"name": "Ada"} and ${FENCE}tools\nlist\n${FENCE}`,
  `${FENCE}tool\n{"name":"nothing"}\n${FENCE}\nText ${FENCE}handout\nunfinished`,
];

describe('stripping and finding agree', () => {
  it.each(CORPUS.map((text, i) => [i, text] as const))('corpus reply %i: nothing found is left after stripping', (_i, text) => {
    const stripped = strip_tool_calls(text);
    expect(find_tool_calls(stripped)).toEqual([]);
    expect(strip_tool_calls(stripped)).toBe(stripped);
  });

  it('finds the five calls of the first reply and leaves its prose, diagram and code', () => {
    expect(find_tool_calls(CORPUS[0]!).map((c) => c.name)).toEqual([
      'create_word_document',
      'create_picture',
      'look_up',
      'create_excel_spreadsheet',
      'create_pdf_document',
    ]);
    const stripped = strip_tool_calls(CORPUS[0]!);
    expect(stripped).toContain('Here is your handout.');
    expect(stripped).toContain(`${FENCE}mermaid\ngraph TD\nA-->B\n\n${FENCE}`);
    expect(stripped).toContain('print("call me")');
    expect(stripped).not.toMatch(/create_|look_up|The moon pulls|tool_call/);
  });

  it('strips every prefix of a reply without throwing, never showing a part of a call', () => {
    const text = CORPUS[0]!;
    for (let n = 0; n <= text.length; n++) {
      const shown = strip_tool_calls(text.slice(0, n));
      expect(shown).not.toMatch(/"arguments"|<tool_call>|```tool_call|The moon pulls/);
    }
  });
});

describe('document_fence_markdown', () => {
  it.each<[string, string, string]>([
    ['closed fences joined', `a\n${FENCE}document\n# One\n${FENCE}\nb\n${FENCE}worksheet\n# Two\n${FENCE}`, '# One\n\n# Two'],
    ['an unclosed one at the end', `a\n${FENCE}file_body\n# Draft\nstill writing`, '# Draft\nstill writing'],
    ['none', `${FENCE}python\nx\n${FENCE}`, ''],
  ])('%s', (_name, text, expected) => {
    expect(document_fence_markdown(text)).toBe(expected);
  });
});

describe('tool_progress_text and look_up_query', () => {
  const fence = (call: object) => `${FENCE}tool_call\n${JSON.stringify(call)}\n${FENCE}`;
  const look = (query: unknown) => fence({ name: 'look_up', arguments: { query } });
  const pic = (prompt: string) => fence({ name: 'create_picture', arguments: { prompt } });
  const doc = (title: string) => fence({ name: 'create_pdf_document', arguments: { title } });
  it.each<[string, string]>([
    ['', 'Just prose.'],
    ['Looking it up…', look('x')],
    ['Making the picture…', pic('a')],
    ['Making 2 pictures…', pic('a') + pic('b')],
    ['Preparing the file…', doc('a')],
    ['Looking it up… Making the picture… Preparing the files…', look('x') + pic('a') + doc('a') + doc('b')],
  ])('%j', (expected, text) => {
    expect(tool_progress_text(text)).toBe(expected);
  });

  it.each<[string | undefined, string]>([
    ['tides', look('  tides  ')],
    [undefined, look('   ')],
    [undefined, look(7)],
    [undefined, 'no call'],
    ['x'.repeat(200), look('x'.repeat(300))],
    ['first', look('first') + look('second')],
  ])('look_up_query gives %j', (expected, text) => {
    expect(look_up_query(text)).toBe(expected);
  });
});
