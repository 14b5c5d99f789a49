import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { PageShell } from './PageShell';

describe('PageShell', () => {
  it('mounts and marks itself ready after the first effect', () => {
    const { container } = render(<PageShell />);
    expect(screen.getByRole('heading').textContent).toBe('Tessellon');
    expect(container.querySelector('main')?.getAttribute('data-ready')).toBe('true');
  });
});
