// Opening exported race files: the three rejections, archives read beside their manifest (one race file missing,
// one broken), the legacy all-races form, restored tracks checked, and playing from two minutes before the gun.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import {
  ARCHIVE_REJECTION,
  BROWSER_ARCHIVE_REJECTION,
  BROWSER_NOT_AN_EXPORT_REJECTION,
  NOT_AN_EXPORT_REJECTION,
  restoredFixes,
  TRACKER_SESSION_REJECTION,
  type ArchiveFiles,
} from './load-from-json';
import { exportMeta } from '../export/blocks';
import { loadRace } from './race-build';
import { beatRaceTelemetry, harness, pageState, T0 } from './test-harness';

const GUN = T0;
const fix = (s: number, lat = 55.85, lon = 12.55, more: Record<string, unknown> = {}) => ({
  ts: GUN + s * 1000, lat, lon, cog: 10, sog: 5, heel: null, trim: null, state: 'racing', leg: 1, ...more,
});

function boat(sail: string, fixes: unknown[], more: Record<string, unknown> = {}) {
  return { sn: sail, sailNum: sail, color: '#ff0000', isMark: false, isRC: false, semanticRole: 'competitor',
    isOCS: false, ocsClearTs: null, finishTs: GUN + 600000, finishRank: 1, legDebrief: [{ leg: 1, name: 'Beat' }],
    legWindows: { 1: { start: GUN, end: GUN + 600000, sourceLeg: 1 } }, totalDistMeters: 1200, waypoints: fixes, ...more };
}

const race = (more: Record<string, unknown> = {}) => ({
  meta: { eventId: 'ev1', division: 'Open', activeRaceIndex: 0, exportVersion: '1.1' },
  racingSummary: { races: [{ race_number: 1, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + 3600000 }] },
  course: { division: 'Open', marks: [] },
  raceInfo: { gunTs: GUN, timeRange: { min: GUN - 300000, max: GUN + 900000 }, milestones: [{ name: 'Start', ts: GUN }] },
  rawTelemetry: { fields: ['ts', 'sn'], rowCount: 1, rows: [[GUN, 7]] },
  boatAnalysis: { 7: boat('DEN 7', [fix(-200), fix(0), fix(0.5, 0, 0), fix(300)]) },
  ...more,
});

function filesOf(tree: Record<string, string>): ArchiveFiles {
  return {
    inHost: () => true,
    readBytes: async (p) => {
      if (!(p in tree)) throw new Error(`No such file or directory: ${p}`);
      return new TextEncoder().encode(tree[p]);
    },
  };
}

beforeAll(async () => {
  await loadEngineNode();
});

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('loadFromJSON', () => {
  it('names the file\'s own event, class and venue after a link load of another event', async () => {
    const h = harness({ telemetry: beatRaceTelemetry(GUN), loadRace });
    await h.service.loadAndStart('ilca', 'J/70', { eventId: 'ilca', division: 'ILCA 7', eventName: 'ILCA 7 Regatta', class: 'ILCA 7', venue: '' });
    expect(h.store.get('regattaInfo')).toMatchObject({ class: 'ILCA 7' });
    await h.service.loadFromJSON(race({ meta: { eventId: 'oslo', division: 'J/70 Open', eventName: 'Oslo Open', class: 'J/70', venue: 'Oslo, Norway', activeRaceIndex: 0, exportVersion: '1.1' } }), null);
    expect(h.alerts).toEqual([]);
    expect(h.store.get('regattaInfo')).toEqual({ eventId: 'oslo', division: 'J/70 Open', eventName: 'Oslo Open', class: 'J/70', venue: 'Oslo, Norway' });
    // The next export writes the file's names again.
    expect(exportMeta(h.store, new Date(GUN), {})).toMatchObject({ eventName: 'Oslo Open', class: 'J/70', venue: 'Oslo, Norway' });
    // A file that gives no class or venue: its division is the class.
    await h.service.loadFromJSON(race(), null);
    expect(h.store.get('regattaInfo')).toMatchObject({ eventId: 'ev1', division: 'Open', class: 'Open', venue: '' });
  });

  it('restores a single race as saved and plays from two minutes before the gun', async () => {
    const h = harness();
    await h.service.loadFromJSON(race(), '/home/me/r.json');
    expect(h.alerts).toEqual([]);
    const t = h.service.boatTracks['7'];
    expect(t).toMatchObject({ sailNum: 'DEN 7', finishTs: GUN + 600000, finishRank: 1, ocsClearTs: Infinity });
    expect(t.legWindows).toEqual({ 1: { start: GUN, end: GUN + 600000, sourceLeg: 1 } });
    // A single-race file keeps a fix at 0, 0.
    expect(t.waypoints).toHaveLength(4);
    expect(h.store.get('eventId')).toBe('ev1');
    expect(h.store.get('raceMilestones')).toEqual([{ name: 'Start', ts: GUN }]);
    expect(h.service.raceRowsCache.get(0)).toEqual([[GUN, 7]]);
    expect(h.service.isPlaying).toBe(true);
    expect(h.service.currentTs).toBe(GUN - 120000);
    expect(h.store.get('apiStatus')).toBe('idle');
  });

  it("restores the leeward gate as one gate's two ends (the America's Cup race's gate labels in device order)", async () => {
    const mark = (sn: string, sail: string, role: string) =>
      boat(sail, [fix(-200), fix(300)], { sn, isMark: true, semanticRole: role, finishTs: null, finishRank: null });
    const h = harness();
    await h.service.loadFromJSON(race({ boatAnalysis: {
      7: boat('DEN 7', [fix(-200), fix(0), fix(300)]),
      124: mark('124', 'Right Gate 1', 'right_gate'), 127: mark('127', 'Right Gate 2', 'right_gate'),
      128: mark('128', 'Left Gate 2', 'left_gate'), 133: mark('133', 'Left Gate 1', 'left_gate'),
    } }), '/home/me/r.json');
    expect(h.alerts).toEqual([]);
    expect([h.service.leftGateSn, h.service.rightGateSn]).toEqual(['128', '127']);
  });

  // Damaged fields are left out with a warning; the race still opens.
  it.each([
    ['an event id that is an object', { meta: { eventId: { id: 'ev1' }, division: 'Open' } },
      { eventId: null }, 'Race file: meta.eventId is not text (object) — left out.'],
    ['a division that is a list', { meta: { eventId: 'ev1', division: ['Open'] } },
      { division: null }, 'Race file: meta.division is not text (a list) — left out.'],
    ['a race index of -1', { meta: { eventId: 'ev1', activeRaceIndex: -1 } },
      { activeRaceIndex: 0 }, 'Race file: meta.activeRaceIndex -1 is not a race index — race 1 is shown.'],
    ['a race index of 2.5', { meta: { eventId: 'ev1', activeRaceIndex: 2.5 } },
      { activeRaceIndex: 0 }, 'Race file: meta.activeRaceIndex 2.5 is not a race index — race 1 is shown.'],
    ['a race index that is text', { meta: { eventId: 'ev1', activeRaceIndex: '1' } },
      { activeRaceIndex: 0 }, 'Race file: meta.activeRaceIndex (string) is not a race index — race 1 is shown.'],
    ['milestones whose time is not a number',
      { raceInfo: { gunTs: GUN, timeRange: { min: GUN - 300000, max: GUN + 900000 },
        milestones: [{ name: 'Start', ts: GUN }, { name: 'Top', ts: 'soon' }, { name: 'Gate', ts: null }, 'x'] } },
      { raceMilestones: [{ name: 'Start', ts: GUN }] }, 'Race file: 3 milestone(s) without a name or a numeric time left out.'],
  ])('opens a file with %s, leaving the field out', async (_name, damage, state, warning) => {
    const h = harness();
    await h.service.loadFromJSON(race(damage), '/home/me/r.json');
    expect(h.alerts).toEqual([]);
    for (const [key, value] of Object.entries(state)) expect(h.store.get(key as 'eventId')).toEqual(value);
    expect(console.warn).toHaveBeenCalledWith(warning);
    expect(h.service.currentTs).toBe(GUN - 120000);
    expect(Object.values(h.store.get('raceMilestones') ?? []).every((m) => Number.isFinite(m.ts))).toBe(true);
  });

  it('rejects files that are not exports with the message that fits', async () => {
    const cases: { name: string; data: unknown; path: string | null; want: string }[] = [
      { name: 'tracker session', data: { points: [{ lat: 1, lon: 2, timestamp: 3 }] }, path: null, want: TRACKER_SESSION_REJECTION },
      { name: 'legacy archive without analysis', data: { meta: {}, allRaces: [] }, path: null, want: ARCHIVE_REJECTION },
      { name: 'a file in an archive folder', data: { meta: {} }, path: '/m/My_Archive/x.json', want: ARCHIVE_REJECTION },
      { name: 'start-analysis file', data: { meta: { exportVersion: 'x' }, startAnalysis: [] }, path: null, want: NOT_AN_EXPORT_REJECTION },
      { name: 'a manifest without a path', data: { meta: { totalRaces: 2 }, racingSummary: { races: [{}, {}] } }, path: null, want: NOT_AN_EXPORT_REJECTION },
      { name: 'not an object', data: 'text', path: null, want: NOT_AN_EXPORT_REJECTION },
    ];
    for (const c of cases) {
      const h = harness();
      await h.service.loadFromJSON(c.data, c.path, filesOf({}));
      expect(h.alerts, c.name).toEqual([`Failed to load file: ${c.want}`]);
      // Refused before the load began: nothing, not even the busy state, changed.
      expect(h.store.get('apiStatus'), c.name).toBe('idle');
    }
  });

  it('tells a plain browser that an all-races archive opens in the app, and never that the Files button opens it here', async () => {
    const browser: ArchiveFiles = { inHost: () => false, readBytes: async () => { throw new Error('no file system'); } };
    const raceFile = { raceIndex: 0, raceInfo: race().raceInfo, boatAnalysis: { 7: boat('DEN 7', [fix(0)]) } };
    const cases: { name: string; data: unknown; path: string | null; want: string }[] = [
      { name: 'the browser download manifest', data: { meta: { exportVersion: '2.1-multifile', totalRaces: 2, files: ['a_race1.json'] } }, path: null, want: BROWSER_ARCHIVE_REJECTION },
      { name: 'a folder archive manifest', data: { meta: { exportVersion: '3.1-dir-archive', totalRaces: 2 } }, path: null, want: BROWSER_ARCHIVE_REJECTION },
      { name: 'one race file of an archive', data: raceFile, path: null, want: BROWSER_ARCHIVE_REJECTION },
      { name: 'not an export', data: { meta: { exportVersion: 'x' }, startAnalysis: [] }, path: null, want: BROWSER_NOT_AN_EXPORT_REJECTION },
    ];
    for (const c of cases) {
      const h = harness();
      await h.service.loadFromJSON(c.data, c.path, browser);
      expect(h.alerts, c.name).toEqual([`Failed to load file: ${c.want}`]);
      expect(c.want).not.toContain('opens JSON written by "Export This Race" or "Export All Races"');
    }
  });

  it('reads an archive beside its manifest, skipping a missing and a broken race file', async () => {
    const entry = (k: number, sail: string) =>
      JSON.stringify({ raceIndex: k, raceInfo: race().raceInfo, rawTelemetry: { fields: ['ts', 'sail'], rows: [[GUN, sail]] },
        boatAnalysis: { 7: boat(sail, [fix(0), fix(1, 0, 0), fix(2, 'x' as never)]) } });
    const manifest = {
      meta: { eventId: 'ev1', division: 'Open', activeRaceIndex: 3, exportVersion: '3.1-dir-archive', totalRaces: 4 },
      racingSummary: { races: [{}, {}, {}, {}] },
      course: null,
    };
    const h = harness();
    await h.service.loadFromJSON(manifest, '/media/ssd/arch/manifest.json', filesOf({
      '/media/ssd/arch/race_1.json': entry(0, 'A'),
      '/media/ssd/arch/race_2.json': '{"raceIndex": 1, "boatAn',
      '/media/ssd/arch/race_4.json': entry(3, 'D'),
    }));
    expect(h.alerts).toEqual([]);
    expect([...h.service.analyticsCache.keys()].sort()).toEqual([0, 3]);
    expect(console.warn).toHaveBeenCalledWith('Could not load race_2.json from /media/ssd/arch:', expect.anything());
    expect(console.warn).toHaveBeenCalledWith('Could not load race_3.json from /media/ssd/arch:', expect.anything());
    expect(h.store.get('activeRaceIndex')).toBe(3);
    expect(h.service.boatTracks['7'].sailNum).toBe('D');
    // Archive race files lose fixes at 0, 0 and fixes that are not numbers.
    expect(h.service.analyticsCache.get(0)!.boatTracks['7'].waypoints).toHaveLength(1);
    expect(h.service.raceFieldsCache.get(0)).toEqual(['ts', 'sail']);
  });

  it('reads no race files of a manifest that only names a huge race count beyond the cap', async () => {
    const read = vi.fn(async () => {
      throw new Error('missing');
    });
    const h = harness();
    await h.service.loadFromJSON({ meta: { totalRaces: 1e9 } }, '/a/manifest.json', { inHost: () => true, readBytes: read });
    expect(read).toHaveBeenCalledTimes(500);
  });

  it('takes every race of the legacy all-races file', async () => {
    const one = race();
    const legacy = {
      meta: one.meta,
      racingSummary: one.racingSummary,
      allRaces: [
        { raceIndex: 0, raceInfo: one.raceInfo, rawTelemetry: one.rawTelemetry, boatAnalysis: one.boatAnalysis },
        { raceIndex: 1, raceInfo: one.raceInfo, rawTelemetry: null, boatAnalysis: { 9: boat('DEN 9', [fix(0)]) } },
      ],
    };
    const h = harness();
    await h.service.loadFromJSON(legacy, null);
    expect(h.alerts).toEqual([]);
    expect([...h.service.analyticsCache.keys()].sort()).toEqual([0, 1]);
    expect(Object.keys(h.service.boatTracks)).toEqual(['7']);
  });

  it('checks restored tracks: colours, numeric fixes in time order', async () => {
    const h = harness();
    const data = race({
      boatAnalysis: {
        7: boat('DEN 7', [fix(5), fix(1), { ts: 'x', lat: 1, lon: 1 }, fix(3, 55.9, 12.6, { cog: 'north' })], {
          color: 'red;background:url(x)',
        }),
      },
    });
    await h.service.loadFromJSON(data, null);
    const t = h.service.boatTracks['7'];
    expect(t.color).toBe('#888888');
    expect(t.waypoints.map((w) => (w.ts - GUN) / 1000)).toEqual([1, 3, 5]);
    expect('cog' in t.waypoints[1]).toBe(false);
    expect(restoredFixes('nope', false)).toEqual([]);
  });

  // Hostile race files, each opened over a loaded race: refused ones leave everything as it was, loaded ones keep
  // only positions on the earth.
  describe('hostile race files', () => {
    async function overLoadedRace(data: unknown, path: string | null = null) {
      const h = harness();
      h.storage.setItem('ostrand_course_ev1_Race0', JSON.stringify({ positions: {}, source: 'verified' }));
      await h.service.loadFromJSON(race(), null);
      h.alerts.length = 0;
      const before = pageState(h);
      await h.service.loadFromJSON(data, path, filesOf({}));
      return { h, unchanged: pageState(h) === before };
    }

    it.each([
      ['a meta block without analysis', { meta: { eventId: 'x' } }, NOT_AN_EXPORT_REJECTION],
      ['analysis that is a list', { meta: { eventId: 'x' }, boatAnalysis: [1, 2] }, NOT_AN_EXPORT_REJECTION],
      ['a legacy archive whose races are numbers', { meta: {}, allRaces: [1, 'two', null] }, ARCHIVE_REJECTION],
      ['a list', [race()], NOT_AN_EXPORT_REJECTION],
      ['null', null, NOT_AN_EXPORT_REJECTION],
      ['a deeply nested meta', { meta: JSON.parse('['.repeat(2000) + ']'.repeat(2000)) }, NOT_AN_EXPORT_REJECTION],
    ])('%s is refused and the loaded race stays', async (_name, data, want) => {
      const { h, unchanged } = await overLoadedRace(data);
      expect(h.alerts).toEqual([`Failed to load file: ${want}`]);
      expect(unchanged).toBe(true);
    });

    it('drops fixes past the poles or the antimeridian and counts them', async () => {
      const data = race({
        boatAnalysis: { 7: boat('DEN 7', [fix(0, 214.7), fix(1), fix(2, 55.8, -1200.6), fix(3, -90, 180)]) },
      });
      const h = harness();
      await h.service.loadFromJSON(data, null);
      expect(h.alerts).toEqual([]);
      expect(h.service.boatTracks['7'].waypoints.map((w) => (w.ts - GUN) / 1000)).toEqual([1, 3]);
      expect(console.log).toHaveBeenCalledWith(
        '📂 Loaded from file: ev1 / Open (Race 1) · ⚠️ 2 positions outside ±90° latitude or ±180° longitude dropped',
      );
    });
  });

  it('takes the time range from the fixes when the file has none', async () => {
    const h = harness();
    await h.service.loadFromJSON(race({ raceInfo: { gunTs: null } }), null);
    expect(h.store.get('timeRange')).toEqual({ min: GUN - 200000, max: GUN + 300000 });
    expect(h.service.currentTs).toBe(GUN - 200000);
  });
});
