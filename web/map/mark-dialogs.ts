// The map pop-ups of the mark editing: the drop dialog, the mark editor and the rename dialog. Each is built with DOM
// calls (texts from data never become markup) and wires its buttons a moment after it opened.
import maplibregl from 'maplibre-gl';
import type { MapPanel } from './map-panel';
import {
  DROP_ROLES,
  deleteDevice,
  deviceStart,
  dropMark,
  removeDevice,
  roleChoices,
  saveDevice,
  type EditContext,
  type FeatureProps,
} from './mark-editing';

/** Buttons are wired this long after a dialog opened (ms). */
export const WIRE_DELAY_MS = 10;

/** A pop-up on the map: open until removed or closed by a click elsewhere on the map. */
export interface DialogHandle {
  isOpen(): boolean;
  remove(): void;
}

export type OpenPopup = (panel: MapPanel, at: { lng: number; lat: number }, content: HTMLElement, className: string) => DialogHandle;

export const maplibrePopup: OpenPopup = (panel, at, content, className) => {
  const popup = new maplibregl.Popup({ closeButton: false, closeOnClick: true, className, maxWidth: '340px' })
    .setLngLat([at.lng, at.lat])
    .setDOMContent(content);
  if (panel.map) {
    popup.addTo(panel.map);
    clearOfBars(panel, popup.getElement());
  }
  return { isOpen: () => popup.isOpen(), remove: () => void popup.remove() };
};

/** The map's bars at its top that a dialog must not open under. */
const TOP_BARS = ['comparison-action-bar', 'course-tools-bar', 'fs-leaderboard'];

/** Pans the map down once when a dialog just opened under one of the bars, so its fields can be reached. */
function clearOfBars(panel: MapPanel, dialog: HTMLElement | undefined): void {
  if (!dialog || !panel.map) return;
  const d = dialog.getBoundingClientRect();
  let push = 0;
  for (const id of TOP_BARS) {
    const bar = panel.container.querySelector<HTMLElement>(`#${id}`);
    if (!bar || bar.offsetParent === null) continue;
    const b = bar.getBoundingClientRect();
    if (b.left < d.right && d.left < b.right && b.top < d.bottom && d.top < b.bottom) push = Math.max(push, b.bottom - d.top + 8);
  }
  if (push > 0) panel.map.panBy([0, -push], { duration: 0 });
}

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, text?: string, id?: string): HTMLElementTagNameMap[K] {
  const e = doc.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (id) e.id = id;
  return e;
}

function wire(handle: DialogHandle, root: HTMLElement, handlers: Record<string, () => void>): void {
  setTimeout(() => {
    if (!handle.isOpen()) return;
    for (const [id, action] of Object.entries(handlers)) {
      const b = root.querySelector<HTMLElement>(`#${id}`);
      b?.addEventListener('click', (ev) => {
        ev.stopPropagation();
        action();
      });
    }
  }, WIRE_DELAY_MS);
}

export type DropGesture = 'dblclick' | 'contextmenu';

/** The drop dialog at a point. */
export function openDropDialog(panel: MapPanel, ctx: EditContext, at: { lng: number; lat: number }, gesture: DropGesture, open: OpenPopup): DialogHandle {
  const doc = panel.container.ownerDocument;
  const sfx = gesture === 'dblclick' ? '-dbl' : '';
  const root = el(doc, 'div');
  root.className = 'drop-mark-dialog';
  root.appendChild(el(doc, 'div', gesture === 'dblclick' ? '📍 Drop Mark Here' : '📍 Drop Missing Mark')).className = 'dlg-title';
  const select = el(doc, 'select', undefined, `drop-mark-role${sfx}`);
  for (const r of DROP_ROLES) {
    const o = el(doc, 'option', r.text);
    o.value = r.role;
    select.appendChild(o);
  }
  root.appendChild(select);
  const row = el(doc, 'div');
  row.className = 'dlg-buttons';
  const reset = el(doc, 'button', '🔄 Reset', `drop-mark-reset${sfx}`);
  reset.title = 'Wipe all dragged/dropped marks and reset course to original';
  row.append(reset, el(doc, 'button', 'Cancel', `drop-mark-cancel${sfx}`), el(doc, 'button', 'Drop Mark', `drop-mark-confirm${sfx}`));
  root.appendChild(row);
  const handle = open(panel, at, root, 'drop-mark-popup');
  wire(handle, root, {
    [`drop-mark-reset${sfx}`]: () => {
      ctx.playback?.resetOverrides();
      handle.remove();
    },
    [`drop-mark-cancel${sfx}`]: () => handle.remove(),
    [`drop-mark-confirm${sfx}`]: () => {
      dropMark(ctx, select.value, { lat: at.lat, lon: at.lng });
      handle.remove();
    },
  });
  return handle;
}

export type DeviceDialogVariant = 'editor' | 'rename';

/** The mark editor (single click) or the rename dialog (double-click) of a drawn feature's device. */
export function openDeviceDialog(
  panel: MapPanel,
  ctx: EditContext,
  props: FeatureProps | null | undefined,
  at: { lng: number; lat: number } | null | undefined,
  variant: DeviceDialogVariant,
  open: OpenPopup,
): DialogHandle | null {
  if (!props || !at) return null;
  const start = deviceStart(props, ctx.playback);
  if (!start) return null;
  const doc = panel.container.ownerDocument;
  const editor = variant === 'editor';
  const root = el(doc, 'div');
  root.className = 'rename-dialog';
  const title = el(doc, 'div', editor ? `✏️ Mark / Vessel (${start.id})` : `✏️ Rename & Classify (${start.id})`);
  title.className = 'dlg-title';
  if (editor) {
    const badge = el(doc, 'span', start.role.toUpperCase());
    badge.className = 'role-badge';
    title.append(' ', badge);
  }
  root.appendChild(title);
  root.appendChild(el(doc, 'label', editor ? 'Display Name / Sail ID' : 'Display Name'));
  const name = el(doc, 'input', undefined, 'rename-display-name');
  name.type = 'text';
  name.value = start.name;
  root.appendChild(name);
  root.appendChild(el(doc, 'label', editor ? 'Semantic Role on Course' : 'Semantic Role'));
  const select = el(doc, 'select', undefined, 'rename-semantic-role');
  for (const c of roleChoices(start.role, variant)) {
    const o = el(doc, 'option', c.text);
    o.value = c.role;
    o.selected = c.selected;
    select.appendChild(o);
  }
  root.appendChild(select);
  const row = el(doc, 'div');
  row.className = 'dlg-buttons';
  const reset = el(doc, 'button', '🔄 Reset', 'rename-reset');
  reset.title = editor ? 'Reset all dragged/dropped marks back to original' : 'Wipe all dragged/dropped marks and reset course to original';
  const del = el(doc, 'button', editor ? '🗑️ Remove Mark' : '🗑️ Delete', 'rename-delete');
  if (editor) del.title = 'Remove this mark immediately from the course';
  row.append(reset, el(doc, 'button', 'Cancel', 'rename-cancel'), del, el(doc, 'button', editor ? '✓ SAVE' : 'Save', 'rename-save'));
  root.appendChild(row);
  const handle = open(panel, at, root, 'rename-popup');
  wire(handle, root, {
    'rename-reset': () => {
      ctx.playback?.resetOverrides();
      handle.remove();
    },
    'rename-cancel': () => handle.remove(),
    'rename-delete': () => {
      if (editor) removeDevice(ctx, start.id);
      else deleteDevice(ctx, start.id);
      handle.remove();
    },
    'rename-save': () => {
      saveDevice(ctx, start, name.value, select.value, variant);
      handle.remove();
    },
  });
  return handle;
}
