// The two views of the start table: a panel in the sidebar and a floating panel over the map for the monitor
// display, opened and closed through the page-global `__fsStartPanel`.
import { makeDraggable } from '../ui/drag';
import { foldedGroupWatch } from '../ui/folded-group';
import { FAINT, LIGHT_TEXT, MUTED, REMOVE_TEXT } from '../ui/palette';

export interface StartViewsStore {
  subscribe(key: 'raceInfo' | 'activeRaceIndex' | 'doroZudedReport', fn: () => void): () => void;
}

export interface StartViewsDeps {
  document: Document;
  store: StartViewsStore;
  renderStartTable(el: Element | null): void;
  exportStartJSON(): void | Promise<void>;
  /** Where `__fsStartPanel` is published. */
  global: Record<string, unknown>;
}

export interface FsStartPanel {
  toggle(): void;
  hide(): void;
}

const BUTTON =
  'padding:4px 9px;border-radius:6px;cursor:pointer;font-weight:bold;font-size:0.78rem;border:1px solid rgba(255,255,255,0.18);' +
  `background:rgba(255,255,255,0.08);color:${LIGHT_TEXT};`;

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, props: Partial<HTMLElementTagNameMap[K]> = {},
  style = ''): HTMLElementTagNameMap[K] {
  const e = doc.createElement(tag);
  Object.assign(e, props);
  if (style) e.style.cssText = style;
  return e;
}

function buildSidebarPanel(deps: StartViewsDeps, sidebar: Element): void {
  const doc = deps.document;
  const panel = el(doc, 'div', { id: 'start-analysis-panel', className: 'panel' });
  const head = el(doc, 'div', {}, 'display:flex;align-items:center;justify-content:space-between;gap:8px;');
  head.appendChild(el(doc, 'div', { textContent: '🏁 Start analysis' }, `font-weight:bold;font-size:0.95rem;color:${LIGHT_TEXT};`));
  const buttons = el(doc, 'div', {}, 'display:flex;gap:6px;');
  const refresh = el(doc, 'button', { id: 'sa-refresh', textContent: '↻', title: 'Recalculate from the current race' }, BUTTON);
  const exp = el(doc, 'button', { id: 'sa-export', textContent: '⬇ JSON', title: 'Export the start analysis as JSON for AI analysis' }, BUTTON);
  buttons.append(refresh, exp);
  head.appendChild(buttons);
  const note = el(doc, 'div', { textContent: 'Ranked by first to cross the line after the gun.' }, `font-size:0.72rem;color:${FAINT};margin:4px 0 6px;`);
  const body = el(doc, 'div', { id: 'sa-body' }, 'max-height:320px;overflow-y:auto;');
  panel.append(head, note, body);

  // After the live stream panel, or after the group that holds it, when that is a direct child of the sidebar.
  const live = doc.getElementById('live-stream-container');
  const group = live?.closest('.qel-group');
  const anchor = group ?? live;
  if (anchor && anchor.parentElement === sidebar) anchor.after(panel);
  else sidebar.appendChild(panel);

  // Left while its sidebar group is folded: the table follows the clock, and is drawn when the group opens.
  const folded = foldedGroupWatch(body, () => deps.renderStartTable(body));
  const render = (): void => {
    if (!folded()) deps.renderStartTable(body);
  };
  render();
  refresh.addEventListener('click', render);
  exp.addEventListener('click', () => void deps.exportStartJSON());
  for (const key of ['raceInfo', 'activeRaceIndex', 'doroZudedReport'] as const) deps.store.subscribe(key, render);
}

function buildFloatingPanel(deps: StartViewsDeps, container: HTMLElement): FsStartPanel {
  const doc = deps.document;
  const panel = el(doc, 'div', { id: 'fs-start-panel' },
    'position:absolute;top:20px;left:20px;z-index:2000;display:none;flex-direction:column;' +
      'background:var(--over-map-bg);backdrop-filter:blur(8px);-webkit-backdrop-filter:blur(8px);' +
      'border:1px solid rgba(255,255,255,0.15);border-radius:14px;box-shadow:0 10px 30px rgba(0,0,0,0.45);' +
      `min-width:520px;max-width:min(720px, 44vw);padding:10px 12px;color:${LIGHT_TEXT};`);
  const head = el(doc, 'div', {}, 'display:flex;align-items:center;gap:8px;margin-bottom:6px;');
  const handle = el(doc, 'span', { id: 'fssa-drag', textContent: '⠿', title: 'Drag to move' }, `cursor:move;color:${MUTED};user-select:none;`);
  const title = el(doc, 'span', { textContent: '🏁 Start' }, 'font-weight:bold;');
  const spacer = el(doc, 'span', {}, 'flex:1;');
  const exp = el(doc, 'button', { id: 'fssa-export', textContent: '⬇ JSON', title: 'Export start analysis as JSON' }, BUTTON);
  const min = el(doc, 'button', { id: 'fssa-min', textContent: '▾', title: 'Minimise / expand' }, BUTTON);
  const close = el(doc, 'button', { id: 'fssa-close', textContent: '✕', title: 'Close' },
    BUTTON + `background:rgba(239,68,68,0.2);color:${REMOVE_TEXT};border-color:rgba(239,68,68,0.5);`);
  head.append(handle, title, spacer, exp, min, close);
  const body = el(doc, 'div', { id: 'fssa-body' }, 'max-height:44vh;overflow-y:auto;');
  panel.append(head, body);
  container.appendChild(panel);

  const shown = (): boolean => panel.style.display !== 'none';
  const render = (): void => {
    if (shown()) deps.renderStartTable(body);
  };
  const hide = (): void => {
    panel.style.display = 'none';
  };
  const toggle = (): void => {
    if (shown()) return hide();
    panel.style.display = 'flex';
    deps.renderStartTable(body);
  };
  for (const key of ['raceInfo', 'activeRaceIndex'] as const) deps.store.subscribe(key, render);
  exp.addEventListener('click', () => void deps.exportStartJSON());
  close.addEventListener('click', hide);
  min.addEventListener('click', () => {
    const minimised = body.style.display === 'none';
    body.style.display = minimised ? '' : 'none';
    min.textContent = minimised ? '▾' : '▸';
    panel.style.minWidth = minimised ? '520px' : '0';
  });
  makeDraggable(handle, panel, { bounds: () => container });
  return { toggle, hide };
}

/** Builds whichever of the two views is missing and publishes `__fsStartPanel`. */
export function installStartAnalysisViews(deps: StartViewsDeps): void {
  const doc = deps.document;
  const sidebar = doc.querySelector('.sidebar');
  if (sidebar && !doc.getElementById('start-analysis-panel')) buildSidebarPanel(deps, sidebar);
  const container = doc.getElementById('map-container');
  if (container && !doc.getElementById('fs-start-panel')) deps.global.__fsStartPanel = buildFloatingPanel(deps, container);
}
