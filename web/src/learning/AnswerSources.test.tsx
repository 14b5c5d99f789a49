import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { AnswerSources } from './AnswerSources';

afterEach(cleanup);

const source = (id: number, url: string) => ({ id, title: `Source ${id}`, url, extract: '', publisher: 'pub.example' });

describe('the sources under an answer', () => {
  it('shows nothing without sources or a looked-up query', () => {
    const { container } = render(<AnswerSources sources={[]} />);
    expect(container.innerHTML).toBe('');
  });

  it('names one source in the singular and opens its list on demand', () => {
    render(<AnswerSources sources={[source(1, 'https://a.example/')]} />);
    const toggle = screen.getByRole('button', { name: '1 source' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    const link = screen.getByRole('link', { name: '[1] Source 1' });
    expect(link.getAttribute('href')).toBe('https://a.example/');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(document.querySelector('.answer-sources')!.className).toBe('answer-sources is-open');
    expect(document.querySelector('.answer-sources-meta')!.textContent).toBe(' — pub.example');
  });

  it('shows "No source cited" with a disabled toggle and the looked-up query', () => {
    render(<AnswerSources sources={[]} lookedUp="tide record" />);
    const toggle = screen.getByRole('button');
    expect(toggle.textContent).toBe('No source cited · looked up online: “tide record”');
    expect((toggle as HTMLButtonElement).disabled).toBe(true);
  });

  it('makes links only of web addresses', () => {
    render(<AnswerSources sources={[source(1, 'javascript:alert(1)'), source(2, 'file:///etc/passwd'), source(3, 'http://b.example/')]} />);
    fireEvent.click(screen.getByRole('button', { name: '3 sources' }));
    expect(screen.getAllByRole('link').map((a) => a.textContent)).toEqual(['[3] Source 3']);
    expect(screen.getByText('[1] Source 1').tagName).toBe('SPAN');
  });
});
