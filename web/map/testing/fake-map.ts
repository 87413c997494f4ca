// A hand-made map and panel for the map tools' tests: records what the tools ask of the map, and answers feature
// queries and projections from a script.
import { quietStore } from '../../playback/test-harness';
import type { StateStore } from '../../core/state-store';
import type { Fleet } from '../../core/race-records';
import type { MapPanel } from '../map-panel';
import type { ToolsPlayback } from '../map-toolbar';

type Handler = (e: Record<string, unknown>) => void;

export interface ScriptedFeature {
  properties: Record<string, unknown>;
  /** Screen position of the feature's point. */
  x: number;
  y: number;
  layer: string;
}

export class FakeMap {
  layers = new Set(['layer-fleet-halo', 'layer-fleet', 'layer-fleet-rc', 'layer-circle-marks', 'layer-circle-marks-labels', 'layer-leader-line', 'satellite-layer', 'background-layer']);
  layout: Record<string, Record<string, unknown>> = { 'satellite-layer': { visibility: 'visible' } };
  paint: Record<string, Record<string, unknown>> = {};
  pitch = 0;
  calls: [string, unknown][] = [];
  features: ScriptedFeature[] = [];
  handlers: { type: string; layer: string | null; fn: Handler }[] = [];
  canvas = { style: { cursor: '' } };
  dragPan = { enabled: true, disable: () => void (this.dragPan.enabled = false), enable: () => void (this.dragPan.enabled = true) };
  touchZoomRotate = { enabled: true, disable: () => void (this.touchZoomRotate.enabled = false), enable: () => void (this.touchZoomRotate.enabled = true) };
  doubleClickZoom = { enabled: true, disable: () => void (this.doubleClickZoom.enabled = false) };

  getLayer(id: string): unknown {
    return this.layers.has(id) ? { id } : undefined;
  }
  getLayoutProperty(layer: string, name: string): unknown {
    return this.layout[layer]?.[name];
  }
  setLayoutProperty(layer: string, name: string, value: unknown): void {
    (this.layout[layer] ??= {})[name] = value;
  }
  setPaintProperty(layer: string, name: string, value: unknown): void {
    (this.paint[layer] ??= {})[name] = value;
  }
  getPitch(): number {
    return this.pitch;
  }
  getCanvas(): { style: { cursor: string } } {
    return this.canvas;
  }
  easeTo(o: unknown): void {
    this.calls.push(['easeTo', o]);
  }
  jumpTo(o: unknown): void {
    this.calls.push(['jumpTo', o]);
  }
  fitBounds(b: unknown, o: unknown): void {
    this.calls.push(['fitBounds', { bounds: b, ...(o as object) }]);
  }
  flyTo(o: unknown): void {
    this.calls.push(['flyTo', o]);
  }
  on(type: string, layerOrFn: string | Handler, fn?: Handler): void {
    if (typeof layerOrFn === 'string') this.handlers.push({ type, layer: layerOrFn, fn: fn! });
    else this.handlers.push({ type, layer: null, fn: layerOrFn });
  }
  /** A double-click as MapLibre reports it: two clicks (the second with detail 2), then the double-click. `wait`
   * lets the time between the two clicks pass. */
  doubleClick(e: { x?: number; y?: number; lng?: number; lat?: number } = {}, wait: () => void = () => {}): void {
    this.fire('click', { ...e, detail: 1 });
    wait();
    this.fire('click', { ...e, detail: 2 });
    this.fire('dblclick', e);
  }
  /**
   * A right-click as MapLibre reports it on Linux, where the browser sends the context menu event on the press: the
   * map holds it until the release, unless a listener of the press stopped the map's handling of it (then the map
   * never arms its context menu, and the event is dropped).
   */
  rightClick(e: { x?: number; y?: number; lng?: number; lat?: number } = {}): void {
    const prevented = this.fire('mousedown', { ...e, button: 2 });
    if (!prevented) this.fire('contextmenu', { ...e, button: 2 });
    this.fire('mouseup', { ...e, button: 2 });
  }
  /** Point queries hit features within 3 px; box queries take every feature inside the box. */
  queryRenderedFeatures(where: { x: number; y: number } | [[number, number], [number, number]], o: { layers: string[] }): unknown[] {
    const inLayers = this.features.filter((f) => o.layers.includes(f.layer));
    const hits = Array.isArray(where)
      ? inLayers.filter((f) => f.x >= where[0][0] && f.x <= where[1][0] && f.y >= where[0][1] && f.y <= where[1][1])
      : inLayers.filter((f) => Math.abs(f.x - where.x) <= 3 && Math.abs(f.y - where.y) <= 3);
    return hits.map((f) => ({ properties: f.properties, geometry: { type: 'Point', coordinates: [f.x, f.y] }, layer: { id: f.layer } }));
  }
  /** Screen positions are the scripted ones: a feature's coordinates are its x and y. */
  project(c: [number, number]): { x: number; y: number } {
    return { x: c[0], y: c[1] };
  }

  /** Fires a map event as MapLibre would: layer handlers get the features under the point. True when a listener
   * called the map event's `preventDefault`. */
  fire(type: string, e: { x?: number; y?: number; lng?: number; lat?: number; detail?: number; button?: number } = {}): boolean {
    const point = { x: e.x ?? 0, y: e.y ?? 0 };
    let prevented = false;
    const originalEvent = { preventDefault() {}, detail: e.detail ?? 1, button: e.button ?? 0 };
    const base = { point, lngLat: { lng: e.lng ?? 0, lat: e.lat ?? 0 }, preventDefault: () => void (prevented = true), originalEvent };
    for (const h of [...this.handlers]) {
      if (h.type !== type) continue;
      if (h.layer === null) {
        h.fn(base);
        continue;
      }
      const features = this.queryRenderedFeatures(point, { layers: [h.layer] });
      if (features.length === 0) continue;
      // As MapLibre does: the features are on the event only while its listener runs.
      const event: Record<string, unknown> = { ...base, features };
      h.fn(event);
      delete event.features;
    }
    return prevented;
  }
}

export interface PlaybackCalls {
  calls: string[];
}

/** A playback service that records the calls the tools make, in order. */
export function fakePlayback(over: Partial<ToolsPlayback> = {}): ToolsPlayback & PlaybackCalls {
  const calls: string[] = [];
  return {
    calls,
    currentEventId: 'ev1',
    currentTs: 5000,
    boatTracks: {},
    toggleSelectBoat: (v) => void calls.push(`toggle ${v}`),
    clearComparison: () => void calls.push('clear'),
    setComparisonTrackMode: (m) => void calls.push(`mode ${m}`),
    saveOverridesToLocalStorage: () => calls.push('save') > 0,
    recalculateCourse: async () => void calls.push('recalculate'),
    resetOverrides: () => void calls.push('reset'),
    seek: (ts) => void calls.push(`seek ${ts}`),
    ...over,
  };
}

export interface FakePanel {
  panel: MapPanel;
  map: FakeMap;
  store: StateStore;
  drawn: Fleet[];
}

/** A panel with its container in the document, a fake map (loaded) and a quiet store. */
export function fakePanel(playback: ToolsPlayback | null = fakePlayback(), loaded = true): FakePanel {
  document.body.innerHTML = '<div id="map-container"></div>';
  const store = quietStore();
  const map = new FakeMap();
  const drawn: Fleet[] = [];
  const panel = {
    container: document.getElementById('map-container')!,
    map,
    isLoaded: loaded,
    _initDone: loaded,
    _subscriptions: [] as (() => void)[],
    _controlsContainer: null,
    comparisonBar: null,
    courseToolbar: null,
    applyLeaderLineVisibility: () => {},
    services: { store, playback: () => playback },
    updateCourseData: (fleet: Fleet) => void drawn.push(fleet),
  } as unknown as MapPanel;
  return { panel, map, store, drawn };
}
