import { describe, expect, it, vi } from 'vitest';
import { StateStore } from '../core/state-store';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from '../playback/race-build';
import { beatRaceTelemetry, harness } from '../playback/test-harness';
import type { Fleet } from '../core/race-records';
import { armFleetFit, fleetFitBox } from './fleet-fit';

const entry = (lat: number, lon: number, kind: 'boat' | 'mark' | 'rc' = 'boat') =>
  ({ lat, lon, isMark: kind === 'mark', isRC: kind === 'rc' }) as Fleet[string];
const fleetOf = (...entries: Fleet[string][]): Fleet => Object.fromEntries(entries.map((e, i) => [`B${i}`, e]));

function fakeMap(opts: { layer?: boolean; failures?: number } = {}) {
  let failures = opts.failures ?? 0;
  const fits: unknown[][] = [];
  return {
    fits,
    hasLayer: opts.layer ?? true,
    getLayer(id: string) {
      return this.hasLayer && id === 'layer-fleet' ? {} : undefined;
    },
    fitBounds(box: unknown, options: unknown) {
      if (failures-- > 0) throw new Error('style not ready');
      fits.push([box, options]);
    },
  };
}

const newStore = () => new StateStore({ openChannel: () => ({ postMessage() {}, onmessage: null }) });

describe('fleetFitBox', () => {
  it.each([
    ['two boats', fleetOf(entry(55.9, 12.5), entry(55.91, 12.52)), [[12.5, 55.9], [12.52, 55.91]]],
    ['marks widen the box of the boats; committee boats do not', fleetOf(entry(55.9, 12.5), entry(55.91, 12.52), entry(55.95, 12.45, 'mark'), entry(54, 11, 'rc')), [[12.45, 55.9], [12.52, 55.95]]],
    ['marks and committee boats do not count towards two boats', fleetOf(entry(55.9, 12.5), entry(56, 13, 'mark'), entry(54, 11, 'rc')), null],
    ['one boat', fleetOf(entry(55.9, 12.5)), null],
    ['a NaN or missing longitude leaves the boat out', fleetOf(entry(55.9, 12.5), entry(55.91, NaN), entry(55.92, undefined as never)), null],
    ['a NaN latitude leaves the boat out', fleetOf(entry(NaN, 12.5), entry(55.9, 12.5), entry(55.95, 12.6)), [[12.5, 55.9], [12.6, 55.95]]],
    ['an empty fleet', {}, null],
  ])('%s', (_name, fleet, box) => {
    expect(fleetFitBox(fleet as Fleet)).toEqual(box);
  });
});

describe('armFleetFit', () => {
  const two = fleetOf(entry(55.9, 12.5), entry(55.91, 12.52));

  it('fits once per race, with 80 px padding, zoom at most 15 and no animation', () => {
    const store = newStore();
    const map = fakeMap();
    armFleetFit(store, () => map);
    store.set('fleet', fleetOf(entry(55.9, 12.5)));
    expect(map.fits).toEqual([]);
    store.set('fleet', two);
    store.set('fleet', two);
    expect(map.fits).toEqual([[[[12.5, 55.9], [12.52, 55.91]], { padding: 80, maxZoom: 15, duration: 0 }]]);
    store.set('activeRaceIndex', 1);
    store.set('fleet', two);
    store.set('regattaInfo', undefined);
    store.set('fleet', two);
    expect(map.fits).toHaveLength(3);
  });

  it('waits for the map and its fleet layer, and retries after a failed fit', () => {
    const store = newStore();
    let map: ReturnType<typeof fakeMap> | null = null;
    armFleetFit(store, () => map);
    store.set('fleet', two);
    map = fakeMap({ layer: false, failures: 1 });
    store.set('fleet', two);
    map.hasLayer = true;
    store.set('fleet', two);
    expect(map.fits).toHaveLength(0);
    store.set('fleet', two);
    expect(map.fits).toHaveLength(1);
  });
});

describe('armFleetFit over the playback service', () => {
  it('keeps the camera through a mark edit’s rebuild of the race on screen, and fits again on the next load', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await loadEngineNode();
    const gun = Date.UTC(2026, 5, 1, 12, 0, 0);
    const h = harness({ loadRace, telemetry: beatRaceTelemetry(gun) });
    const map = fakeMap();
    armFleetFit(h.store, () => map);
    await h.service.loadAndStart('ev-sound', 'J/70');
    expect(map.fits).toHaveLength(1);

    h.service.seek(gun + 300000);
    h.store.set('markPosOverrides', { manual_top: { lat: 55.909, lon: 12.6, label: 'Top', semanticRole: 'top' } });
    await h.service.recalculateCourse();
    expect(h.service.currentTs).toBe(gun + 300000);
    expect(map.fits).toHaveLength(1);

    await h.service.loadAndStart('ev-sound', 'J/70');
    expect(map.fits).toHaveLength(2);
    vi.restoreAllMocks();
  });
});
