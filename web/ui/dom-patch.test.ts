// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { escapeHtml } from '../core/html';
import { forgetMarkup, patchHtml } from './dom-patch';

const popup = (sog: string, label = 'DEN 1', title = 'Hide data') =>
  `<div class="bdp"><div class="bdp-head" style="color:#fff;display:flex"><span>${escapeHtml(label)}</span>` +
  `<span class="bdp-fold" title="${escapeHtml(title)}">▾</span></div>` +
  `<div class="bdp-grid"><span class="bdp-label">SOG</span><span>${sog} kts</span>\n<span class="bdp-label">COG</span><span>90°</span></div></div>`;

/** The element's markup as a fresh write of `html` leaves it. */
function fresh(html: string): string {
  const el = document.createElement('div');
  el.innerHTML = html;
  return el.innerHTML;
}

/** A pop-up written once, its spans, and every change made to it from then on. */
function watchedPopup() {
  const el = document.createElement('div');
  patchHtml(el, popup('6.1'));
  const spans = [...el.querySelectorAll('span')];
  const seen: MutationRecord[] = [];
  const watch = new MutationObserver((m) => seen.push(...m));
  watch.observe(el, { childList: true, subtree: true, characterData: true, attributes: true });
  return { el, spans, watch, writes: () => seen.concat(watch.takeRecords()) };
}

describe('patchHtml', () => {
  it('writes changed figures into the text nodes they are in, every element kept', () => {
    const { el, spans, writes, watch } = watchedPopup();
    expect(patchHtml(el, popup('6.1'))).toBe(false);
    // Nothing is parsed for it.
    const parse = vi.spyOn(document, 'createElement');
    expect(patchHtml(el, popup('7.4'))).toBe(true);
    expect(parse).not.toHaveBeenCalled();
    parse.mockRestore();
    expect(writes().map((m) => m.type)).toEqual(['characterData']);
    expect([...el.querySelectorAll('span')]).toEqual(spans);
    expect(el.innerHTML).toBe(fresh(popup('7.4')));
    watch.disconnect();
  });

  it('writes a changed attribute into its element and changed figures into their nodes, every element kept', () => {
    const { el, spans, writes, watch } = watchedPopup();
    // Only the changed tag is parsed, alone.
    const made: HTMLTemplateElement[] = [];
    const create = document.createElement.bind(document);
    const parse = vi.spyOn(document, 'createElement').mockImplementation((name: string) => {
      const node = create(name);
      if (node instanceof HTMLTemplateElement) made.push(node);
      return node;
    });
    expect(patchHtml(el, popup('7.4', 'DEN 1', 'Show data'))).toBe(true);
    expect(patchHtml(el, popup('8.0', 'DEN 1', 'Hide "all" & <more>'))).toBe(true);
    parse.mockRestore();
    expect(made.map((t) => t.content.querySelectorAll('*').length)).toEqual([1, 1]);
    expect(new Set(writes().map((m) => m.type))).toEqual(new Set(['attributes', 'characterData']));
    expect([...el.querySelectorAll('span')]).toEqual(spans);
    expect(el.innerHTML).toBe(fresh(popup('8.0', 'DEN 1', 'Hide "all" & <more>')));
    watch.disconnect();
  });

  it.each<[string, string, string]>([
    ['a label with entities', popup('6.1'), popup('6.1', `Tom & "Jerry's" <b>`)],
    ['a label back from entities', popup('6.1', 'A&B'), popup('6.1', 'AB')],
    ['an attribute', popup('6.1'), popup('6.1', 'DEN 1', 'Show data')],
    ['a text that appears', '<p>a</p><p></p>', '<p>a</p><p>b</p>'],
    ['a text that vanishes', '<p>a</p><p>b</p>', '<p>a</p><p></p>'],
    ['a bare ampersand', '<p>a</p>', '<p>a & b</p>'],
    ['an entity the panels do not write', '<p>a</p>', '<p>a&nbsp;b</p>'],
    ['a numeric entity', '<p>a</p>', '<p>&#9650; &#x25BC;</p>'],
    ['line ends the parser rewrites', '<p>a</p>', '<p>a\r\nb</p>'],
    ['a new structure', popup('6.1'), '<b>folded</b>'],
    ['an attribute removed and one added', '<p class="a" title="t">x</p>', '<p id="b">y</p>'],
    ['another element in the same place', '<p><b class="a">x</b></p>', '<p><i class="a">x</i></p>'],
    ['an attribute of an SVG part', '<svg viewBox="0 0 2 2"><path d="M0 0"></path></svg>', '<svg viewBox="0 0 4 4"><path d="M1 1"></path></svg>'],
  ])('ends where a fresh write ends (%s)', (_what, before, after) => {
    const el = document.createElement('div');
    patchHtml(el, before);
    patchHtml(el, after);
    expect(el.innerHTML).toBe(fresh(after));
    expect(el.textContent).toBe((() => { const d = document.createElement('div'); d.innerHTML = after; return d.textContent; })());
  });

  it('writes the markup again when the content was replaced behind its back', () => {
    const el = document.createElement('div');
    patchHtml(el, popup('6.1'));
    el.innerHTML = '<i>other</i>';
    patchHtml(el, popup('7.4'));
    expect(el.innerHTML).toBe(fresh(popup('7.4')));
    forgetMarkup(el);
    el.textContent = '';
    patchHtml(el, popup('7.4'));
    expect(el.innerHTML).toBe(fresh(popup('7.4')));
  });
});
