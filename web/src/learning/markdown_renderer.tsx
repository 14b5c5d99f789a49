// The Markdown renderer with its extensions, the sanitising schema and the element
// mapping. Loaded with the first Markdown block, so none of it is part of start-up.

import { createContext, createElement, Fragment, memo, useContext, useMemo, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import rehypeRaw from 'rehype-raw';
import rehypeSanitize, { defaultSchema, type Options as Schema } from 'rehype-sanitize';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import { CodeElement, MathView } from './code_blocks';
import { draw_concept_element, type ConceptContext, type MarkdownElementProps } from './concepts';
import { element_text } from './lazy_drawing';
import { clean_style_text, parse_style_attribute } from './style_attribute';

const SVG_ELEMENTS = [
  'svg', 'g', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'text', 'tspan', 'textPath', 'defs',
  'clipPath', 'mask', 'use', 'symbol', 'marker', 'linearGradient', 'radialGradient', 'stop', 'pattern', 'title', 'desc',
  'switch', 'image',
];

const SVG_PROPERTIES = [
  'viewBox', 'xmlns', 'width', 'height', 'fill', 'stroke', 'strokeWidth', 'strokeLinecap', 'strokeLinejoin',
  'strokeDasharray', 'strokeDashoffset', 'strokeMiterlimit', 'fillOpacity', 'strokeOpacity', 'fillRule', 'clipPath',
  'clipRule', 'transform', 'opacity', 'd', 'cx', 'cy', 'r', 'rx', 'ry', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'dx', 'dy',
  'points', 'textAnchor', 'dominantBaseline', 'fontSize', 'fontFamily', 'fontWeight', 'fontStyle', 'letterSpacing',
  'preserveAspectRatio', 'overflow', 'role', 'ariaHidden', 'focusable', 'version', 'gradientUnits', 'gradientTransform',
  'offset', 'stopColor', 'stopOpacity', 'spreadMethod', 'xlinkHref', 'href', 'markerEnd', 'markerStart', 'markerMid',
  'markerWidth', 'markerHeight', 'orient', 'refX', 'refY', 'patternUnits', 'patternContentUnits', 'patternTransform',
  'vectorEffect', 'paintOrder', 'style', 'className', 'id',
  // The parsed tree spells xlink:href this way.
  'xLinkHref',
];

const STYLED_BLOCKS = ['div', 'span', 'p', 'section', 'article', 'aside', 'figure', 'figcaption', 'table', 'td', 'th', 'tr'];

type Attributes = NonNullable<Schema['attributes']>;
type Definition = Attributes[string][number];
const nameOf = (d: Definition) => (typeof d === 'string' ? d : d[0]);

function buildSchema(): Schema {
  const base = defaultSchema;
  const attributes: Attributes = { ...base.attributes };
  attributes['*'] = [...(base.attributes?.['*'] ?? []), 'className', 'style'];
  for (const tag of STYLED_BLOCKS) {
    const entry = [...(base.attributes?.[tag] ?? [])];
    for (const name of ['style', 'className']) if (!entry.some((d) => nameOf(d) === name)) entry.push(name);
    attributes[tag] = entry;
  }
  for (const tag of SVG_ELEMENTS) attributes[tag] = [...SVG_PROPERTIES];
  attributes.code = [['className', /^language-./, 'math-inline', 'math-display']];
  return {
    ...base,
    // Ids stay as written (a drawing refers to its own); names are prefixed, so that model
    // markup such as <img name="createElement"> cannot shadow the document's own members.
    clobber: ['name'],
    clobberPrefix: 'user-content-',
    tagNames: [...(base.tagNames ?? []), ...SVG_ELEMENTS],
    attributes,
    protocols: {
      ...base.protocols,
      href: [...new Set([...(base.protocols?.href ?? []), 'http', 'https'])],
      src: [...new Set([...(base.protocols?.src ?? []), 'http', 'https'])],
    },
    strip: [...(base.strip ?? []), 'script', 'iframe', 'object', 'embed', 'link', 'meta'],
  };
}

export const lesson_sanitize_schema: Schema = buildSchema();

interface TreeNode {
  type: string;
  properties?: Record<string, unknown>;
  children?: TreeNode[];
}

/** Drops unsafe style declarations everywhere, also on elements the renderer styles itself. */
function cleanStyles() {
  const walk = (node: TreeNode) => {
    const style = node.properties?.style;
    if (typeof style === 'string') node.properties!.style = clean_style_text(style);
    node.children?.forEach(walk);
  };
  return (tree: TreeNode) => walk(tree);
}

type RehypePlugins = NonNullable<Parameters<typeof Markdown>[0]['rehypePlugins']>;

const REMARK_PLUGINS = [remarkGfm, remarkMath];
const REHYPE_PLUGINS = [rehypeRaw, [rehypeSanitize, lesson_sanitize_schema], cleanStyles] as RehypePlugins;
// Raw HTML needs a "<": text without one skips the costly second parse.
const REHYPE_PLUGINS_NO_HTML = [[rehypeSanitize, lesson_sanitize_schema], cleanStyles] as RehypePlugins;

type HastProps = { node?: { properties?: { style?: unknown } }; children?: ReactNode; className?: string } & Record<string, unknown>;

function styled(tag: string) {
  return function Styled({ node, ...props }: HastProps) {
    return createElement(tag, { ...props, style: parse_style_attribute(node?.properties?.style) ?? undefined });
  };
}

function mathAware(tag: 'div' | 'span') {
  return function MathAwareElement({ node, className, children, ...props }: HastProps) {
    const words = (className ?? '').split(/\s+/);
    const display = words.includes('math-display');
    if (display || words.includes('math-inline')) return <MathView tex={element_text(children)} display={display} />;
    return createElement(tag, { ...props, className, style: parse_style_attribute(node?.properties?.style) ?? undefined }, children);
  };
}

/** The concept marks of the block being drawn; text elements read them when they draw. */
const ConceptScope = createContext<{ context: ConceptContext | null; block: string }>({ context: null, block: '0' });

const marks_concepts = (context: ConceptContext | null): context is ConceptContext =>
  !!context && context.terms.length > 0 && (context.highlight || context.badges);

function conceptAware(tag: string, plain: (props: HastProps) => ReactNode) {
  return function ConceptAwareElement(props: HastProps) {
    const { context, block } = useContext(ConceptScope);
    if (!marks_concepts(context)) return plain(props);
    return draw_concept_element(tag, context, block, props as MarkdownElementProps);
  };
}

const PLAIN_STYLED = ['p', 'section', 'article', 'aside', 'figure', 'svg', 'g', 'path', 'text', 'tspan', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon'];
const CONCEPT_TAGS = ['p', 'li', 'h1', 'h2', 'h3', 'td', 'th', 'blockquote'];

// One mapping for every block: the element types never change, so a change of the concept
// marks redraws the text elements without parsing the Markdown again or remounting formulas.
const ELEMENT_MAPPING = (() => {
  const map: Record<string, unknown> = {
    div: mathAware('div'),
    span: mathAware('span'),
    pre: ({ children }: HastProps) => createElement(Fragment, null, children),
    code: ({ className, children }: HastProps) => <CodeElement className={className}>{children}</CodeElement>,
  };
  for (const tag of PLAIN_STYLED) map[tag] = styled(tag);
  for (const tag of CONCEPT_TAGS) {
    const plain = tag === 'p' ? styled('p') : ({ node: _node, ...props }: HastProps) => createElement(tag, props);
    map[tag] = conceptAware(tag, (props) => createElement(plain, props));
  }
  return map as Components;
})();

// Touches every construct the plugins and the sanitiser handle, raw HTML with a style included.
const WARM_SAMPLE =
  '# Heading\n\nSome **bold**, *slanted* and `code` text with $x^2$ and a [link](https://example.com).\n\n' +
  '- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n\n<span style="color: red">marked</span>\n';

/** Parses a small sample the way a block is drawn, so that the first real block of a lesson
 *  does not pay for the parser's and the sanitiser's first use. */
export function warm_markdown(): void {
  Markdown({ children: WARM_SAMPLE, remarkPlugins: REMARK_PLUGINS, rehypePlugins: REHYPE_PLUGINS, components: ELEMENT_MAPPING });
}

export interface MarkdownViewProps {
  text: string;
  context: ConceptContext | null;
  /** Names the block within its lesson. */
  block: string;
}

export const MarkdownView = memo(function MarkdownView({ text, context, block }: MarkdownViewProps) {
  const scope = useMemo(() => ({ context, block }), [context, block]);
  const tree = useMemo(
    () => (
      <Markdown
        remarkPlugins={REMARK_PLUGINS}
        rehypePlugins={text.includes('<') ? REHYPE_PLUGINS : REHYPE_PLUGINS_NO_HTML}
        components={ELEMENT_MAPPING}
      >
        {text}
      </Markdown>
    ),
    [text],
  );
  return <ConceptScope.Provider value={scope}>{tree}</ConceptScope.Provider>;
});
