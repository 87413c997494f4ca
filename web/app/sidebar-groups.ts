// Folding groups around the sidebar's tall panels. Which groups are folded is remembered in local storage; a group
// never toggled starts folded. Installed after every panel exists, so each one is wrapped.

import { warnOnce } from '../core/log';

export const SIDEBAR_COLLAPSED_KEY = 'qel_sidebar_collapsed_v1';

/** Panel id and head title, in the order the groups are made. */
export const SIDEBAR_GROUPS: readonly { panelId: string; title: string }[] = [
  { panelId: 'live-stream-container', title: '📡 Live Stream Status' },
  { panelId: 'boat-spotlight-panel', title: '🔦 Spotlight boats' },
  { panelId: 'start-analysis-panel', title: '🏁 Start analysis' },
  { panelId: 'device-panel-container', title: '⛵ Fleet & Standings' },
];

type Folded = Record<string, boolean>;

export interface SidebarGroupDeps {
  document: Document;
  storage: () => Pick<Storage, 'getItem' | 'setItem'> | null;
}

function defaultDeps(): SidebarGroupDeps {
  return {
    document,
    storage: () => {
      try {
        return globalThis.localStorage ?? null;
      } catch (err) {
        warnOnce('sidebar-groups.storage', 'Sidebar: local storage is refused, folded groups are not remembered', err);
        return null;
      }
    },
  };
}

function readFolded(deps: SidebarGroupDeps): Folded {
  try {
    const text = deps.storage()?.getItem(SIDEBAR_COLLAPSED_KEY);
    const value: unknown = text ? JSON.parse(text) : null;
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Folded) : {};
  } catch (err) {
    warnOnce('sidebar-groups.read', 'Sidebar: the remembered folded groups could not be read, every group starts folded', err);
    return {};
  }
}

/** Wraps each sidebar panel in a folding group. Calling it again changes nothing. */
export function installSidebarGroups(deps: SidebarGroupDeps = defaultDeps()): void {
  const doc = deps.document;
  if (!doc.querySelector('.sidebar')) return;
  const folded = readFolded(deps);
  for (const { panelId, title } of SIDEBAR_GROUPS) {
    const panel = doc.getElementById(panelId);
    if (!panel || !panel.parentElement || panel.parentElement.closest('.qel-group')) continue;

    const group = doc.createElement('div');
    group.className = 'qel-group';
    group.dataset.panelId = panelId;
    const head = doc.createElement('div');
    head.className = 'qel-head';
    const titleEl = doc.createElement('span');
    titleEl.textContent = title;
    const chev = doc.createElement('span');
    chev.className = 'qel-chev';
    chev.textContent = '▾';
    head.append(titleEl, chev);

    panel.parentElement.insertBefore(group, panel);
    group.append(head, panel);
    if (folded[panelId] !== false) group.classList.add('qel-collapsed');

    head.addEventListener('click', () => {
      const nowFolded = group.classList.toggle('qel-collapsed');
      // Read afresh: another window of the page may have toggled other groups meanwhile.
      const stored = readFolded(deps);
      stored[panelId] = nowFolded;
      try {
        deps.storage()?.setItem(SIDEBAR_COLLAPSED_KEY, JSON.stringify(stored));
      } catch (err) {
        // Only the remembered state is lost.
        warnOnce('sidebar-groups.write', 'Sidebar: a folded group could not be remembered', err);
      }
    });
  }
}
