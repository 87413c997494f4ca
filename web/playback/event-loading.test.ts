import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CoursesAnswer, DivisionRecord, RaceRecord, RacingSummary } from '../core/telemetry-records';
import type { PlaybackStreamService, PlaybackTelemetry, RaceBuilder } from './stream-service';
import { T0, fixes, harness, tableOf, track, type Harness } from './test-harness';

const race = (n: number, more: Partial<RaceRecord> = {}): RaceRecord => ({
  race_number: n,
  start_number: 1,
  begin: T0 + n * 3600000 - 300000,
  start: T0 + n * 3600000,
  end: T0 + n * 3600000 + 3000000,
  ...more,
});

const summary = (divisions: DivisionRecord[], name = 'Nordic Cup'): RacingSummary => ({ name, divisions });

/** A builder that builds only the races whose index is listed, the way a build leaves the service. */
function builds(...indices: number[]): RaceBuilder & { calls: number[] } {
  const calls: number[] = [];
  const fn = (async (svc: PlaybackStreamService, i: number) => {
    calls.push(i);
    svc.deps.store.set('activeRaceIndex', i);
    if (!indices.includes(i)) return false;
    svc.boatTracks = tableOf({ '11': track('DEN 11', fixes(10, (t) => ({ north: t, east: 0 }))) });
    svc.isLoaded = true;
    return true;
  }) as RaceBuilder & { calls: number[] };
  fn.calls = calls;
  return fn;
}

function telemetry(s: RacingSummary, courses: CoursesAnswer | Error = { courses: [] }): PlaybackTelemetry {
  return {
    getRacingSummary: vi.fn(async () => s),
    getCourses: vi.fn(async () => {
      if (courses instanceof Error) throw courses;
      return courses;
    }),
    getTelemetry: async () => ({ Fields: [], Rows: [] }),
  };
}

let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('PlaybackStreamService#loadAndStart', () => {
  it('builds the last race that has telemetry, from the last one down', async () => {
    const loadRace = builds(1);
    const h = harness({
      telemetry: telemetry(summary([{ division: 'J/70 Open', races: [race(1), race(2), race(3)] }])),
      loadRace,
    });
    await h.service.loadAndStart('ev1', 'J/70 Open');
    expect(loadRace.calls).toEqual([2, 1]);
    expect(warn).toHaveBeenCalledWith('Race 3 has no telemetry data, trying previous race...');
    expect(h.store.get('races')).toHaveLength(3);
    expect(h.store.get('eventId')).toBe('ev1');
    expect(h.store.get('eventName')).toBe('Nordic Cup');
    expect(h.alerts).toEqual([]);
  });

  it('takes the division as the summary spells it', async () => {
    const h = harness({
      telemetry: telemetry(summary([{ division: 'J/70 Open', races: [race(1)] }])),
      loadRace: builds(0),
    });
    await h.service.loadAndStart('ev1', 'j/70-OPEN');
    expect(h.service.currentDivision).toBe('J/70 Open');
    expect(h.store.get('division')).toBe('J/70 Open');
  });

  // What goes wrong -> the alert after "Could not load regatta:" and two line breaks.
  it.each([
    [
      'a division error',
      summary([
        { division: 'A', races: [race(1)] },
        { division: 'B', races: [race(1)] },
      ]),
      'No division specified and the event has 2: A, B',
    ],
    ['an empty division', summary([{ division: 'Open', races: [] }]), 'Division "Open" exists but has no recorded races.'],
    ['no race with telemetry', summary([{ division: 'Open', races: [race(1), race(2)] }]), 'No telemetry data found for any race in this regatta.'],
  ])('fails on %s with the alert', async (_what, s, message) => {
    const h = harness({
      telemetry: telemetry(s),
      loadRace: builds(),
    });
    const before = h.store.get('apiStatus');
    await h.service.loadAndStart('ev1');
    expect(h.alerts).toEqual([`Could not load regatta:\n\n${message}`]);
    expect(error).toHaveBeenCalledWith('Failed to initialize playback:', expect.any(Error));
    if (message.startsWith('No telemetry')) {
      // The event was read: it is on screen, with no race of it.
      expect(h.store.get('eventId')).toBe('ev1');
      expect(h.store.get('apiStatus')).toBe('error');
      expect(h.store.get('connectionStatus')).toBe('disconnected');
    } else {
      // Nothing of the event could be used: the page is as it was.
      expect(h.store.get('eventId')).not.toBe('ev1');
      expect(h.store.get('apiStatus')).toBe(before);
    }
  });

  it('takes the course of its division, else the first, and goes on without one when the fetch fails', async () => {
    const courses: CoursesAnswer = {
      courses: [
        { division: 'Other', marks: [] },
        { division: 'j/70-open', marks: [{ sn: 5, achievement_type: 'start_line', mark_index: 0 }] },
      ],
    };
    let h = harness({ telemetry: telemetry(summary([{ division: 'J/70 Open', races: [race(1)] }]), courses), loadRace: builds(0) });
    await h.service.loadAndStart('ev1', 'J/70 Open');
    expect(h.store.get('course')!.division).toBe('j/70-open');
    expect(h.store.get('courseAvailable')).toBe(true);

    h = harness({ telemetry: telemetry(summary([{ division: 'Open', races: [race(1)] }]), courses), loadRace: builds(0) });
    await h.service.loadAndStart('ev1', 'Open');
    expect(h.store.get('course')!.division).toBe('Other');

    h = harness({ telemetry: telemetry(summary([{ division: 'Open', races: [race(1)] }]), { courses: [] }), loadRace: builds(0) });
    await h.service.loadAndStart('ev1', 'Open');
    expect(h.store.get('courseAvailable')).toBe(false);

    h = harness({ telemetry: telemetry(summary([{ division: 'Open', races: [race(1)] }]), new Error('HTTP 500: x')), loadRace: builds(0) });
    await h.service.loadAndStart('ev1', 'Open');
    expect(warn).toHaveBeenCalledWith('Could not load courses', expect.any(Error));
    expect(h.store.get('courseAvailable')).toBe(false);
    expect(h.store.get('courseNote')).toBe('The course marks are missing: the course answer failed (HTTP 500: x).');
    expect(h.service.isLoaded).toBe(true);

    const note = 'Course answer: 1 position outside ±90° latitude or ±180° longitude dropped from its marks.';
    h = harness({ telemetry: telemetry(summary([{ division: 'Open', races: [race(1)] }]), { ...courses, notes: [note] }), loadRace: builds(0) });
    await h.service.loadAndStart('ev1', 'Open');
    expect(h.store.get('courseNote')).toBe(note);
    expect(h.store.get('courseAvailable')).toBe(true);
  });

  it('escapes the names it puts into the header', async () => {
    const el = { innerHTML: '' };
    const h = harness({
      telemetry: telemetry(summary([{ division: '<b>Open</b>', races: [race(1)] }], 'Cup & "Co"')),
      loadRace: builds(0),
      document: { querySelector: (sel: string) => (sel === '.header-event-info' ? el : null) } as never,
    });
    await h.service.loadAndStart('ev1');
    expect(el.innerHTML).toBe(
      '&lt;b&gt;Open&lt;/b&gt; Regatta <span style="color: var(--text-muted); font-weight: 400; font-size: 1.2rem;">| Cup &amp; &quot;Co&quot;</span>',
    );
  });

  it('lets a later load overtake an earlier one without either writing over the other', async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const first = summary([{ division: 'Open', races: [race(1)] }], 'First');
    const second = summary([{ division: 'Open', races: [race(1), race(2)] }], 'Second');
    const loadRace = builds(0, 1);
    const h = harness({
      telemetry: {
        getRacingSummary: async (id: string) => {
          if (id === 'slow') {
            await slow;
            return first;
          }
          return second;
        },
        getCourses: async () => ({ courses: [] }),
        getTelemetry: async () => ({ Fields: [], Rows: [] }),
      },
      loadRace,
    });
    const a = h.service.loadAndStart('slow');
    const b = h.service.loadAndStart('fast');
    await b;
    release();
    await a;
    expect(loadRace.calls).toEqual([1]);
    expect(h.store.get('eventName')).toBe('Second');
    expect(h.store.get('races')).toHaveLength(2);
    expect(h.service.currentEventId).toBe('fast');
    expect(h.alerts).toEqual([]);
  });

  it('keeps quiet when a superseded load fails', async () => {
    let fail!: (e: Error) => void;
    const h = harness({
      telemetry: {
        getRacingSummary: (id: string) =>
          id === 'old' ? new Promise<RacingSummary>((_, rej) => (fail = rej)) : Promise.resolve(summary([{ division: 'Open', races: [race(1)] }])),
        getCourses: async () => ({ courses: [] }),
        getTelemetry: async () => ({ Fields: [], Rows: [] }),
      },
      loadRace: builds(0),
    });
    const a = h.service.loadAndStart('old');
    await h.service.loadAndStart('new');
    fail(new Error('network down'));
    await a;
    expect(h.alerts).toEqual([]);
    expect(h.store.get('apiStatus')).not.toBe('error');
  });
});

describe('PlaybackStreamService#clearCache', () => {
  function seeded(): Harness {
    const h = harness();
    const put = (k: string, v: unknown) => h.storage.data.set(k, typeof v === 'string' ? v : JSON.stringify(v));
    put('ostrand_course_evA_Race0_open', { positions: {}, source: 'verified' });
    put('ostrand_course_evA_Race1_open', { positions: {}, source: 'auto' });
    put('ostrand_course_evB_Race0', { positions: {} });
    put('ostrand_course_evB_Race1', '{not json');
    put('ostrand_course_vkx_s1_Race0', { positions: {}, source: 'verified' });
    put('ostrand_course_vkxfleet_s2_Race0', { positions: {}, source: 'verified' });
    put('ostrand_roles_evA', { '5': { role: 'pin' } });
    put('ostrand_roles_vkx_s1', {});
    put('ostrand_session_evA_Race0_open', { start: 1, stop: 2 });
    put('ostrand_session_evB_Race3', { start: 1, stop: 2 });
    put('ostrand_racestarts_evA', [1]);
    put('ostrand_racestarts_evB', [2]);
    put('ostrand_overrides_evA_Race1_open', { courseLetter: 'L' });
    put('ostrand_overrides_evA_Race2_open', { courseLetter: 'I' });
    put('qel_sidebar_collapsed_v1', '[]');
    return h;
  }

  it('purges unconfirmed and device-session course data and every session window and race start, of every event', () => {
    const h = seeded();
    const log = vi.spyOn(console, 'log');
    h.service.clearCache();
    expect([...h.storage.data.keys()].sort()).toEqual([
      'ostrand_course_evA_Race0_open',
      'ostrand_overrides_evA_Race1_open',
      'ostrand_overrides_evA_Race2_open',
      'ostrand_roles_evA',
      'qel_sidebar_collapsed_v1',
    ]);
    expect(log).toHaveBeenCalledWith('🗑️ Purged 10 stale auto course snapshot(s); verified courses kept.');
    expect(log).toHaveBeenLastCalledWith('🗑️ Selvane RAM cache and regatta state cleared cleanly.');
  });

  it('removes, for the clear-cache command only, the stored overrides of the race that was on screen', () => {
    const onScreen = (): Harness => {
      const h = seeded();
      h.service.currentEventId = 'evA';
      h.service.currentDivision = 'Open';
      h.store.set('races', [race(1), race(2), race(3)]);
      h.store.set('activeRaceIndex', 1);
      return h;
    };
    let h = onScreen();
    h.service.clearCache(true, true);
    expect(h.storage.data.has('ostrand_overrides_evA_Race2_open')).toBe(false);
    expect(h.storage.data.has('ostrand_overrides_evA_Race1_open')).toBe(true);
    h = onScreen();
    h.service.clearCache();
    expect(h.storage.data.has('ostrand_overrides_evA_Race2_open')).toBe(true);
  });

  it('leaves storage alone without purge, and survives storage that refuses', () => {
    let h = seeded();
    h.service.clearCache(false);
    expect(h.storage.data.size).toBe(15);
    h = seeded();
    h.storage.failWrites = true;
    expect(() => h.service.clearCache()).not.toThrow();
    expect(h.storage.data.size).toBe(15);
  });

  it('empties the caches and resets the race state', () => {
    const h = harness();
    h.service.raceRowsCache.set(0, [[1]]);
    h.service.analyticsCache.set(0, {} as never);
    h.service.boatTracks = tableOf({ '1': track('1', []) });
    h.courses.courses = { 0: { positions: {} } };
    h.store.set('selectedBoats', ['DEN 1']);
    h.store.set('activeRaceIndex', 2);
    h.store.set('sessionWindow', { start: 1, stop: 2 });
    h.service.clearCache();
    expect(h.service.raceRowsCache.size + h.service.analyticsCache.size).toBe(0);
    expect(Object.keys(h.service.boatTracks)).toEqual([]);
    expect(h.courses.courses).toEqual({});
    expect(h.store.get('selectedBoats')).toEqual([]);
    expect(h.store.get('activeRaceIndex')).toBe(0);
    expect(h.store.get('course')).toBeNull();
    expect(h.store.get('sessionWindow')).toBeNull();
  });
});

describe('PlaybackStreamService overrides storage', () => {
  function onRace(index: number, records: RaceRecord[], division: string | null = 'J/70 Open'): Harness {
    const h = harness();
    h.service.currentEventId = 'ev9';
    h.service.currentDivision = division;
    h.store.set('races', records);
    h.store.set('activeRaceIndex', index);
    return h;
  }

  // Race record -> overrides key of race index 2 in division "J/70 Open".
  it.each([
    [{ name: 'Race 3 (heat B)' }, 'ostrand_overrides_ev9_Race3(heatB)_j/70_open'],
    [{ id: 'h7' }, 'ostrand_overrides_ev9_Race3_h7_j/70_open'],
    [{ raceId: 42, name: 'Race 9' }, 'ostrand_overrides_ev9_Race3_42_j/70_open'],
    [{}, 'ostrand_overrides_ev9_Race3_j/70_open'],
  ])('names race %j as %s', (rec, key) => {
    const h = onRace(2, [race(1), race(2), race(3, rec as Partial<RaceRecord>)]);
    expect(h.service.getOverridesCacheKey()).toBe(key);
  });

  it('has no division slug without a division, and an unknown event before any load', () => {
    const h = onRace(0, [race(1)], null);
    expect(h.service.getOverridesCacheKey()).toBe('ostrand_overrides_ev9_Race1');
    expect(harness().service.getOverridesCacheKey()).toBe('ostrand_overrides_unknown_event_Race1');
  });

  it('saves and reads back a bundle, the automatic course letter included', () => {
    const h = onRace(0, [race(1)]);
    h.store.set('markPosOverrides', { manual_top: { lat: 1, lon: 2, label: 'Top', semanticRole: 'top' } });
    h.store.set('courseLetter', null);
    h.service.saveOverridesToLocalStorage();
    h.store.set('markPosOverrides', {});
    h.store.set('courseLetter', 'L');
    h.service.loadOverridesFromLocalStorage();
    expect(h.store.get('markPosOverrides')).toEqual({ manual_top: { lat: 1, lon: 2, label: 'Top', semanticRole: 'top' } });
    expect(h.store.get('courseLetter')).toBeNull();
    expect(h.service._overridesFromLegacyKey).toBe(false);
  });

  it('falls back to the save from before fleets were stored apart, and says it will check it', () => {
    const h = onRace(0, [race(1)]);
    const log = vi.spyOn(console, 'log');
    h.storage.setItem('ostrand_overrides_ev9_Race1', JSON.stringify({ markOverrides: { '5': { action: 'hide' } } }));
    h.store.set('frozenCoursePositions', { '5': { lat: 1, lon: 1, sail: 'x', sn: 5 } });
    h.service.loadOverridesFromLocalStorage();
    expect(h.service._overridesFromLegacyKey).toBe(true);
    expect(h.store.get('markOverrides')).toEqual({ '5': { action: 'hide' } });
    // Not in the bundle: left as it was.
    expect(h.store.get('frozenCoursePositions')).toEqual({ '5': { lat: 1, lon: 1, sail: 'x', sn: 5 } });
    expect(log).toHaveBeenCalledWith(expect.stringContaining('trying the pre-fleet save [ostrand_overrides_ev9_Race1]'));
  });

  it('empties the override maps when nothing is stored, and warns on unreadable text', () => {
    const h = onRace(0, [race(1)]);
    h.store.set('manualOverrides', { '7': { sailNum: 'X' } });
    h.store.set('courseLetter', 'O');
    h.service.loadOverridesFromLocalStorage();
    expect(h.store.get('manualOverrides')).toEqual({});
    expect(h.store.get('courseLetter')).toBeNull();

    h.store.set('courseLetter', 'O');
    h.storage.setItem(h.service.getOverridesCacheKey(), '{broken');
    h.service.loadOverridesFromLocalStorage();
    expect(warn).toHaveBeenCalledWith('Failed to load overrides from localStorage:', expect.any(SyntaxError));
    expect(h.store.get('courseLetter')).toBe('O');
  });

  it('warns instead of throwing when storage refuses a save', () => {
    const h = onRace(0, [race(1)]);
    h.storage.failWrites = true;
    h.service.saveOverridesToLocalStorage();
    expect(warn).toHaveBeenCalledWith('Failed to save overrides to localStorage:', expect.any(Error));
  });
});

describe('PlaybackStreamService#recalculateCourse', () => {
  it('rebuilds the race on screen from its rows and puts back selection, comparison, playhead and clock', async () => {
    const loadRace = vi.fn(async (svc: PlaybackStreamService) => {
      svc.deps.store.set('selectedBoats', []);
      svc.deps.store.set('comparisonMode', { active: false, trackMode: 'cumulative', unselectedOpacity: 0.15 });
      svc.boatTracks = tableOf({ '11': track('DEN 11', fixes(600, (t) => ({ north: t, east: 0 }))) });
      svc.currentTs = T0 - 120000;
      return true;
    });
    const h = harness({ loadRace });
    h.store.set('timeRange', { min: T0 - 180000, max: T0 + 3600000 });
    h.store.set('activeRaceIndex', 1);
    h.service.raceRowsCache.set(1, [[1]]);
    h.service.analyticsCache.set(1, {} as never);
    h.service.analyticsCache.set(0, {} as never);
    h.service.boatTracks = tableOf({ '11': track('DEN 11', fixes(600, (t) => ({ north: t, east: 0 }))) });
    h.service.minTs = T0 - 180000;
    h.service.currentTs = T0 + 300000;
    h.service.isPlaying = true;
    h.store.set('selectedBoats', ['DEN 11']);
    h.store.set('comparisonMode', { active: true, trackMode: 'tail', unselectedOpacity: 0.15 });

    await h.service.recalculateCourse();
    expect(loadRace).toHaveBeenCalledWith(h.service, 1);
    expect(h.service.analyticsCache.has(1)).toBe(false);
    expect(h.service.analyticsCache.has(0)).toBe(true);
    expect(h.courses.saved).toEqual([1]);
    expect(h.store.get('selectedBoats')).toEqual(['DEN 11']);
    expect(h.store.get('comparisonMode').trackMode).toBe('tail');
    expect(h.service.currentTs).toBe(T0 + 300000);
    expect(h.service.isPlaying).toBe(true);
  });
});

describe('PlaybackStreamService#resetOverrides', () => {
  it('wipes the race’s stored overrides, its hand-placed tracks and every built race, then rebuilds', async () => {
    const loadRace = vi.fn(async () => true);
    const h = harness({ loadRace });
    h.service.currentEventId = 'ev9';
    h.storage.setItem('ostrand_overrides_ev9_Race1', '{}');
    h.store.set('markPosOverrides', { manual_top: { lat: 1, lon: 1, label: 'T', semanticRole: 'top' } });
    h.service.analyticsCache.set(3, {} as never);
    h.service.boatTracks = tableOf({
      '11': track('DEN 11', fixes(10, (t) => ({ north: t, east: 0 }))),
      manual_top: track('Top', fixes(2, () => ({ north: 1, east: 1 }))),
    });
    h.service.resetOverrides();
    await Promise.resolve();
    expect(h.storage.getItem('ostrand_overrides_ev9_Race1')).toBeNull();
    expect(h.store.get('markPosOverrides')).toEqual({});
    expect(h.service.analyticsCache.size).toBe(0);
    expect(Object.keys(h.service.boatTracks)).toEqual(['11']);
    expect(loadRace).toHaveBeenCalledTimes(1);
  });
});

describe('PlaybackStreamService#destroy', () => {
  it('stops, lets go of every race and unpublishes only itself', () => {
    const global: Record<string, unknown> = {};
    const h = harness({ global });
    const other = harness().service;
    global.playbackStream = h.service;
    global.__raceServices = { PlaybackStreamService: other };
    h.service.raceRowsCache.set(0, [[1]]);
    h.service.boatTracks = tableOf({ '1': track('1', fixes(5, (t) => ({ north: t, east: 0 }))) });
    h.service.isLoaded = true;
    h.service.currentTs = T0;
    h.service.destroy();
    expect(global.playbackStream).toBeUndefined();
    expect((global.__raceServices as Record<string, unknown>).PlaybackStreamService).toBe(other);
    expect([h.service.isLoaded, h.service.isPlaying, h.service.currentTs, h.service.raceRowsCache.size]).toEqual([false, false, 0, 0]);
    expect(console.log).toHaveBeenCalledWith('🧹 PlaybackStreamService destroyed');
  });
});
