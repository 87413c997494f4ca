import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from './race-build';
import { T0, beatRaceTelemetry, harness, tableOf, track, type Harness } from './test-harness';

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function verified(): Harness {
  const h = harness();
  h.store.set('isCourseVerified', true);
  const tracks: Record<string, ReturnType<typeof track>> = {};
  for (let i = 1; i <= 12; i++) tracks[String(100 + i)] = track(`DEN ${i}`, []);
  h.service.boatTracks = tableOf(tracks);
  return h;
}

describe('PlaybackStreamService#toggleSelectBoat', () => {
  it('selects up to ten boats, refuses the eleventh with an alert, and always deselects', () => {
    const h = verified();
    for (let i = 1; i <= 10; i++) h.service.toggleSelectBoat(`DEN ${i}`);
    h.service.toggleSelectBoat('DEN 11');
    expect(h.alerts).toEqual(['You can spotlight up to 10 boats at once.']);
    expect(h.store.get('selectedBoats')).toHaveLength(10);
    h.service.toggleSelectBoat('DEN 4');
    expect(h.store.get('selectedBoats')).not.toContain('DEN 4');
    expect(h.store.get('comparisonMode').active).toBe(true);
  });

  it('matches a boat by its device id or its sail label', () => {
    const h = verified();
    h.service.toggleSelectBoat('DEN 3');
    h.service.toggleSelectBoat('103');
    expect(h.store.get('selectedBoats')).toEqual([]);
    h.service.toggleSelectBoat('105');
    h.service.toggleSelectBoat('DEN 5');
    expect(h.store.get('selectedBoats')).toEqual([]);
  });

  it('turns comparison off with the last boat and keeps the track mode', () => {
    const h = verified();
    h.service.setComparisonTrackMode('tail');
    h.service.toggleSelectBoat('DEN 1');
    expect(h.store.get('comparisonMode')).toEqual({ active: true, trackMode: 'tail', unselectedOpacity: 0.15 });
    h.service.toggleSelectBoat('DEN 1');
    expect(h.store.get('comparisonMode')).toEqual({ active: false, trackMode: 'tail', unselectedOpacity: 0.15 });
    h.service.toggleSelectBoat('DEN 2');
    h.service.clearComparison();
    expect(h.store.get('selectedBoats')).toEqual([]);
    expect(h.store.get('comparisonMode').active).toBe(false);
  });

  // What allows selecting before the course is verified.
  it.each([
    ['nothing', () => {}, false],
    ['the pre-start', (h: Harness) => h.store.set('raceInfo', { gunTs: T0, currentTs: T0 - 1 }), true],
    ['after the gun', (h: Harness) => h.store.set('raceInfo', { gunTs: T0, currentTs: T0 + 1 }), false],
    ['a known course', (h: Harness) => h.store.set('courseAvailable', true), true],
    ['report start lines', (h: Harness) => h.store.set('reportStartLines', {} as never), true],
    ['a device session', (h: Harness) => (h.service.currentEventId = 'vkx_abc'), true],
    ['an imported session', (h: Harness) => (h.service.currentEventId = 'vkxfleet_abc'), true],
  ])('with %s selection is allowed: %s', (_what, arrange, allowed) => {
    const h = harness();
    arrange(h);
    h.service.toggleSelectBoat('DEN 1');
    expect(h.store.get('selectedBoats')).toEqual(allowed ? ['DEN 1'] : []);
    if (!allowed) expect(warn).toHaveBeenCalledWith('🔒 Select boats during the pre-start, or once the course is verified.');
  });
});

describe('PlaybackStreamService session windows and race starts', () => {
  function onEvent(): Harness {
    const h = harness();
    h.service.currentEventId = 'ev5';
    h.service.currentDivision = 'Open A';
    h.store.set('activeRaceIndex', 2);
    return h;
  }

  it('stores the window per race with the race counted from 0 and reads back only a real window', () => {
    const h = onEvent();
    h.service.saveSessionWindow({ start: T0, stop: T0 + 60000 });
    expect(h.storage.getItem('ostrand_session_ev5_Race2_open_a')).toBe(JSON.stringify({ start: T0, stop: T0 + 60000 }));
    expect(h.service.loadSessionWindow()).toEqual({ start: T0, stop: T0 + 60000 });
    h.service.saveSessionWindow({ start: T0, stop: T0 });
    expect(h.service.loadSessionWindow()).toBeNull();
    h.service.saveSessionWindow(null);
    expect(h.storage.getItem('ostrand_session_ev5_Race2_open_a')).toBeNull();
    h.storage.setItem('ostrand_session_ev5_Race2_open_a', '{bad');
    expect(h.service.loadSessionWindow()).toBeNull();
  });

  it('merges a race start within 2 s of a stored one and keeps the list sorted', () => {
    const h = onEvent();
    expect(h.service.addRaceStart(T0 + 10000)).toEqual([T0 + 10000]);
    expect(h.service.addRaceStart(T0 + 11500)).toEqual([T0 + 10000]);
    expect(h.service.addRaceStart(T0 + 8000)).toEqual([T0 + 8000, T0 + 10000]);
    expect(h.service.addRaceStart(NaN)).toEqual([T0 + 8000, T0 + 10000]);
    // One list per event, whatever the race or division.
    h.store.set('activeRaceIndex', 0);
    h.service.currentDivision = null;
    expect(h.service.loadRaceStarts()).toEqual([T0 + 8000, T0 + 10000]);
    expect(JSON.parse(h.storage.getItem('ostrand_racestarts_ev5')!)).toEqual([T0 + 8000, T0 + 10000]);
  });

  it('reads only finite numbers and removes the key when none are left', () => {
    const h = onEvent();
    h.storage.setItem('ostrand_racestarts_ev5', JSON.stringify([5, 'x', null, 7]));
    expect(h.service.loadRaceStarts()).toEqual([5, 7]);
    h.storage.setItem('ostrand_racestarts_ev5', JSON.stringify({ a: 1 }));
    expect(h.service.loadRaceStarts()).toEqual([]);
    h.service.saveRaceStarts([NaN, 'y']);
    expect(h.storage.getItem('ostrand_racestarts_ev5')).toBeNull();
    h.service.addRaceStart(9);
    h.service.clearRaceStarts();
    expect(h.service.loadRaceStarts()).toEqual([]);
    h.storage.failReads = true;
    expect(h.service.loadRaceStarts()).toEqual([]);
    expect(h.service.loadSessionWindow()).toBeNull();
  });
});

describe('PlaybackStreamService#loadRace and the session window', () => {
  beforeAll(async () => {
    await loadEngineNode();
  });

  it('keeps the edited window for a rebuild of the race on screen, and for a race that could not be read; drops it for another race', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const gun = T0 + 3600000;
    const h = harness({ telemetry: beatRaceTelemetry(T0, gun), loadRace });
    await h.service.loadAndStart('sound', 'J/70');
    expect(h.store.get('activeRaceIndex')).toBe(1);
    const win = { start: gun - 60000, stop: gun + 600000 };
    h.store.set('sessionWindow', win);
    await h.service.recalculateCourse();
    expect(h.store.get('sessionWindow')).toEqual(win);
    expect(h.service.effStart).toBe(win.start);
    // A third race the service has no rows for: the race on screen and its window stay.
    h.store.set('races', [...h.store.get('races'), { race_number: 3, start_number: 1, begin: 1, start: 2, end: 3 }]);
    expect(await h.service.loadRace(2)).toBe(false);
    expect(h.store.get('activeRaceIndex')).toBe(1);
    expect(h.store.get('sessionWindow')).toEqual(win);
    expect(await h.service.loadRace(0)).toBe(true);
    expect(h.store.get('sessionWindow')).toBeNull();
    vi.restoreAllMocks();
  });
});
