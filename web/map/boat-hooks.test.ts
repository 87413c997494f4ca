// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { StateStore } from '../core/state-store';
import type { Fleet, FleetEntry } from '../core/race-records';
import { boatHooks } from './boat-hooks';
import type { PopupLike } from './boat-popups';
import { MapPanel } from './map-panel';
import { RecordingMap } from './testing/recording-map';

const entry = (sail: string, over: Partial<FleetEntry> = {}): FleetEntry =>
  ({
    sail, sn: sail.replace(/\D/g, ''), lat: 55.9, lon: 12.55, cog: 90, sog: 6, isMark: false, isRC: false,
    semanticRole: 'competitor', leg: 1, color: '#f87171', hasData: true, dtm: 500, coveragePct: 97, ...over,
  }) as FleetEntry;

describe('the map panel with its boat hooks', () => {
  let store: StateStore;
  let map: RecordingMap;
  let clock: number;
  let panel: MapPanel;
  let popups: HTMLElement[];

  beforeEach(() => {
    document.body.innerHTML = '<div id="map-container"></div>';
    store = new StateStore();
    map = new RecordingMap();
    clock = 1000;
    popups = [];
    const popup = (): PopupLike => {
      const el = document.createElement('div');
      popups.push(el);
      const p: PopupLike = {
        setLngLat: () => p, setOffset: () => p, addTo: () => p, remove: () => p, getElement: () => el,
        setDOMContent: (node) => { el.replaceChildren(node); return p; },
      };
      return p;
    };
    panel = new MapPanel('map-container', {
      store, createMap: () => map.asMap(), playback: () => null, courseStore: () => null,
      roleLabel: () => null, now: () => clock, loadImage: async () => null, query: () => '',
    }, boatHooks({ createPopup: popup, localWindAt: () => null, courseSettled: () => null }));
    map.fire('load');
    store.subscribe('trackQuality', () => map.log.push('trackQuality'));
  });

  const fleetOf = (...entries: FleetEntry[]): Fleet => Object.fromEntries(entries.map((e) => [e.sail, e]));

  it('publishes the track quality right after the trails, and fills the pop-ups', () => {
    store.set('selectedBoats', ['DEN 1']);
    map.log = [];
    store.set('fleet', fleetOf(entry('DEN 1', { coveragePct: 98 }), entry('DEN 2', { leg: 5, coveragePct: 64 })));
    const trails = map.log.indexOf('boat-trails');
    expect(map.log.slice(trails, trails + 3)).toEqual(['boat-trails', 'trackQuality', 'boat-wakes']);
    expect(store.get('trackQuality')).toEqual({ 1: 98, 2: 64 });
    expect(popups[0].textContent).toContain('DEN 1');
  });

  it('while playing republishes only when the trails are rebuilt', () => {
    store.set('isPlaying', true);
    store.set('fleet', fleetOf(entry('DEN 1', { coveragePct: 98 })));
    clock += 50;
    store.set('fleet', fleetOf(entry('DEN 1', { coveragePct: 90 })));
    expect(store.get('trackQuality')).toEqual({ 1: 98 });
    clock += 140;
    store.set('fleet', fleetOf(entry('DEN 1', { coveragePct: 90 })));
    expect(store.get('trackQuality')).toEqual({ 1: 90 });
  });

  it('lets go of the pop-ups and their size watch when the panel is destroyed', () => {
    const observers: { watched: Set<Element>; connected: boolean }[] = [];
    class Observer {
      watched = new Set<Element>();
      connected = true;
      constructor() { observers.push(this); }
      observe(el: Element) { this.watched.add(el); }
      unobserve(el: Element) { this.watched.delete(el); }
      disconnect() { this.connected = false; this.watched.clear(); }
    }
    const was = (globalThis as { ResizeObserver?: unknown }).ResizeObserver;
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = Observer;
    try {
      store.set('selectedBoats', ['DEN 1', 'DEN 2']);
      store.set('fleet', fleetOf(entry('DEN 1'), entry('DEN 2', { lon: 12.56 })));
      const sizes = observers.find((o) => o.watched.size > 0)!;
      expect([...sizes.watched]).toEqual(popups);
      expect(panel.popups.size).toBe(2);
      panel.destroy();
      expect(sizes.connected).toBe(false);
      expect(panel.popups.size).toBe(0);
    } finally {
      (globalThis as { ResizeObserver?: unknown }).ResizeObserver = was;
    }
  });

  it('turns the boat icons smoothly by the panel clock', () => {
    const heading = () => (map.sources.get('course-fleet')!.data as { features: { properties: { heading: number } }[] }).features[0].properties.heading;
    store.set('fleet', fleetOf(entry('DEN 1', { cog: 90 })));
    expect(heading()).toBe(90);
    clock += 33;
    store.set('fleet', fleetOf(entry('DEN 1', { cog: 180, smoothedCog: 180 })));
    expect(heading()).toBeGreaterThan(90);
    expect(heading()).toBeLessThan(120);
    expect(panel._headingState.has('1')).toBe(true);
  });
});
