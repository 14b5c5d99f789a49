import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { SETTINGS_GROUPS } from '../settings/settings_window';
import { SurfaceEditor } from './SurfaceEditor';
import { normalise_surfaces } from './surfaces';

describe('the surface editor without a wallpaper', () => {
  it('points at the settings tab that really holds the wallpaper', () => {
    render(<SurfaceEditor config={normalise_surfaces({})} onChange={() => {}} onClose={() => {}} />);
    const note = screen.getByText(/^No wallpaper yet\./).textContent ?? '';
    const [, row, tab] = /under (\w+) in Settings → (\w+) first\./.exec(note) ?? [];
    expect(row).toBe('Wallpaper');
    const labels = SETTINGS_GROUPS.flatMap((g) => g.tabs.map(([, label]) => label));
    expect(labels).toContain(tab);
  });
});
