import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_LEARNING_PRESETS, type LearningPresets } from '../generation/prompts/presets';
import { LearnNewTopic, PresetPicker } from './LearnNewTopic';
import { start_topic, type TemplateChoice } from './new_topic';

afterEach(cleanup);

/** The pickers bound to state the way the window binds them; every stored preset value is recorded. */
function Page({ initial, topic = '', saved }: { initial: LearningPresets; topic?: string; saved: LearningPresets[] }) {
  const [presets, set_presets] = useState(initial);
  const [template, set_template] = useState<TemplateChoice>('auto');
  return (
    <LearnNewTopic
      topic={topic}
      template={template}
      onTemplate={set_template}
      presets={presets}
      onPresets={(next) => {
        saved.push(next);
        set_presets(next);
      }}
    />
  );
}

function page(initial: LearningPresets = { ...DEFAULT_LEARNING_PRESETS }, topic = '') {
  const saved: LearningPresets[] = [];
  const view = render(<Page initial={initial} topic={topic} saved={saved} />);
  return { saved, rerender: (next: string) => view.rerender(<Page initial={initial} topic={next} saved={saved} />) };
}

const group = (name: string) => screen.getByRole('radiogroup', { name });
const checked = (name: string) =>
  within(group(name))
    .getAllByRole('radio')
    .filter((r) => r.getAttribute('aria-checked') === 'true')
    .map((r) => r.querySelector('.preset-chip-label')?.textContent);
const chip = (name: string, label: string) =>
  within(group(name))
    .getAllByRole('radio')
    .find((r) => r.querySelector('.preset-chip-label')?.textContent === label)!;

describe('the preset picker', () => {
  it('shows the defaults selected and replaces one field per click', () => {
    const { saved } = page();
    expect(['Who the course is for', 'Learning style', 'Checkpoints and homework', 'Learning depth'].map(checked)).toEqual([
      ['Me'],
      ['Hands-on'],
      ['Quiz to unlock'],
      ['From scratch'],
    ]);
    fireEvent.click(chip('Learning depth', 'Skim'));
    expect(saved).toEqual([{ ...DEFAULT_LEARNING_PRESETS, depth: 'skim' }]);
  });

  it('shows the grade levels for a class and keeps the grade when switched back to "Me"', () => {
    const { saved } = page();
    expect(screen.queryByRole('radiogroup', { name: 'Grade level' })).toBeNull();
    fireEvent.click(chip('Who the course is for', 'A class I teach'));
    fireEvent.click(chip('Grade level', '9th grade'));
    expect(checked('Grade level')).toEqual(['9th grade']);
    fireEvent.click(chip('Grade level', '9th grade'));
    expect(checked('Grade level')).toEqual([]);
    fireEvent.click(chip('Grade level', '6–8'));
    fireEvent.click(chip('Who the course is for', 'Me'));
    expect(screen.queryByRole('radiogroup', { name: 'Grade level' })).toBeNull();
    expect(saved.map((p) => p.gradeLevel)).toEqual([undefined, '9th grade', undefined, '6–8', '6–8']);
    expect(saved.at(-1)?.audience).toBe('learner');
  });

  it('stores a described class tidied and cut to 40 characters, keeping what is typed in the field', () => {
    const { saved } = page({ ...DEFAULT_LEARNING_PRESETS, audience: 'teacher', gradeLevel: '10th grade' });
    fireEvent.click(chip('Grade level', 'Other…'));
    expect(saved.at(-1)?.gradeLevel).toBeUndefined();
    const field = screen.getByRole('textbox', { name: 'Describe the class' }) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: '  AP   US ' } });
    expect(saved.at(-1)?.gradeLevel).toBe('AP US');
    // The space just typed stays in the field so the next word can follow it.
    expect(field.value).toBe('  AP   US ');
    fireEvent.change(field, { target: { value: 'x'.repeat(60) } });
    expect(saved.at(-1)?.gradeLevel).toBe('x'.repeat(40));
    fireEvent.change(field, { target: { value: '   ' } });
    expect('gradeLevel' in saved.at(-1)!).toBe(false);
  });

  it('opens with "Other…" chosen for a described class', () => {
    page({ ...DEFAULT_LEARNING_PRESETS, audience: 'teacher', gradeLevel: 'ESL beginners' });
    expect(checked('Grade level')).toEqual(['Other…']);
    expect((screen.getByRole('textbox', { name: 'Describe the class' }) as HTMLInputElement).value).toBe('ESL beginners');
  });

  it('draws the compact form with the same choices', () => {
    render(<PresetPicker value={{ ...DEFAULT_LEARNING_PRESETS }} onChange={() => {}} compact />);
    expect(screen.getByRole('group', { name: 'Learning presets' }).className).toContain('is-compact');
  });
});

describe('the template picker', () => {
  const auto_hint = () => chip('Course template', 'Auto').querySelector('.preset-chip-hint')?.textContent;
  const suggested = () =>
    within(group('Course template'))
      .getAllByRole('radio')
      .filter((r) => r.classList.contains('is-suggested'))
      .map((r) => r.querySelector('.preset-chip-label')?.textContent);

  it('reads the subject from the topic while on Auto', () => {
    const { rerender } = page();
    expect(auto_hint()).toBe('Picks from the topic');
    expect(suggested()).toEqual([]);
    rerender('Linux shell scripting');
    expect(auto_hint()).toBe('Reads as Coding');
    expect(suggested()).toEqual(['Coding']);
    rerender('The meaning of friendship');
    expect(auto_hint()).toBe('Reads as General');
    expect(suggested()).toEqual(['General']);
  });

  it('chooses a template, suggests nothing then, and goes back to Auto', () => {
    page(undefined, 'Linux');
    fireEvent.click(chip('Course template', 'History'));
    expect(checked('Course template')).toEqual(['History']);
    expect(suggested()).toEqual([]);
    expect(chip('Course template', 'History').getAttribute('title')).toMatch(/^Chronology first/);
    fireEvent.click(chip('Course template', 'Auto'));
    expect(checked('Course template')).toEqual(['Auto']);
  });
});

describe('starting a topic', () => {
  const presets: LearningPresets = { ...DEFAULT_LEARNING_PRESETS, pace: 'reading' };

  it('plans a new course under a new id with the trimmed topic, the presets and the template', () => {
    const engine = { generate_module_lesson: vi.fn(() => Promise.resolve()) };
    expect(start_topic('  Tides ', { tabId: 't1', presets, template: 'science' }, engine)).toBe(true);
    expect(start_topic('Tides', { tabId: 't1', presets, template: 'auto', modelOverride: 'openai/gpt-4o' }, engine)).toBe(true);
    const [first, second] = engine.generate_module_lesson.mock.calls as unknown as [string, number, string, object][];
    expect([first[0], first[1], first[3]]).toEqual(['Tides', 1, { tabId: 't1', presets, template: 'science' }]);
    expect(second[3]).toEqual({ tabId: 't1', presets, template: 'auto', modelOverride: 'openai/gpt-4o' });
    expect(first[2]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(second[2]).not.toBe(first[2]);
  });

  it('starts nothing for a blank topic', () => {
    const engine = { generate_module_lesson: vi.fn(() => Promise.resolve()) };
    expect(start_topic(' \n ', { tabId: 't1', presets, template: 'auto' }, engine)).toBe(false);
    expect(engine.generate_module_lesson).not.toHaveBeenCalled();
  });
});
