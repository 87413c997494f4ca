// Markup updates that leave unchanged elements in place. Panels redraw on every clock tick; replacing a button's
// element between mouse-down and mouse-up loses the click, and replacing a field loses what is being typed. So a
// new markup string is compared with the last one written to the element (not with innerHTML, which the browser
// re-serialises), and when it differs only the nodes that differ are changed.

const lastMarkup = new WeakMap<Element, string>();

/** Brings the element's content to `html`; returns false when it already held exactly that markup. */
export function patchHtml(el: Element, html: string): boolean {
  if (lastMarkup.get(el) === html) return false;
  lastMarkup.set(el, html);
  const template = el.ownerDocument.createElement('template');
  template.innerHTML = html;
  morphChildren(el, template.content);
  return true;
}

/** Forgets the markup noted for the element, so the next `patchHtml` writes it in any case. */
export function forgetMarkup(el: Element): void {
  lastMarkup.delete(el);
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
