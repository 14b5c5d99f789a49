import { afterEach, describe, expect, it } from 'vitest';
import { DOUBLE_CLICK_MS, install_double_click_guard } from './double_click_guard';

let remove = () => {};
afterEach(() => {
  remove();
  document.body.innerHTML = '';
});

/** Two buttons; the first replaces itself with the second when pressed, as "Go to Module 2" does. */
function page() {
  document.body.innerHTML = '<p id="text">Tides</p><button id="go">Go to Module 2</button>';
  const pressed: string[] = [];
  const next = document.createElement('button');
  next.id = 'next';
  next.addEventListener('click', () => pressed.push('next'));
  document.getElementById('go')!.addEventListener('click', (e) => {
    pressed.push('go');
    (e.currentTarget as Element).replaceWith(next);
  });
  return { pressed, next };
}

const click = (target: Element, detail: number) => target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));

describe('the double-click guard', () => {
  it.each<[string, number, string[]]>([
    ['the second click of a double click on a control that appeared is dropped', 0, ['go']],
    ['a click of a new series reaches it', 1, ['go', 'next']],
  ])('%s', (_name, shift, expected) => {
    let time = 1000;
    remove = install_double_click_guard(document, () => time);
    const { pressed, next } = page();
    click(document.getElementById('go')!, 1);
    time += 200;
    click(next, 1 + (shift === 0 ? 1 : 0));
    expect(pressed).toEqual(expected);
  });

  it('lets the double click through on the control the first click pressed, and after the double-click time', () => {
    let time = 0;
    remove = install_double_click_guard(document, () => time);
    document.body.innerHTML = '<button id="b">Again</button><button id="c">Other</button>';
    const pressed: string[] = [];
    for (const id of ['b', 'c']) document.getElementById(id)!.addEventListener('click', (e) => pressed.push(`${id}${e.detail}`));
    click(document.getElementById('b')!, 1);
    click(document.getElementById('b')!, 2);
    time += DOUBLE_CLICK_MS + 1;
    click(document.getElementById('c')!, 3); // a slow third click of the series
    expect(pressed).toEqual(['b1', 'b2', 'c3']);
  });

  it('drops the second click on a control when the first one fell on text', () => {
    remove = install_double_click_guard(document, () => 0);
    document.body.innerHTML = '<p id="t">Words</p><label><input type="radio" id="r"> Answer</label>';
    click(document.getElementById('t')!, 1);
    click(document.getElementById('r')!, 2);
    expect((document.getElementById('r') as HTMLInputElement).checked).toBe(false);
  });
});
