// The right-click menu of a fleet card: make the device a particular mark or committee boat, a competitor, or hide
// it from the standings. The choice goes into the race's stored overrides and the race is rebuilt with it.
import type { StateStore } from '../core/state-store';
import { ownEntry, type MarkOverride } from '../core/race-records';
import { CAUTION, LIGHT_TEXT } from '../ui/palette';

export const MENU_ID = 'mark-override-menu';
/** The menu goes away at the next click after this delay (ms), so the click that may follow the opening is not it. */
export const MENU_CLOSE_ARM_MS = 50;

export interface MenuItem {
  text: string;
  /** The record written for the device; null removes its record. */
  record: (deviceId: string) => MarkOverride | null;
}

const setMark = (label: string) => (): MarkOverride => ({ action: 'set_mark', label });

export const OVERRIDE_ITEMS: readonly MenuItem[] = [
  { text: '📍 Set as Pin End', record: setMark('Pin end') },
  { text: '📍 Set as Race Committee', record: setMark('Race Committee') },
  { text: '📍 Set as Left Gate', record: setMark('Left Gate') },
  { text: '📍 Set as Right Gate', record: setMark('Right Gate') },
  { text: '📍 Set as Top Mark', record: setMark('Top Mark') },
  { text: '📍 Set as Offset Mark', record: setMark('Offset Mark') },
  { text: '🔄 Set as Competitor', record: () => ({ action: 'set_competitor' }) },
  { text: '🚫 Hide from Standings', record: (id) => ({ action: 'hide', label: `Hidden ${id}` }) },
];
export const RESET_ITEM: MenuItem = { text: '↩️ Reset to Auto-Detect', record: () => null };

/** The playback service's calls the menu makes. */
export interface OverrideService {
  saveOverridesToLocalStorage(): void;
  recalculateCourse(): Promise<void>;
}

export interface OverrideMenuDeps {
  store: Pick<StateStore, 'get' | 'set'>;
  /** The playback service, asked at each choice; without it the choice is only written to the state. */
  service: () => OverrideService | null | undefined;
  document: Document;
  setTimeout?: (callback: () => void, ms: number) => unknown;
  console?: Pick<Console, 'error'>;
}

/**
 * Writes the device's record (or removes it), saves the race's overrides and rebuilds the race. The map is changed in
 * place, so readers holding it see the change at once.
 */
export function applyMarkOverride(deps: OverrideMenuDeps, deviceId: string, record: MarkOverride | null): void {
  const s = deps.store;
  const map = s.get('markOverrides') ?? {};
  if (record) map[deviceId] = record;
  else delete map[deviceId];
  s.set('markOverrides', map);
  const service = deps.service();
  if (!service) return;
  service.saveOverridesToLocalStorage();
  const log = deps.console ?? console;
  service.recalculateCourse().catch((err: unknown) => log.error('Rebuilding the race after a mark override failed:', err));
}

const MENU_STYLE =
  'position: fixed; z-index: 99999; min-width: 200px; padding: 6px 0; border-radius: 8px; ' +
  'background: var(--over-map-bg); backdrop-filter: blur(10px); -webkit-backdrop-filter: blur(10px); ' +
  `border: 1px solid rgba(56, 189, 248, 0.45); box-shadow: 0 10px 30px rgba(0, 0, 0, 0.5); font-size: 0.85rem; color: ${LIGHT_TEXT};`;
const ITEM_STYLE = 'padding: 7px 14px; cursor: pointer; white-space: nowrap;';

/** Opens the menu at the pointer for the card wrapper under the event; does nothing outside a card or without a device id. */
export function openOverrideMenu(deps: OverrideMenuDeps, event: MouseEvent): HTMLElement | null {
  const target = event.target as Element | null;
  const wrap = target && typeof target.closest === 'function' ? (target.closest('.card-wrap') as HTMLElement | null) : null;
  if (!wrap) return null;
  event.preventDefault();
  const doc = deps.document;
  const entry = ownEntry(deps.store.get('fleet'), wrap.dataset.sail ?? '');
  const deviceId = entry?.sn === undefined || entry?.sn === null ? '' : String(entry.sn);
  if (!entry || deviceId === '') return null;

  doc.getElementById(MENU_ID)?.remove();
  const menu = doc.createElement('div');
  menu.id = MENU_ID;
  menu.style.cssText = `${MENU_STYLE} left: ${event.clientX}px; top: ${event.clientY}px;`;
  const hasRecord = !!ownEntry(deps.store.get('markOverrides'), deviceId);

  const addItem = (item: MenuItem, tint: string, colour?: string): void => {
    const el = doc.createElement('div');
    el.className = 'mark-override-item';
    el.textContent = item.text;
    el.style.cssText = ITEM_STYLE + (colour ? ` color: ${colour};` : '');
    el.addEventListener('mouseenter', () => (el.style.background = tint));
    el.addEventListener('mouseleave', () => (el.style.background = ''));
    el.addEventListener('click', () => {
      menu.remove();
      applyMarkOverride(deps, deviceId, item.record(deviceId));
    });
    menu.appendChild(el);
  };
  for (const item of OVERRIDE_ITEMS) addItem(item, 'rgba(56, 189, 248, 0.15)');
  if (hasRecord) {
    const rule = doc.createElement('div');
    rule.style.cssText = 'height: 1px; margin: 5px 0; background: rgba(148, 163, 184, 0.3);';
    menu.appendChild(rule);
    addItem(RESET_ITEM, 'rgba(251, 191, 36, 0.15)', CAUTION);
  }
  doc.body.appendChild(menu);
  keepInWindow(menu, doc.defaultView);

  const later = deps.setTimeout ?? ((cb: () => void, ms: number) => globalThis.setTimeout(cb, ms));
  later(() => {
    const close = (): void => {
      menu.remove();
      doc.removeEventListener('click', close);
    };
    doc.addEventListener('click', close);
  }, MENU_CLOSE_ARM_MS);
  return menu;
}

/** A menu opened near the window's bottom or right edge moves up or left until all its items can be reached. */
function keepInWindow(menu: HTMLElement, win: Window | null): void {
  if (!win) return;
  const box = menu.getBoundingClientRect();
  const left = Math.max(0, Math.min(box.left, win.innerWidth - box.width));
  const top = Math.max(0, Math.min(box.top, win.innerHeight - box.height));
  if (left !== box.left) menu.style.left = `${left}px`;
  if (top !== box.top) menu.style.top = `${top}px`;
}
