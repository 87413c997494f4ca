// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { h, patchTree, type VNode } from './vdom';

const card = (speed: string, label = 'DEN 1', extra: VNode[] = []): VNode =>
  h('div', { class: 'card' },
    h('span', { class: 'label', title: label }, label),
    h('div', { class: 'stats' }, h('span', { class: 'stat-val' }, speed), h('span', null, 'kts')),
    ...extra);

describe('patchTree', () => {
  it('changes only what differs and keeps every other node', () => {
    const el = document.createElement('div');
    patchTree(el, [card('6.1'), card('5.0', 'DEN 2')]);
    const [first, second] = [...el.children];
    const label = first.querySelector('.label');
    const writes: MutationRecord[] = [];
    const watch = new MutationObserver((m) => writes.push(...m));
    watch.observe(el, { childList: true, subtree: true, characterData: true, attributes: true });
    patchTree(el, [card('6.1'), card('5.0', 'DEN 2')]);
    expect(watch.takeRecords()).toEqual([]);
    patchTree(el, [card('7.4'), card('5.0', 'DEN 2')]);
    const changed = watch.takeRecords();
    expect(changed.map((m) => m.type)).toEqual(['characterData']);
    expect(el.children[0]).toBe(first);
    expect(el.children[1]).toBe(second);
    expect(first.querySelector('.label')).toBe(label);
    expect(el.textContent).toBe('DEN 17.4ktsDEN 25.0kts');
    watch.disconnect();
  });

  it.each<[string, VNode[], VNode[]]>([
    ['a label changed', [card('6.1')], [card('6.1', 'DEN 9')]],
    ['an attribute value changed', [h('b', { class: 'y' }, 'a')], [h('b', { class: 'z' }, 'a')]],
    ['one attribute swapped for another', [h('b', { class: 'y' }, 'a')], [h('b', { title: 'y' }, 'a')]],
    ['an attribute dropped', [h('b', { title: 'x', class: 'y' }, 'a')], [h('b', { class: 'y' }, 'a')]],
    ['an attribute added', [h('b', { class: 'y' }, 'a')], [h('b', { class: 'y', title: 'x' }, 'a')]],
    ['a child added', [card('6.1')], [card('6.1', 'DEN 1', [h('i', null, 'new')])]],
    ['a child removed', [card('6.1', 'DEN 1', [h('i', null, 'old')])], [card('6.1')]],
    ['a tag changed', [h('b', null, 'a')], [h('i', null, 'a')]],
    ['text became an element', [h('p', null, 'a')], [h('p', null, h('b', null, 'a'))]],
    ['an element became text', [h('p', null, h('b', null, 'a'))], [h('p', null, 'a')]],
    ['a node appended at the top', [card('6.1')], [card('6.1'), card('1', 'DEN 2')]],
    ['a node removed at the top', [card('6.1'), card('1', 'DEN 2')], [card('6.1')]],
  ])('ends with the markup a fresh write gives (%s)', (_what, before, after) => {
    const el = document.createElement('div');
    patchTree(el, before);
    patchTree(el, after);
    const fresh = document.createElement('div');
    patchTree(fresh, after);
    expect(el.innerHTML).toBe(fresh.innerHTML);
  });

  it('writes the whole tree again after its content was emptied by someone else', () => {
    const el = document.createElement('div');
    patchTree(el, [card('6.1')]);
    el.replaceChildren();
    patchTree(el, [card('6.1')]);
    expect(el.textContent).toBe('DEN 16.1kts');
  });
});
