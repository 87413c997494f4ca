// Markup updates that leave unchanged elements in place. Panels redraw on every clock tick; replacing a button's
// element between mouse-down and mouse-up loses the click, and replacing a field loses what is being typed. So a
// new markup string is compared with the last one written to the element (not with innerHTML, which the browser
// re-serialises), and when it differs only the nodes that differ are changed.

/** The markup last written to an element, cut at its tags, and the text nodes its texts became. */
interface Written {
  html: string;
  tags: string[];
  texts: string[];
  nodes: Text[] | null;
  /** The elements its open tags became, in order; undefined until first needed, null when they do not pair up. */
  elements?: Element[] | null;
}

const lastMarkup = new WeakMap<Element, Written>();

/**
 * Brings the element's content to `html`; returns false when it already held exactly that markup. When only texts
 * between the tags changed (a clock tick's figures) they are written into the text nodes they became, without
 * parsing the markup again.
 */
export function patchHtml(el: Element, html: string): boolean {
  const last = lastMarkup.get(el);
  if (last?.html === html) return false;
  const { tags, texts } = cutAtTags(html);
  if (last && last.nodes && sameList(last.tags, tags) && writeTexts(el, last, texts)) {
    lastMarkup.set(el, { html, tags, texts, nodes: last.nodes, elements: last.elements });
    return true;
  }
  // Tags whose attributes changed (a figure's colour, a title), the rest as before: those elements' attributes and
  // the changed texts are written, without parsing the whole markup again.
  const retagged = last && last.nodes && last.tags.length === tags.length ? attributeWrites(el, last, tags) : null;
  if (retagged && writeTexts(el, last!, texts)) {
    for (const [target, source] of retagged) syncAttributes(target, source);
    lastMarkup.set(el, { html, tags, texts, nodes: last!.nodes, elements: last!.elements });
    return true;
  }
  const template = el.ownerDocument.createElement('template');
  template.innerHTML = html;
  morphChildren(el, template.content);
  lastMarkup.set(el, { html, tags, texts, nodes: textNodesFor(el, texts) });
  return true;
}

/** Forgets the markup noted for the element, so the next `patchHtml` writes it in any case. */
export function forgetMarkup(el: Element): void {
  lastMarkup.delete(el);
}

// Markup made by the panels: tags never hold a bare ">" (values go through escapeHtml), and there are no comments,
// scripts or tables, whose texts the parser would move or keep raw. Anything else takes the parsing road.
const TAG = /<[^<>]*>/g;
const PARSED_ALIKE = /^[^<>]*$/;
const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"' };
const ENTITY = /&(?:#(\d+)|#x([0-9a-f]+)|([a-z]+));/gi;

function cutAtTags(html: string): { tags: string[]; texts: string[] } {
  const tags: string[] = [];
  const texts: string[] = [];
  let at = 0;
  for (const m of html.matchAll(TAG)) {
    texts.push(html.slice(at, m.index));
    tags.push(m[0]);
    at = m.index + m[0].length;
  }
  texts.push(html.slice(at));
  return { tags, texts };
}

const sameList = (a: readonly string[], b: readonly string[]): boolean =>
  a.length === b.length && a.every((v, i) => v === b[i]);

/** The text a markup text stands for, or null when it holds anything but the entities the panels write. */
function decoded(text: string): string | null {
  if (!PARSED_ALIKE.test(text)) return null;
  if (!text.includes('&')) return text;
  let ok = true;
  const out = text.replace(ENTITY, (_m, dec: string | undefined, hex: string | undefined, name: string | undefined) => {
    if (dec !== undefined || hex !== undefined) {
      const code = dec !== undefined ? Number(dec) : parseInt(hex!, 16);
      if (code > 0 && code < 0xd800) return String.fromCharCode(code);
      ok = false;
      return '';
    }
    const c = NAMED[name!.toLowerCase()];
    if (c === undefined || name !== name!.toLowerCase()) ok = false;
    return c ?? '';
  });
  return ok && !out.includes('&') ? out : null;
}

/** The element's text nodes, one per non-empty text of the markup in order, or null when they do not pair up. */
function textNodesFor(el: Element, texts: readonly string[]): Text[] | null {
  const nodes: Text[] = [];
  const walker = el.ownerDocument.createTreeWalker(el, 4 /* NodeFilter.SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
  const wanted = texts.filter((t) => t !== '');
  if (nodes.length !== wanted.length) return null;
  for (let i = 0; i < nodes.length; i++) if (nodes[i].nodeValue !== decoded(wanted[i])) return null;
  return nodes;
}

const TAG_NAME = /^<([a-z][^\s/>]*)/i;

/** The elements of the markup's open tags in document order, or null when they do not pair up with the tags. */
function elementsFor(el: Element, tags: readonly string[]): Element[] | null {
  const open = tags.filter((t) => !t.startsWith('</'));
  const out: Element[] = [];
  const walker = el.ownerDocument.createTreeWalker(el, 1 /* NodeFilter.SHOW_ELEMENT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Element);
  if (out.length !== open.length) return null;
  for (let i = 0; i < out.length; i++) {
    if (out[i].nodeName.toLowerCase() !== TAG_NAME.exec(open[i])?.[1].toLowerCase()) return null;
  }
  return out;
}

/**
 * For markup whose tags differ from the last only in what open tags of the same elements hold: each such element
 * with the tag parsed alone (its attributes as the whole markup would give them). Null when that does not apply.
 */
function attributeWrites(el: Element, last: Written, tags: readonly string[]): [Element, Element][] | null {
  const writes: [Element, Element][] = [];
  let open = -1;
  for (let i = 0; i < tags.length; i++) {
    const was = last.tags[i];
    const now = tags[i];
    const closing = now.startsWith('</');
    if (!closing) open++;
    if (was === now) continue;
    if (closing || was.startsWith('</')) return null;
    const name = TAG_NAME.exec(now)?.[1];
    if (!name || name.toLowerCase() !== TAG_NAME.exec(was)?.[1].toLowerCase()) return null;
    if (last.elements === undefined) last.elements = elementsFor(el, last.tags);
    const target = last.elements?.[open];
    if (!target || !el.contains(target)) return null;
    const template = el.ownerDocument.createElement('template');
    template.innerHTML = now;
    const source = template.content.firstElementChild;
    // A tag that parses to another element alone (an SVG part, a document tag) takes the whole road.
    if (!source || source.nodeName !== target.nodeName || source.namespaceURI !== target.namespaceURI) return null;
    writes.push([target, source]);
  }
  return writes;
}

/** Writes the changed texts into their nodes; false (nothing written) when the fast road does not apply. */
function writeTexts(el: Element, last: Written, texts: readonly string[]): boolean {
  const nodes = last.nodes!;
  const writes: [Text, string][] = [];
  let k = 0;
  for (let i = 0; i < texts.length; i++) {
    const was = last.texts[i];
    const now = texts[i];
    // A text that appears or vanishes adds or drops a node.
    if ((was === '') !== (now === '')) return false;
    if (now === '') continue;
    const node = nodes[k++];
    if (was === now) continue;
    const value = decoded(now);
    if (value === null || value === '' || node.parentNode === null || !el.contains(node)) return false;
    writes.push([node, value]);
  }
  for (const [node, value] of writes) node.nodeValue = value;
  return true;
}

const ELEMENT = 1;

function sameKind(a: Node, b: Node): boolean {
  return a.nodeType === b.nodeType && (a.nodeType !== ELEMENT || a.nodeName === b.nodeName);
}

function syncAttributes(target: Element, source: Element): void {
  for (const name of target.getAttributeNames()) {
    if (!source.hasAttribute(name)) target.removeAttribute(name);
  }
  for (const name of source.getAttributeNames()) {
    const value = source.getAttribute(name)!;
    if (target.getAttribute(name) !== value) target.setAttribute(name, value);
  }
}

function morphChildren(target: Node, source: Node): void {
  const current = Array.from(target.childNodes);
  const wanted = Array.from(source.childNodes);
  for (let i = 0; i < wanted.length; i++) {
    const next = wanted[i];
    const old = current[i];
    if (!old) {
      target.appendChild(next);
    } else if (!sameKind(old, next)) {
      target.replaceChild(next, old);
    } else if (old.nodeType === ELEMENT) {
      syncAttributes(old as Element, next as Element);
      morphChildren(old, next);
    } else if (old.nodeValue !== next.nodeValue) {
      old.nodeValue = next.nodeValue;
    }
  }
  for (let i = wanted.length; i < current.length; i++) target.removeChild(current[i]);
}
