// Cleaning SVG written by a model (or drawn by a library from a model's text) so that
// nothing in it can run, load anything from outside the drawing, or reach out of the
// box it is shown in. The cleaning works on the parsed tree and keeps only what is on
// the allow-lists below; the result is serialised from that tree, so no attribute or
// element can hide inside another one's text.

export const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';
const XML_NS = 'http://www.w3.org/XML/1998/namespace';
const XMLNS_NS = 'http://www.w3.org/2000/xmlns/';

// ---- the allow-lists ----

/** SVG elements that draw, group or describe a drawing. Names are exact (XML is case-sensitive). */
const ELEMENTS = new Set([
  'svg', 'g', 'defs', 'symbol', 'use', 'switch', 'a', 'title', 'desc',
  'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'image',
  'text', 'tspan', 'textPath',
  'linearGradient', 'radialGradient', 'stop', 'pattern', 'clipPath', 'mask', 'marker',
  'filter', 'feBlend', 'feColorMatrix', 'feComponentTransfer', 'feComposite', 'feConvolveMatrix',
  'feDiffuseLighting', 'feDisplacementMap', 'feDistantLight', 'feDropShadow', 'feFlood', 'feFuncA',
  'feFuncB', 'feFuncG', 'feFuncR', 'feGaussianBlur', 'feImage', 'feMerge', 'feMergeNode',
  'feMorphology', 'feOffset', 'fePointLight', 'feSpecularLighting', 'feSpotLight', 'feTile',
  'feTurbulence',
  'animate', 'animateMotion', 'animateTransform', 'set', 'mpath',
]);

/** Elements whose content is read as HTML when the drawing is put into a page: text only. */
const TEXT_ONLY = new Set(['title', 'desc']);

/** Presentation attributes: CSS properties that may also be written as style declarations. */
const PRESENTATION = [
  'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin',
  'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'stroke-opacity', 'opacity', 'color',
  'stop-color', 'stop-opacity', 'flood-color', 'flood-opacity', 'lighting-color', 'clip-path', 'clip-rule',
  'mask', 'filter', 'marker-start', 'marker-mid', 'marker-end', 'font-family', 'font-size', 'font-weight',
  'font-style', 'font-variant', 'font-stretch', 'text-anchor', 'dominant-baseline', 'alignment-baseline',
  'baseline-shift', 'letter-spacing', 'word-spacing', 'text-decoration', 'writing-mode', 'direction',
  'visibility', 'display', 'paint-order', 'vector-effect', 'shape-rendering', 'text-rendering',
  'image-rendering', 'color-interpolation', 'color-interpolation-filters',
];

/** Geometry, units and filter parameters: attributes that place and shape what is drawn. */
const GEOMETRY = [
  'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'fx', 'fy', 'fr', 'width', 'height',
  'd', 'points', 'pathLength', 'dx', 'dy', 'rotate', 'textLength', 'lengthAdjust', 'startOffset',
  'method', 'spacing', 'side', 'viewBox', 'preserveAspectRatio', 'transform', 'gradientTransform',
  'patternTransform', 'gradientUnits', 'patternUnits', 'patternContentUnits', 'spreadMethod', 'offset',
  'clipPathUnits', 'maskUnits', 'maskContentUnits', 'markerUnits', 'markerWidth', 'markerHeight', 'refX',
  'refY', 'orient', 'filterUnits', 'primitiveUnits', 'in', 'in2', 'result', 'stdDeviation', 'mode',
  'operator', 'k1', 'k2', 'k3', 'k4', 'values', 'type', 'tableValues', 'slope', 'intercept', 'amplitude',
  'exponent', 'radius', 'scale', 'xChannelSelector', 'yChannelSelector', 'baseFrequency', 'numOctaves',
  'seed', 'stitchTiles', 'surfaceScale', 'diffuseConstant', 'specularConstant', 'specularExponent',
  'kernelMatrix', 'kernelUnitLength', 'order', 'divisor', 'bias', 'targetX', 'targetY', 'edgeMode',
  'preserveAlpha', 'azimuth', 'elevation', 'z', 'pointsAtX', 'pointsAtY', 'pointsAtZ',
  'limitingConeAngle', 'requiredFeatures', 'systemLanguage', 'version', 'id', 'role', 'aria-label',
  'aria-hidden', 'aria-labelledby', 'aria-describedby', 'aria-roledescription', 'focusable',
];

/** Timing and values of an animation; which attribute it animates is checked on its own. */
const ANIMATION = [
  'attributeName', 'attributeType', 'from', 'to', 'by', 'keyTimes', 'keySplines', 'keyPoints', 'calcMode',
  'dur', 'begin', 'end', 'repeatCount', 'repeatDur', 'additive', 'accumulate', 'restart', 'min', 'max', 'path',
];

const ATTRIBUTES = new Set([...PRESENTATION, ...GEOMETRY, ...ANIMATION, 'style', 'href']);

/** What an animation may change: how a drawing looks, never a link, a handler or a style text. */
const ANIMATABLE = new Set([...PRESENTATION, ...GEOMETRY].filter((name) => !['id', 'role', 'type', 'in', 'in2', 'result'].includes(name) && !name.startsWith('aria-')));

/** The outermost element lays itself out in the page: nothing may move or transform its box. */
const NOT_ON_ROOT = new Set(['transform', 'x', 'y']);

const ANIMATIONS = new Set(['animate', 'set', 'animateTransform']);

/** CSS functions a value may use; url() only as a reference into the drawing. */
const FUNCTIONS = new Set([
  'url', 'rgb', 'rgba', 'hsl', 'hsla', 'translate', 'translatex', 'translatey', 'rotate', 'scale', 'scalex',
  'scaley', 'skewx', 'skewy', 'matrix', 'calc', 'min', 'max', 'clamp', 'drop-shadow', 'cubic-bezier', 'steps',
]);

/** Selector functions a library's style sheet may use besides the value functions. */
const SELECTOR_FUNCTIONS = new Set(['not', 'is', 'where', 'nth-child', 'nth-of-type', 'nth-last-child', 'nth-last-of-type']);

/** At-rules a library's style sheet may hold. */
const AT_RULES = /@(?!(?:-webkit-)?keyframes\b|media\b)/i;

/** Pictures a drawing may carry inline. */
const INLINE_PICTURE = /^data:image\/(?:png|jpe?g|gif|webp)[;,]/i;
const FRAGMENT = /^#[^\s#]*$/;
const WEB_ADDRESS = /^https?:\/\/\S+$/i;

export interface CleanOptions {
  /** Keep style elements, their rules checked (a diagram library's own styling). */
  style_elements?: boolean;
  /** Keep class and data-* attributes (a diagram library's own markers). */
  classes?: boolean;
  /** Style properties allowed on top of the presentation attributes. */
  extra_properties?: readonly string[];
}

// ---- values ----

// URL parsers skip control characters and white space, so "java&#9;script:" still runs.
const CONTROL = /[\u0000-\u001f\u007f]/;

/** Every function in the text is on the list, and every url() refers into the drawing. */
function functions_safe(text: string, allowed: ReadonlySet<string>): boolean {
  for (let at = text.indexOf('('); at >= 0; at = text.indexOf('(', at + 1)) {
    const name = /[A-Za-z-]*$/.exec(text.slice(0, at))![0].toLowerCase();
    if (!allowed.has(name)) return false;
    if (name === 'url') {
      const close = text.indexOf(')', at);
      if (close < 0) return false;
      const target = text.slice(at + 1, close).trim().replace(/^(['"])(.*)\1$/, '$2').trim();
      if (!FRAGMENT.test(target)) return false;
    }
  }
  return true;
}

/**
 * A CSS or attribute value that loads nothing and calls nothing: no escapes or comments that
 * could spell a function in disguise, no at-rule or block, every function on the list, and
 * url() only to "#id".
 */
export function safe_value(value: string): boolean {
  if (CONTROL.test(value.replace(/[\t\n\r]/g, ' '))) return false;
  if (/[\\<>{}@]|\/\*/.test(value)) return false;
  if (/javascript:/i.test(value.replace(/\s/g, ''))) return false;
  return functions_safe(value, FUNCTIONS);
}

export interface Declaration {
  /** The declaration as written, without its ";". */
  text: string;
  /** Lower-cased, trimmed. */
  name: string;
  value: string;
}

/** Splits a style text into declarations at ";" outside quotes and brackets. */
export function style_declarations(style: string): Declaration[] {
  const pieces: string[] = [];
  let depth = 0;
  let quote = '';
  let start = 0;
  for (let i = 0; i < style.length; i++) {
    const c = style[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === '"' || c === "'") quote = c;
    else if (c === '(') depth++;
    else if (c === ')') depth = Math.max(0, depth - 1);
    else if (c === ';' && depth === 0) {
      pieces.push(style.slice(start, i));
      start = i + 1;
    }
  }
  pieces.push(style.slice(start));
  return pieces
    .filter((text) => text.trim() !== '')
    .map((text) => {
      const colon = text.indexOf(':');
      return colon < 0
        ? { text, name: '', value: '' }
        : { text, name: text.slice(0, colon).trim().toLowerCase(), value: text.slice(colon + 1).trim() };
    });
}

const balanced_quotes = (value: string) => (value.match(/"/g)?.length ?? 0) % 2 === 0 && (value.match(/'/g)?.length ?? 0) % 2 === 0;

/** The declarations of a style text that draw and load nothing, as written, joined by ";". */
function clean_style(style: string, properties: ReadonlySet<string>): string {
  return style_declarations(style)
    .filter((d) => properties.has(d.name) && d.value !== '' && balanced_quotes(d.value) && safe_value(d.value))
    .map((d) => d.text)
    .join(';')
    .trim();
}

/**
 * A library's style sheet as it is, or nothing when any of it could load something or bind
 * behaviour. Its rules are the library's own, scoped to the drawing's id; the box the
 * drawing is shown in keeps whatever they place inside it.
 */
function clean_style_sheet(css: string): string {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  if (/\\|\/\*|<|javascript:/i.test(text) || AT_RULES.test(text)) return '';
  if (!functions_safe(text, new Set([...FUNCTIONS, ...SELECTOR_FUNCTIONS]))) return '';
  for (const declaration of text.replace(/[^{};]*\{/g, ';').split(/[;}]/)) {
    const name = declaration.slice(0, Math.max(0, declaration.indexOf(':'))).trim().toLowerCase();
    if (name === 'behavior' || name.includes('binding')) return '';
  }
  return text;
}

function safe_href(element: string, value: string): string | null {
  const v = value.trim();
  if (CONTROL.test(v)) return null;
  if (FRAGMENT.test(v)) return v;
  if (element === 'a' && WEB_ADDRESS.test(v)) return v;
  if ((element === 'image' || element === 'feImage') && INLINE_PICTURE.test(v)) return v;
  return null;
}

// ---- the tree ----

const is_root = (el: Element) => el.parentNode === null || el.parentNode.nodeType === 9;

/** Cleans one element's attributes; answers false when the element itself has to go. */
function clean_attributes(el: Element, options: CleanOptions, properties: ReadonlySet<string>): boolean {
  const name = el.localName;
  const root = is_root(el);
  for (const a of [...el.attributes]) {
    const drop = () => el.removeAttributeNode(a);
    if (a.namespaceURI === XMLNS_NS) {
      // Namespace declarations: only the drawing's own two stay; the serialiser adds any it needs.
      const keep = (a.localName === 'xmlns' && a.value === SVG_NS) || (a.prefix === 'xmlns' && a.localName === 'xlink' && a.value === XLINK_NS);
      if (!keep) drop();
      continue;
    }
    if (a.namespaceURI === XML_NS) {
      if (a.localName !== 'space' && a.localName !== 'lang') drop();
      continue;
    }
    if ((a.namespaceURI === XLINK_NS || a.namespaceURI === null) && a.localName === 'href') {
      const kept = safe_href(name, a.value);
      if (kept === null) drop();
      else if (kept !== a.value) a.value = kept;
      continue;
    }
    if (a.namespaceURI !== null) {
      drop();
      continue;
    }
    const local = a.localName;
    // Text for assistive technology and a library's markers are never read as CSS or addresses.
    if (local.startsWith('aria-') && ATTRIBUTES.has(local)) continue;
    if (options.classes && (local === 'class' || /^data-[a-z0-9-]+$/.test(local))) continue;
    if (!ATTRIBUTES.has(local) || (root && NOT_ON_ROOT.has(local))) {
      drop();
      continue;
    }
    if (local === 'style') {
      const kept = clean_style(a.value, root ? root_properties(properties) : properties);
      if (kept) a.value = kept;
      else drop();
      continue;
    }
    // An animation of a link, a handler or a style would set again what cleaning took away.
    if (local === 'attributeName' && ANIMATIONS.has(name) && !ANIMATABLE.has(a.value.trim())) return false;
    if (local === 'id' ? !/^[A-Za-z_][\w.:-]*$/.test(a.value) : !safe_value(a.value)) drop();
  }
  return !(ANIMATIONS.has(name) && !el.hasAttribute('attributeName'));
}

const root_property_sets = new WeakMap<ReadonlySet<string>, ReadonlySet<string>>();
function root_properties(properties: ReadonlySet<string>): ReadonlySet<string> {
  let kept = root_property_sets.get(properties);
  if (!kept) {
    kept = new Set([...properties].filter((p) => !NOT_ON_ROOT.has(p)));
    root_property_sets.set(properties, kept);
  }
  return kept;
}

const default_properties: ReadonlySet<string> = new Set(PRESENTATION);

/**
 * Cleans a parsed SVG tree in place: elements outside the allow-list go with their content,
 * attributes outside it go, values that would load or run something go. The root must be
 * an svg element in the SVG namespace; answers false when it is not.
 */
export function clean_svg_tree(root: Element, options: CleanOptions = {}): boolean {
  if (root.namespaceURI !== SVG_NS || root.localName !== 'svg') return false;
  const properties = options.extra_properties?.length ? new Set([...PRESENTATION, ...options.extra_properties]) : default_properties;
  const walk = (el: Element) => {
    for (const child of [...el.childNodes]) {
      if (child.nodeType === 1) {
        const c = child as Element;
        const allowed =
          c.namespaceURI === SVG_NS &&
          !TEXT_ONLY.has(el.localName) &&
          (ELEMENTS.has(c.localName) || (!!options.style_elements && c.localName === 'style'));
        if (!allowed) c.remove();
        else if (c.localName === 'style') {
          const css = clean_style_sheet(c.textContent ?? '');
          for (const a of [...c.attributes]) c.removeAttributeNode(a);
          c.textContent = css;
        } else if (!clean_attributes(c, options, properties)) c.remove();
        else walk(c);
      } else if (child.nodeType === 4) {
        // A CDATA section becomes plain text: the page's HTML parser would read it otherwise.
        el.replaceChild(el.ownerDocument.createTextNode(child.nodeValue ?? ''), child);
      } else if (child.nodeType !== 3) {
        el.removeChild(child); // comments and processing instructions
      }
    }
  };
  clean_attributes(root, options, properties);
  walk(root);
  return true;
}

// ---- model figures ----

const ENTITY_OR_AMP = /&(?![a-zA-Z][a-zA-Z0-9]*;|#\d+;|#[xX][0-9a-fA-F]+;)/g;

const real_fill = (value: string | null) => !!value && !/^(none|transparent)$/i.test(value.trim());
const at_or_before_origin = (value: string | null) => value === null || value.trim() === '' || parseFloat(value) <= 0;
const style_fill = (el: Element) =>
  style_declarations(el.getAttribute('style') ?? '').filter((d) => d.name === 'fill').pop()?.value ?? null;

/** Parses SVG text as XML; null when it does not parse or its root is not an SVG svg element. */
export function parse_svg(markup: string): Element | null {
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(markup, 'image/svg+xml');
  } catch {
    return null;
  }
  if (doc.getElementsByTagName('parsererror').length > 0) return null;
  const root = doc.documentElement;
  return root && root.namespaceURI === SVG_NS && root.localName === 'svg' ? root : null;
}

export function cleanSvgFigure(text: string | null | undefined): string | null {
  const trimmed = (text ?? '').trim();
  let markup: string;
  if (/^<svg/i.test(trimmed)) markup = trimmed;
  else {
    const start = trimmed.search(/<svg/i);
    const end = trimmed.toLowerCase().lastIndexOf('</svg>');
    if (start < 0 || end < start) return null;
    markup = trimmed.slice(start, end + '</svg>'.length);
  }
  markup = markup.replace(ENTITY_OR_AMP, '&amp;');
  // The namespace goes on before parsing, so that every element of the drawing is SVG.
  markup = markup.replace(/^<svg\b([^>]*)>/i, (open: string, attrs: string) =>
    /\sxmlns\s*=/.test(attrs) ? open : `<svg xmlns="${SVG_NS}"${open.slice(4)}`,
  );

  const root = parse_svg(markup);
  if (!root || !clean_svg_tree(root)) return null;
  const doc = root.ownerDocument;

  const first = root.firstElementChild;
  const first_fill = first ? (first.getAttribute('fill') ?? style_fill(first)) : null;
  if (
    first &&
    first.localName === 'rect' &&
    real_fill(first_fill) &&
    at_or_before_origin(first.getAttribute('x')) &&
    at_or_before_origin(first.getAttribute('y'))
  ) {
    first.setAttribute('data-figure-backdrop', '');
  } else {
    const rect = doc.createElementNS(SVG_NS, 'rect');
    rect.setAttribute('x', '0');
    rect.setAttribute('y', '0');
    rect.setAttribute('width', '100%');
    rect.setAttribute('height', '100%');
    rect.setAttribute('fill', '#ffffff');
    rect.setAttribute('data-figure-backdrop', '');
    root.insertBefore(rect, root.firstChild);
  }
  return new XMLSerializer().serializeToString(root);
}

/**
 * A diagram drawn by a library from a model's text, cleaned by the same lists; the library's
 * own style element, class names and data attributes stay. The library writes HTML, so the
 * text is read by the page's HTML parser, as it would be when shown. Null when the text is
 * not one SVG drawing.
 */
export function clean_diagram_svg(svg: string): string | null {
  const body = new DOMParser().parseFromString(`<!doctype html><body>${svg}`, 'text/html').body;
  // Only the drawing is kept: anything the parser placed after it never reaches the page.
  const root = body?.firstElementChild ?? null;
  if (!root) return null;
  if (!clean_svg_tree(root, { style_elements: true, classes: true, extra_properties: ['max-width', 'background-color'] })) return null;
  return new XMLSerializer().serializeToString(root);
}
