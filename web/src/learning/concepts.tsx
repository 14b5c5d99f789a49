// A lesson's study terms marked in its prose, with an info badge at each term's first
// occurrence that opens an encyclopedia card.

import {
  Children,
  cloneElement,
  createElement,
  isValidElement,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import type { StudyTerm } from '../model/workspace';
import { lookup_term_card, picture_provider_label, type TermCard } from '../library/picture_lookup';
import { open_lightbox } from '../pictures/lightbox';
import { CodeBlock, CodeElement } from './code_blocks';
import { web_address } from './lesson_links';
import { parse_style_attribute } from './style_attribute';

export interface ConceptContext {
  terms: readonly StudyTerm[];
  highlight: boolean;
  badges: boolean;
  /**
   * The lower-cased terms that have their badge in this lesson, each with the place that
   * holds it, so that drawing the same text again keeps the badge where it was.
   */
  seen: Map<string, string>;
  topic: string;
}

/** Names each candidate badge place in reading order within one element. */
export interface BadgePlaces {
  prefix: string;
  next: number;
}

const escapeForPattern = (text: string) => text.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');

const patterns = new WeakMap<readonly StudyTerm[], RegExp | null>();

function termPattern(terms: readonly StudyTerm[]): RegExp | null {
  if (patterns.has(terms)) return patterns.get(terms)!;
  const words = terms
    .map((t) => t.term)
    .filter((t) => t.length > 0)
    .map((t, i) => ({ t, i }))
    .sort((a, b) => b.t.length - a.t.length || a.i - b.i)
    .map(({ t }) => escapeForPattern(t));
  const pattern = words.length ? new RegExp(`(${words.join('|')})`, 'gi') : null;
  patterns.set(terms, pattern);
  return pattern;
}

let anonymous = 0;

function claimsBadge(context: ConceptContext, term: string, places?: BadgePlaces): boolean {
  const place = places ? `${places.prefix}#${places.next++}` : `once-${anonymous++}`;
  const owner = context.seen.get(term);
  if (owner === undefined) {
    context.seen.set(term, place);
    return true;
  }
  return owner === place;
}

export function highlight_concepts(text: string, context: ConceptContext, places?: BadgePlaces): ReactNode {
  if (!context.terms.length || (!context.highlight && !context.badges)) return text;
  const pattern = termPattern(context.terms);
  if (!pattern) return text;
  const pieces = text.split(pattern);
  if (pieces.length === 1) return text;
  const byLowerCase = new Map(context.terms.map((t) => [t.term.toLowerCase(), t]));
  return pieces.map((piece, i) => {
    const term = i % 2 === 1 ? byLowerCase.get(piece.toLowerCase()) : undefined;
    if (!term) return piece;
    const lower = term.term.toLowerCase();
    const badge = context.badges && claimsBadge(context, lower, places);
    return (
      <span className="concept-wrap" key={i}>
        {context.highlight ? <mark className="concept-highlight">{piece}</mark> : piece}
        {badge && <ConceptBadge term={term} topic={context.topic} />}
      </span>
    );
  });
}

const UNMARKED_TAGS = new Set(['code', 'pre', 'a', 'svg', 'g', 'text']);

type ElementProps = { children?: ReactNode; className?: string; node?: { tagName?: string } };

function tagOf(element: ReactElement<ElementProps>): string {
  return typeof element.type === 'string' ? element.type : (element.props.node?.tagName ?? '');
}

export function apply_concept_highlights(children: ReactNode, context: ConceptContext, places?: BadgePlaces): ReactNode {
  if (children === null || children === undefined || typeof children === 'boolean') return children;
  if (typeof children === 'string' || typeof children === 'number') return highlight_concepts(String(children), context, places);
  if (Array.isArray(children)) return children.map((child) => apply_concept_highlights(child, context, places));
  if (!isValidElement<ElementProps>(children)) return children;
  const element = children;
  if (
    UNMARKED_TAGS.has(tagOf(element)) ||
    element.type === CodeElement ||
    element.type === CodeBlock ||
    (typeof element.props.className === 'string' && element.props.className.includes('lesson-code')) ||
    Children.count(element.props.children) === 0
  ) {
    return element;
  }
  return cloneElement(element, { children: apply_concept_highlights(element.props.children, context, places) });
}

type MarkdownElementProps = { node?: { properties?: { style?: unknown }; position?: { start?: { offset?: number } } }; children?: ReactNode } & Record<string, unknown>;

/**
 * Draws one text element with its prose passed through the concept marks. `block` names
 * the lesson block, so that a badge's place stays the same when the block is drawn again.
 */
export function draw_concept_element(
  tag: string,
  context: ConceptContext,
  block: string,
  { node, children, ...props }: MarkdownElementProps,
): ReactElement {
  const places: BadgePlaces = { prefix: `${block}:${node?.position?.start?.offset ?? tag}`, next: 0 };
  const style = parse_style_attribute(node?.properties?.style) ?? undefined;
  return createElement(tag, { ...props, style }, apply_concept_highlights(children, context, places));
}

export function concept_element(tag: string, context: ConceptContext, block = '0') {
  return function ConceptElement(props: MarkdownElementProps) {
    return draw_concept_element(tag, context, block, props);
  };
}

export type { MarkdownElementProps };

// ---- the badge ----

const POPOVER_WIDTH = 260;
const EDGE = 8;
const BOTTOM = 12;

type CardStatus = 'idle' | 'loading' | 'ready' | 'empty';

function InfoIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 20 20" aria-hidden="true" focusable="false">
      <circle cx="10" cy="10" r="8.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <circle cx="10" cy="6.2" r="1.1" fill="currentColor" />
      <path d="M10 9v5.5" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" />
    </svg>
  );
}

function CardBody({ card }: { card: TermCard }) {
  const source = web_address(card.sourceUrl);
  const credit = `${picture_provider_label(card.provider) || card.provider}${card.license ? ` · ${card.license}` : ''}`;
  return (
    <>
      {card.url && (
        <button type="button" className="concept-popover-image-btn" onClick={() => open_lightbox(card.url!, card.title)}>
          <img className="concept-popover-image" src={card.url} alt="" />
        </button>
      )}
      <p className="concept-popover-title">{card.title}</p>
      {card.extract && <p className="concept-popover-extract">{card.extract}</p>}
      {source ? (
        <a className="concept-popover-link" href={source} target="_blank" rel="noreferrer noopener">
          {credit}
        </a>
      ) : (
        <span className="concept-popover-link">{credit}</span>
      )}
    </>
  );
}

export function ConceptBadge({ term, topic }: { term: StudyTerm; topic: string }) {
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<CardStatus>('idle');
  const [card, setCard] = useState<TermCard | null>(null);
  const [position, setPosition] = useState({ top: 0, left: 0 });
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const rect = button.current?.getBoundingClientRect();
    if (!rect) return;
    const left = Math.min(Math.max(EDGE, rect.left - EDGE), window.innerWidth - POPOVER_WIDTH - EDGE);
    let top = Math.min(rect.bottom + EDGE, window.innerHeight - BOTTOM);
    // A popover that would run past the bottom edge moves up until it fits.
    const height = popover.current?.offsetHeight ?? 0;
    if (height > 0 && top + height > window.innerHeight - BOTTOM) top = Math.max(EDGE, window.innerHeight - BOTTOM - height);
    setPosition((old) => (old.top === top && old.left === left ? old : { top, left }));
  }, []);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setStatus('loading');
    setCard(null);
    lookup_term_card(term.term, topic, term.needsPhoto).then(
      (found) => {
        if (!live) return;
        setCard(found);
        setStatus(found ? 'ready' : 'empty');
      },
      () => {
        if (live) setStatus('empty');
      },
    );
    return () => {
      live = false;
    };
  }, [open, term.term, term.needsPhoto, topic]);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, status, place]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (button.current?.contains(target) || popover.current?.contains(target))) return;
      setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('keydown', onKey);
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open, place]);

  const toggle = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    setOpen((was) => !was);
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="concept-badge"
        aria-label={`Show notes for ${term.term}`}
        aria-expanded={open}
        onClick={toggle}
      >
        <InfoIcon />
      </button>
      {open &&
        createPortal(
          <div
            ref={popover}
            className="concept-popover"
            role="dialog"
            aria-label={`${term.term} notes`}
            style={{ top: position.top, left: position.left }}
          >
            {status === 'ready' && card ? (
              <CardBody card={card} />
            ) : status === 'empty' ? (
              <p className="concept-popover-note">No encyclopedia match for this term yet.</p>
            ) : (
              <p className="concept-popover-note">Looking up sources...</p>
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
