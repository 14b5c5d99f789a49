import { describe, expect, it } from 'vitest';
import {
  build_checkpoint_quiz_prompt,
  build_general_chat_prompt,
  build_grading_prompt,
  build_manual_page_prompt,
  build_module_chat_prompt,
  build_vision_prompt,
  lesson_section_headings,
} from './chat';
import type { TutorPersona } from './shared';

const anonymous: TutorPersona = { name: '', preferences: '', studentName: '' };
const named: TutorPersona = { name: 'Ada', preferences: '', studentName: 'Sam' };
const LAB = 'Lab environment: Linux. Prefer bash.';
const between_quotes = (prompt: string, after: string): string => {
  const start = prompt.indexOf(`${after}\n"""\n`) + after.length + 5;
  return prompt.slice(start, prompt.indexOf('\n"""', start));
};

describe('build_checkpoint_quiz_prompt', () => {
  it('sends at most 9,000 characters of the lesson without its code, closed or not', () => {
    const chunk = `Tides rise twice a day.\n\n\`\`\`python\nprint("secret code")\n\`\`\`\n\n`;
    const lesson = `${chunk.repeat(400)}Last words.\n\`\`\`bash\nunclosed command`;
    expect(lesson.length).toBeGreaterThan(20000);
    const body = between_quotes(build_checkpoint_quiz_prompt(lesson, 'Tides', 'Module 1', anonymous), 'LESSON:');
    expect(body.length).toBeLessThanOrEqual(9000);
    expect(body).toMatch(/^Tides rise twice a day\. Tides rise/);
    expect(body).not.toMatch(/secret code|unclosed|```|\n/);
    const tail = between_quotes(build_checkpoint_quiz_prompt(`Short. ${'`'.repeat(3)}bash\nrm -rf x`, 't', 'm', anonymous), 'LESSON:');
    expect(tail).toBe('Short.');
  });

  it('names the course and module after the tutor opening', () => {
    expect(build_checkpoint_quiz_prompt('x', 'Tides', 'Neap tides', { ...anonymous, name: 'Ada' })).toMatch(
      /^You are Ada, the student's personal teacher\. You already wrote the lesson below for the course "Tides", module "Neap tides"\.\n/,
    );
  });
});

describe('lesson_section_headings', () => {
  it('takes headings outside code and before the study block', () => {
    const lesson = '# Intro words\ntext\n```bash\n# not a heading\n```\n## Second ##\n```study\n{}\n```\n## After study';
    expect(lesson_section_headings(lesson)).toEqual(['Intro words', 'Second']);
  });
});

describe('build_module_chat_prompt', () => {
  const lesson = { role: 'assistant' as const, content: '## Spring tides\nText.\n## Neap tides\nMore.' };

  it('offers the lesson sections for revision, and none when the lesson has no headings', () => {
    const prompt = build_module_chat_prompt('Tides', 2, [lesson], 'Why?', named, { labEnvironment: LAB });
    expect(prompt).toContain('Sections in this module (for revise_lesson): "Spring tides", "Neap tides", plus "intro".');
    const plain = build_module_chat_prompt('Tides', 2, [{ role: 'assistant', content: 'Just prose.' }], 'Why?', named);
    expect(plain).not.toContain('Sections in this module (for revise_lesson)');
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['a teacher course', { presetAudience: 'teacher' }, true],
    ['a learner course', { presetAudience: 'learner' }, false],
  ])('%s carries the colleague line: %s', (_name, presets, colleague) => {
    const prompt = build_module_chat_prompt('Tides', 1, [lesson], 'Why?', named, { presets });
    expect(prompt.includes('Answer as a colleague helping them prepare')).toBe(colleague);
  });

  it('keeps the last 6,000 characters of the conversation and ends with the question and the tutor', () => {
    const messages = [
      { role: 'assistant' as const, content: `START${'a'.repeat(7000)}` },
      { role: 'user' as const, content: 'Earlier question' },
    ];
    const prompt = build_module_chat_prompt('Tides', 1, messages, 'How high?', named, { labEnvironment: LAB });
    const conversation = prompt.slice(prompt.indexOf('Conversation so far:\n') + 21, prompt.indexOf('\n\nSam: How high?'));
    expect(conversation).toHaveLength(6000);
    expect(conversation.endsWith(`${'a'.repeat(100)}\n\nSam: Earlier question`)).toBe(true);
    expect(prompt).not.toContain('START');
    expect(prompt.endsWith('\n\nSam: How high?\n\nAda:')).toBe(true);
  });

  it.each<[string, string, string, boolean]>([
    ['a question that makes the follow-up technical', 'Tides', 'How do I script this in PowerShell?', true],
    ['a topic that is not technical', 'Tides', 'Why twice a day?', false],
  ])('%s picks the technical or not-computing block', (_name, topic, question, technical) => {
    const prompt = build_module_chat_prompt(topic, 1, [lesson], question, anonymous, { labEnvironment: LAB });
    expect(prompt.includes('Formatting code — this is not optional:')).toBe(technical);
    expect(prompt.includes(LAB)).toBe(technical);
    expect(prompt.includes('This is not a computing subject.')).toBe(!technical);
    expect(prompt).toContain(technical ? 'Subject domain: a computing subject.' : 'Subject domain: this subject.');
  });

  it('labels an unnamed student and tutor', () => {
    const prompt = build_module_chat_prompt('Tides', 1, [{ role: 'user', content: 'Hi' }], 'Why?', anonymous);
    expect(prompt).toContain('The student is asking a follow-up, like a workshop teacher at the bench');
    expect(prompt).toContain('Conversation so far:\nStudent: Hi\n\nStudent: Why?\n\nTutor:');
  });
});

describe('build_general_chat_prompt', () => {
  it.each<[string, Array<{ role: 'user' | 'assistant'; content: string }>, string, boolean]>([
    ['about baking', [{ role: 'user', content: 'Sourdough starter?' }], 'How long to proof?', false],
    [
      'whose last messages mention VRAM',
      [
        { role: 'user', content: 'How much VRAM for a 27B model?' },
        { role: 'assistant', content: 'Around 16 GB.' },
      ],
      'And for 32B?',
      true,
    ],
    [
      'that mentioned VRAM before the last three messages',
      [
        { role: 'user', content: 'VRAM?' },
        { role: 'assistant', content: 'Memory on the card.' },
        { role: 'user', content: 'Bread next.' },
        { role: 'assistant', content: 'Sure.' },
      ],
      'Rye or wheat?',
      false,
    ],
  ])('a chat %s gets the technical block: %s', (_name, messages, question, technical) => {
    const prompt = build_general_chat_prompt(messages, question, anonymous, LAB, '');
    expect(prompt.includes('When a how-to splits by vendor, OS, or tool')).toBe(technical);
    expect(prompt.includes(LAB)).toBe(technical);
    expect(prompt).not.toContain('This is not a computing subject.');
  });

  it('keeps the last 16,000 characters and speaks as User and the tutor', () => {
    const messages = [
      { role: 'user' as const, content: `OLD${'u'.repeat(17000)}` },
      { role: 'assistant' as const, content: 'Answer.' },
    ];
    const prompt = build_general_chat_prompt(messages, 'Next?', named, LAB, 'Sources looked up for this question: none found.');
    const conversation = prompt.slice(prompt.indexOf('Conversation so far:\n') + 21, prompt.indexOf('\n\nUser: Next?'));
    expect(conversation).toHaveLength(16000);
    expect(conversation.endsWith('\n\nAda: Answer.')).toBe(true);
    expect(prompt).toContain('Sources looked up for this question: none found.\n\nConversation so far:');
    expect(prompt.endsWith('User: Next?\n\nAda:')).toBe(true);
  });
});

describe('picture, grading and manual-page prompts', () => {
  it('asks about an attached picture on behalf of the named or unnamed student', () => {
    expect(build_vision_prompt('What is it?', anonymous)).toBe(
      [
        'You are an AI Tutor looking at an image the student attached.',
        "Answer the question directly. If you're identifying or locating something specific, briefly\nexplain what in the image led you to that conclusion, so the student can check\nyour reasoning against their own judgment rather than just trusting it.",
        'Question: What is it?',
        'Tutor:',
      ].join('\n\n'),
    );
  });

  it('grades attached work, or says that none was attached', () => {
    const none = build_grading_prompt(null, anonymous);
    expect(none).toContain('You are an AI Tutor grading the student\'s attached work.');
    expect(none).toContain('never just assert a verdict. The student wants to check your reasoning against');
    expect(none).toContain('```grade\n{\n  "verdict":');
    expect(none.endsWith('No file was attached.\n\nTutor:')).toBe(true);
    const essay = build_grading_prompt({ filename: 'essay.txt', text: 'My essay.' }, named);
    expect(essay.endsWith('Attached file: essay.txt\n"""\nMy essay.\n"""\n\nAda:')).toBe(true);
  });

  it('sends the first 4,000 characters of the page text with the question', () => {
    const prompt = build_manual_page_prompt('Where is the fuse?', 'Pump manual', 7, `${'t'.repeat(4000)}CUT`, named);
    expect(prompt).toMatch(/^You are Ada, Sam's personal teacher\. .* looking at page 7 of "Pump manual" to answer Sam's question\./);
    expect(prompt).toContain(
      `Page 7 text, for reference (the image itself is what you're actually looking at):\n${'t'.repeat(4000)}\n\nQuestion: Where is the fuse?\n\nAda:`,
    );
    expect(prompt).not.toContain('CUT');
    expect(prompt).toContain('```manual-answer\n{\n  "found": true,');
    expect(prompt).toContain('Use "found": false and "boundingBox": null if this page doesn\'t show the answer.');
  });

  it('puts the standing preferences after the opening, cut to 8,000 characters', () => {
    const prompt = build_vision_prompt('Q?', { ...anonymous, preferences: `  ${'p'.repeat(12000)}  ` });
    expect(prompt).toContain(
      `looking at an image the student attached.\n\nStanding teacher preferences (always follow these, like persistent project rules):\n"""\n${'p'.repeat(8000)}\n"""\n\nAnswer the question`,
    );
  });
});
