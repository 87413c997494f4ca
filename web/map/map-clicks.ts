// Pointer handling on the map: selecting boats by a click or a near miss, opening the mark dialogs, dropping marks
// by double-click or right-click, and dragging marks in the edit mode.
import type { MapGeoJSONFeature, MapLayerMouseEvent, MapLayerTouchEvent, MapMouseEvent, MapTouchEvent } from 'maplibre-gl';
import { isDeviceSessionEvent } from '../playback/storage-keys';
import type { MapPanel } from './map-panel';
import { openDeviceDialog, openDropDialog, type OpenPopup } from './mark-dialogs';
import { dragEnd, dragMove, type EditContext, type FeatureProps } from './mark-editing';
import { playbackOf } from './map-toolbar';

export const BOAT_LAYERS = ['layer-fleet', 'layer-fleet-rc'] as const;
export const FEATURE_LAYERS = ['layer-fleet', 'layer-fleet-rc', 'layer-circle-marks', 'layer-circle-marks-labels'] as const;
/** Half the side of the near-miss box (px). */
export const NEAR_MISS_PX = 22;
/**
 * A click waits this long (ms) for a second one, so that a double-click runs its own action and not the clicks'. The
 * page cannot read the desktop's double-click time; this is the longest of the usual ones (GTK 400 ms, Windows and
 * macOS 500 ms), so no double-click the desktop counts as one runs a click first.
 */
export const DOUBLE_CLICK_MS = 500;
export const NOT_VERIFIED_ALERT = '🔒 Cannot select boats for comparison until course marks and finish line are verified.';

const MARK_ICONS = new Set(['mark', 'pin', 'rc', 'gate']);

/**
 * A drawn feature that stands for a mark or a committee (or coach) boat, by what the device is: its mark flags and
 * its icon. Never by its label: boats are called "Top Gun", "Mark Twain", "Pin Up" or "Gate 5".
 */
export function isMarkLike(props: FeatureProps | null | undefined): boolean {
  if (!props) return false;
  if (props.isCircleMark === true || props.isMark === true) return true;
  return typeof props.icon === 'string' && MARK_ICONS.has(props.icon);
}

/** The candidate nearest to the point by squared screen distance (the first of equals), or null. */
export function nearestCandidate<T>(candidates: readonly T[], point: { x: number; y: number }, project: (c: T) => { x: number; y: number } | null): T | null {
  let best: T | null = null;
  let bestD = Infinity;
  for (const c of candidates) {
    const p = project(c);
    if (!p) continue;
    const d = (p.x - point.x) ** 2 + (p.y - point.y) ** 2;
    if (d < bestD) {
      bestD = d;
      best = c;
    }
  }
  return best;
}

/** The value a click selects: the drawn label, else the device id. */
export function selectionValue(props: FeatureProps | null | undefined): string | null {
  const sail = props?.sail;
  if (typeof sail === 'string' && sail !== '') return sail;
  const sn = props?.sn;
  return sn === null || sn === undefined || sn === '' ? null : String(sn);
}

export interface ClickDeps {
  ctx: EditContext;
  alert: (message: string) => void;
  openPopup: OpenPopup;
}

const existing = (panel: MapPanel, layers: readonly string[]): string[] => layers.filter((l) => !!panel.map?.getLayer(l));

/** Attaches the click, double-click, right-click and drag handlers (once the map has loaded). */
export function attachMapHandlers(panel: MapPanel, deps: ClickDeps): void {
  const map = panel.map;
  if (!map) return;
  const { ctx } = deps;
  const store = ctx.store;
  const editing = (): boolean => store.get('isMarkEditMode') === true;
  const canvas = (): HTMLElement => map.getCanvas();
  const openEditor = (f: MapGeoJSONFeature | undefined, at: { lng: number; lat: number }): void => {
    openDeviceDialog(panel, ctx, f?.properties as FeatureProps, at, 'editor', deps.openPopup);
  };
  // Single clicks act once no second click came; a double-click cancels them.
  const pending = new Set<ReturnType<typeof setTimeout>>();
  const single = <E extends { originalEvent?: { detail?: number } }>(act: (e: E) => void) => (e: E): void => {
    if ((e.originalEvent?.detail ?? 1) > 1) return; // the second click of a double-click
    // A copy: MapLibre takes the features off a layer event once its listeners have returned.
    const held = { ...e };
    const handle = setTimeout(() => {
      pending.delete(handle);
      act(held);
    }, DOUBLE_CLICK_MS);
    pending.add(handle);
  };

  // Boat icons.
  for (const layer of BOAT_LAYERS) {
    map.on('mouseenter', layer, () => {
      if (!drag) canvas().style.cursor = 'pointer';
    });
    map.on('mouseleave', layer, () => {
      if (!drag) canvas().style.cursor = '';
    });
    map.on('click', layer, single((e: MapLayerMouseEvent) => {
      const f = e.features?.[0];
      if (!f) return;
      const props = f.properties as FeatureProps;
      if (editing() || isMarkLike(props)) return openEditor(f, e.lngLat);
      const pb = playbackOf(panel);
      if (!isDeviceSessionEvent(pb?.currentEventId ?? store.get('eventId')) && store.get('isCourseVerified') !== true) {
        deps.alert(NOT_VERIFIED_ALERT);
        return;
      }
      const value = selectionValue(props);
      if (value !== null) pb?.toggleSelectBoat(value);
    }));
  }

  // Near misses: the nearest boat within a small box, when no icon lies under the point.
  map.on('click', single((e: MapMouseEvent) => {
    if (editing()) return;
    const layers = existing(panel, BOAT_LAYERS);
    if (layers.length === 0) return;
    if (map.queryRenderedFeatures(e.point, { layers }).length > 0) return;
    const box: [[number, number], [number, number]] = [
      [e.point.x - NEAR_MISS_PX, e.point.y - NEAR_MISS_PX],
      [e.point.x + NEAR_MISS_PX, e.point.y + NEAR_MISS_PX],
    ];
    const boats = map.queryRenderedFeatures(box, { layers }).filter((f) => !isMarkLike(f.properties as FeatureProps));
    const nearest = nearestCandidate(boats, e.point, (f) => {
      const g = f.geometry;
      return g.type === 'Point' ? map.project(g.coordinates as [number, number]) : null;
    });
    const value = selectionValue(nearest?.properties as FeatureProps);
    if (value !== null) playbackOf(panel)?.toggleSelectBoat(value);
  }));

  // Mark circles.
  map.on('click', 'layer-circle-marks', single((e: MapLayerMouseEvent) => openEditor(e.features?.[0], e.lngLat)));

  // Double-click: the rename dialog on a feature, the drop dialog elsewhere; never a zoom.
  map.doubleClickZoom.disable();
  map.on('dblclick', (e: MapMouseEvent) => {
    e.preventDefault();
    for (const handle of pending) clearTimeout(handle);
    pending.clear();
    const layers = existing(panel, FEATURE_LAYERS);
    const hit = layers.length ? map.queryRenderedFeatures(e.point, { layers })[0] : undefined;
    if (hit) openDeviceDialog(panel, ctx, hit.properties as FeatureProps, e.lngLat, 'rename', deps.openPopup);
    else openDropDialog(panel, ctx, e.lngLat, 'dblclick', deps.openPopup);
  });
  map.on('contextmenu', (e: MapMouseEvent) => {
    e.originalEvent?.preventDefault?.();
    openDropDialog(panel, ctx, e.lngLat, 'contextmenu', deps.openPopup);
  });

  // Dragging marks in the edit mode.
  let drag: { id: string; last: { lat: number; lon: number } | null } | null = null;
  for (const layer of FEATURE_LAYERS) {
    map.on('mouseenter', layer, (e: MapLayerMouseEvent) => {
      if (editing() && !drag && isMarkLike(e.features?.[0]?.properties as FeatureProps)) canvas().style.cursor = 'grab';
    });
    map.on('mouseleave', layer, () => {
      if (!drag) canvas().style.cursor = '';
    });
    const begin = (e: MapLayerMouseEvent | MapLayerTouchEvent): void => {
      if (!editing() || drag) return;
      // Only the main button drags. Stopping the map's handling of a right press would also drop its context menu.
      const button = (e.originalEvent as MouseEvent | undefined)?.button;
      if (typeof button === 'number' && button !== 0) return;
      const props = e.features?.[0]?.properties as FeatureProps | undefined;
      if (!isMarkLike(props)) return;
      const raw = props?.sn ?? props?.id;
      if (raw === null || raw === undefined || raw === '') return;
      e.preventDefault();
      drag = { id: String(raw), last: null };
      store.set('isDraggingMark', true);
      canvas().style.cursor = 'grabbing';
      map.dragPan.disable();
      map.touchZoomRotate.disable();
    };
    map.on('mousedown', layer, begin);
    map.on('touchstart', layer, begin);
  }
  const move = (e: MapMouseEvent | MapTouchEvent): void => {
    if (!drag) return;
    const at = { lat: e.lngLat.lat, lon: e.lngLat.lng };
    drag.last = at;
    dragMove(ctx, drag.id, at);
  };
  const end = (): void => {
    if (!drag) return;
    const { id, last } = drag;
    drag = null;
    store.set('isDraggingMark', false);
    canvas().style.cursor = '';
    map.dragPan.enable();
    map.touchZoomRotate.enable();
    dragEnd(ctx, id, last);
  };
  map.on('mousemove', move);
  map.on('touchmove', move);
  map.on('mouseup', end);
  map.on('touchend', end);
}
