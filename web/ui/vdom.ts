// Element trees described as plain objects, and an update that brings an element's content to a new tree by
// comparing it with the tree written last: only attributes and texts that differ are touched, nothing is parsed,
// and texts and attributes are set as values (never read as markup), so labels from the feed need no escaping.

export type VNode = string | VElement;

export interface VElement {
  tag: string;
  attrs: Readonly<Record<string, string>>;
  children: VNode[];
}

type Child = VNode | readonly Child[] | null | undefined | false;

const NO_ATTRS: Readonly<Record<string, string>> = Object.freeze({});

function flatten(into: VNode[], child: Child): void {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) for (const c of child) flatten(into, c);
  else into.push(child as VNode);
}

/** An element: tag, attributes (undefined values are left out) and children (nested lists and blanks allowed). */
export function h(tag: string, attrs?: Record<string, string | undefined> | null, ...children: Child[]): VElement {
  let clean: Record<string, string> | null = null;
  if (attrs) {
    for (const k in attrs) {
      const v = attrs[k];
      if (v !== undefined) (clean ??= {})[k] = v;
    }
  }
  const list: VNode[] = [];
  for (const c of children) flatten(list, c);
  return { tag, attrs: clean ?? NO_ATTRS, children: list };
}

const written = new WeakMap<Element, VNode[]>();

/** The text a tree shows (for tests and read-outs). */
export function textOf(node: VNode | readonly VNode[]): string {
  if (typeof node === 'string') return node;
  if (Array.isArray(node)) return node.map(textOf).join('');
  return textOf((node as VElement).children);
}

function create(doc: Document, node: VNode): Node {
  if (typeof node === 'string') return doc.createTextNode(node);
  const el = doc.createElement(node.tag);
  for (const k in node.attrs) el.setAttribute(k, node.attrs[k]);
  for (const c of node.children) el.appendChild(create(doc, c));
  return el;
}

function update(doc: Document, parent: Node, dom: Node | null, old: VNode | undefined, next: VNode): void {
  if (dom === null || old === undefined) {
    parent.appendChild(create(doc, next));
    return;
  }
  if (typeof next === 'string') {
    if (typeof old === 'string') {
      if (old !== next) dom.nodeValue = next;
    } else parent.replaceChild(doc.createTextNode(next), dom);
    return;
  }
  if (typeof old === 'string' || old.tag !== next.tag) {
    parent.replaceChild(create(doc, next), dom);
    return;
  }
  const el = dom as Element;
  if (old.attrs !== next.attrs) {
    for (const k in old.attrs) if (!(k in next.attrs)) el.removeAttribute(k);
    for (const k in next.attrs) if (old.attrs[k] !== next.attrs[k]) el.setAttribute(k, next.attrs[k]);
  }
  updateChildren(doc, el, old.children, next.children);
}

/** Whether two trees describe the same content. */
function sameTree(a: VNode, b: VNode): boolean {
  if (a === b) return true;
  if (typeof a === 'string' || typeof b === 'string' || a.tag !== b.tag) return false;
  if (a.attrs !== b.attrs) {
    let n = 0;
    for (const k in a.attrs) {
      if (a.attrs[k] !== b.attrs[k]) return false;
      n++;
    }
    for (const _k in b.attrs) n--;
    if (n !== 0) return false;
  }
  if (a.children.length !== b.children.length) return false;
  for (let i = 0; i < a.children.length; i++) if (!sameTree(a.children[i], b.children[i])) return false;
  return true;
}

function updateChildren(doc: Document, parent: Node, old: readonly VNode[], next: readonly VNode[]): void {
  // Children whose trees are unchanged are passed by without reading the document: on a clock tick most are.
  let current: (Node | null)[] | null = null;
  const nodeAt = (i: number): Node | null => {
    if (!current) {
      // Read the live list before changing it: replacements keep positions, appends come after.
      const nodes = parent.childNodes;
      current = [];
      for (let k = 0; k < old.length; k++) current.push(nodes[k] ?? null);
    }
    return current[i] ?? null;
  };
  for (let i = 0; i < next.length; i++) {
    if (i < old.length && sameTree(old[i], next[i])) continue;
    update(doc, parent, nodeAt(i), old[i], next[i]);
  }
  for (let i = old.length - 1; i >= next.length; i--) {
    const node = nodeAt(i);
    if (node) parent.removeChild(node);
  }
}

/**
 * Brings the element's content to `nodes`. The element's content belongs to this update: the first call replaces
 * whatever was there, later calls change only what differs from the previous call's tree.
 */
export function patchTree(el: Element, nodes: VNode | readonly VNode[]): void {
  const next = Array.isArray(nodes) ? (nodes as VNode[]) : [nodes as VNode];
  const old = written.get(el);
  // Content changed behind the update's back (emptied by someone else) is written whole again.
  if (!old || el.childNodes.length !== old.length) {
    el.replaceChildren(...next.map((n) => create(el.ownerDocument, n)));
  } else {
    updateChildren(el.ownerDocument, el, old, next);
  }
  written.set(el, next);
}
