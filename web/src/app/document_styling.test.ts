import { describe, expect, it } from 'vitest';
import { apply_reading_style, apply_surface_style } from './document_styling';

describe('document styling', () => {
  it('writes the reading and surface attributes and properties, and drops an accent that was cleared', () => {
    const root = document.createElement('html');
    apply_reading_style({ focusMode: true, face: 'dyslexic', accent: '#112233', properties: { '--app-zoom': '1.2' } }, root);
    apply_surface_style({ wallpaper: true, regions: { sidebar: 'translucent', lesson: 'solid' }, properties: { '--wallpaper-image': 'none' } }, root);
    expect([...root.attributes].map((a) => `${a.name}=${a.value}`).filter((a) => a.startsWith('data-'))).toEqual([
      'data-focus-mode=on',
      'data-reading-face=dyslexic',
      'data-wallpaper=on',
      'data-surface-sidebar=translucent',
      'data-surface-lesson=solid',
    ]);
    expect(root.style.getPropertyValue('--app-accent')).toBe('#112233');
    expect(root.style.getPropertyValue('--app-zoom')).toBe('1.2');
    apply_reading_style({ focusMode: false, face: 'sans', accent: '', properties: {} }, root);
    expect(root.style.getPropertyValue('--app-accent')).toBe('');
    expect(root.getAttribute('data-focus-mode')).toBe('off');
  });
});
