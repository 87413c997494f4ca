// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../playback/test-harness';
import { SIDEBAR_COLLAPSED_KEY, installSidebarGroups } from './sidebar-groups';

const PAGE =
  '<aside class="sidebar"><div id="live-stream-container" class="panel">L</div><div id="start-analysis-panel" class="panel">S</div>' +
  '<div id="device-panel-container" class="panel">F</div></aside>';

function page(storage = new MemoryStorage()) {
  document.body.innerHTML = PAGE;
  const deps = { document, storage: () => storage };
  return { storage, deps };
}
const groups = () =>
  [...document.querySelectorAll<HTMLElement>('.sidebar > .qel-group')].map((g) => [g.dataset.panelId, g.classList.contains('qel-collapsed')]);

describe('installSidebarGroups', () => {
  it('wraps the panels that exist in sidebar order, all folded at first, and remembers an opened group', () => {
    const { storage, deps } = page();
    installSidebarGroups(deps);
    expect(groups()).toEqual([
      ['live-stream-container', true],
      ['start-analysis-panel', true],
      ['device-panel-container', true],
    ]);
    const head = document.querySelector('.qel-head')!;
    expect(head.textContent).toBe('📡 Live Stream Status▾');
    expect(head.nextElementSibling?.id).toBe('live-stream-container');
    (head as HTMLElement).click();
    expect(JSON.parse(storage.getItem(SIDEBAR_COLLAPSED_KEY)!)).toEqual({ 'live-stream-container': false });

    // The next start.
    page(storage);
    installSidebarGroups(deps);
    expect(groups().map((g) => g[1])).toEqual([false, true, true]);
  });

  it('changes nothing when installed twice', () => {
    const { deps } = page();
    installSidebarGroups(deps);
    const markup = document.body.innerHTML;
    installSidebarGroups(deps);
    expect(document.body.innerHTML).toBe(markup);
  });

  it('reads the record afresh on each click, keeping what another window stored', () => {
    const { storage, deps } = page();
    installSidebarGroups(deps);
    storage.setItem(SIDEBAR_COLLAPSED_KEY, JSON.stringify({ 'device-panel-container': false }));
    (document.querySelector('.qel-head') as HTMLElement).click();
    expect(JSON.parse(storage.getItem(SIDEBAR_COLLAPSED_KEY)!)).toEqual({ 'device-panel-container': false, 'live-stream-container': false });
  });

  it('treats unreadable storage as all folded and a failing write as harmless', () => {
    const { storage, deps } = page();
    storage.setItem(SIDEBAR_COLLAPSED_KEY, '{not json');
    storage.failWrites = true;
    installSidebarGroups(deps);
    expect(groups().every((g) => g[1])).toBe(true);
    (document.querySelector('.qel-head') as HTMLElement).click();
    expect(groups()[0][1]).toBe(false);
  });

  it('does nothing on a page without a sidebar', () => {
    document.body.innerHTML = '<div id="live-stream-container"></div>';
    installSidebarGroups({ document, storage: () => null });
    expect(document.querySelector('.qel-group')).toBeNull();
  });
});
