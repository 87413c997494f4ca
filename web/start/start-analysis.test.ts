import { beforeAll, describe, expect, it, vi } from 'vitest';
import { startTelemetryStandin } from '../../tools/telemetry-standin/standin.mjs';
import type { StateKey } from '../core/state-keys';
import { loadEngineNode } from '../engine/load-node';
import { servedHarness } from '../playback/test-harness';
import type { TelemetryRow } from '../core/race-records';
import { AnalysisService } from './analysis-service';
import { createStartAnalysis, type StartAnalysisDeps, type StartPlayback, type StartTrackLike } from './start-analysis';

const G = 1_700_000_000_000;
const LAT = 60;
const LON = 25;
const lonPerM = 1 / (111319.5 * Math.cos((LAT * Math.PI) / 180));
// A line 200 m long running east from the pin; the pre-start side is south of it.
const at = (east: number, north = 0) => ({ lat: LAT + north / 111319.5, lon: LON + east * lonPerM });

type Fix = { ts: number; lat: number; lon: number; cog: number; sog: number };
const boat = (sail: string, secNorth: [number, number][], extra: Partial<StartTrackLike> = {}): StartTrackLike => ({
  sailNum: sail, isMark: false, isRC: false, semanticRole: 'competitor',
  waypoints: secNorth.map(([s, n]): Fix => ({ ts: G + s * 1000, ...at(100, n), cog: 359.6, sog: 4.567 })),
  ...extra,
});
const device = (sail: string, role: string, points: [number, number, number][], isRC = false): StartTrackLike => ({
  sailNum: sail, isMark: !isRC, isRC, semanticRole: role,
  waypoints: points.map(([s, e, n]) => ({ ts: G + s * 1000, ...at(e, n), cog: 0, sog: 0 })),
});

function interpolate(t: StartTrackLike, ts: number) {
  const w = t.waypoints ?? [];
  if (!w.length) return null;
  if (ts <= w[0].ts) return { lat: w[0].lat, lon: w[0].lon };
  for (let i = 1; i < w.length; i++) {
    if (w[i].ts >= ts) {
      const f = (ts - w[i - 1].ts) / (w[i].ts - w[i - 1].ts);
      return { lat: w[i - 1].lat + (w[i].lat - w[i - 1].lat) * f, lon: w[i - 1].lon + (w[i].lon - w[i - 1].lon) * f };
    }
  }
  return { lat: w[w.length - 1].lat, lon: w[w.length - 1].lon };
}

function setup(tracks: Record<string, StartTrackLike>, state: Record<string, unknown> = {},
  storedLine: { rc?: unknown; pin?: unknown } | null = { rc: { ...at(200), role: 'rc', sail: 'RC' }, pin: { ...at(0), role: 'pin', sail: 'Pin' } }) {
  const s: Record<string, unknown> = { raceInfo: { gunTs: G, currentTs: G }, activeRaceIndex: 0, races: [], ...state };
  const pb: StartPlayback = {
    boatTracks: tracks,
    currentEventId: 'e1',
    getWaypointAtTs: vi.fn((id: string, ts: number) => interpolate(tracks[id], ts)),
  };
  const deps: StartAnalysisDeps = {
    get: (k) => s[k],
    playback: () => pb,
    courseManager: () => ({ getStartLine: () => storedLine as never }),
  };
  return { sa: createStartAnalysis(deps), state: s, pb };
}

beforeAll(async () => {
  await loadEngineNode();
});

describe('start-analysis#computeStartAnalysis', () => {
  it('gives every boat its sixteen fields in order, ranked by class', () => {
    const tracks: Record<string, StartTrackLike> = {
      '7': boat('SWE 7', [[-1, -10], [0, -5], [5, -0.5], [6, 2]]),
      '12': boat('FIN 12', [[-3, -1], [-2, 1], [0, 5]], { isOCS: true, ocsClearTs: G + 12500 }),
      '30': boat('GER 30', [[-31, -5], [40, 5]]),
      m1: device('Top Mark', 'top', [[0, 100, 1000]]),
    };
    const { sa } = setup(tracks, {
      trackQuality: { 'SWE 7': 40, '7': 98 },
      doroZudedReport: { races: [{ raceNumber: 1, start: { boats: [{ sail: 'SWE 7', status: '', dtl: 3.5 }, { sail: 'FIN 12', status: 7, dtl: null }] } }] },
    });
    const r = sa.computeStartAnalysis()!;
    expect(r.gunTs).toBe(G);
    expect(r.line.rc.role).toBe('rc');
    expect(r.boats.map((b) => b.sn)).toEqual(['7', '12']);
    expect(Object.keys(r.boats[0])).toEqual([
      'sail', 'sn', 'secondsToLine', 'dtlAtGun', 'isOver', 'sogAtGun', 'cogAtGun', 'metresFromPin', 'metresFromRc',
      'favouredEnd', 'dataCoveragePct', 'isOCS', 'ocsClearedAfterSec', 'officialStatus', 'officialDtlAtStart', 'startRank',
    ]);
    expect(r.boats[0]).toEqual({
      sail: 'SWE 7', sn: '7', secondsToLine: 5.2, dtlAtGun: 5, isOver: false, sogAtGun: 4.57, cogAtGun: 360,
      metresFromPin: 100, metresFromRc: 100, favouredEnd: 'committee', dataCoveragePct: 98, isOCS: false,
      ocsClearedAfterSec: null, officialStatus: '', officialDtlAtStart: 3.5, startRank: 1,
    });
    expect(r.boats[1]).toMatchObject({ secondsToLine: -2.5, isOver: true, isOCS: true, ocsClearedAfterSec: 12.5, officialStatus: '7', startRank: 2 });
    expect(r.bias).toMatchObject({ favouredEnd: 'square', lengthMeters: 200, biasDeg: 0 });
  });

  it('is null without a gun, a service or a line', () => {
    const tracks = { '1': boat('A', [[0, -5]]) };
    expect(setup(tracks, { raceInfo: { gunTs: null } }).sa.computeStartAnalysis()).toBeNull();
    expect(setup(tracks, { raceInfo: { gunTs: 0 } }).sa.computeStartAnalysis()).toBeNull();
    expect(setup(tracks, {}, { rc: at(200) }).sa.computeStartAnalysis()).toBeNull();
  });

  it('takes a fleet line where the committee boat and pin were at the gun', () => {
    const tracks: Record<string, StartTrackLike> = {
      '1': boat('A', [[-1, -10], [0, -5], [5, -0.5], [6, 2]]),
      rc: device('Race Committee', 'rc', [[-60, 200, 0], [0, 200, 0], [300, 200, 400]], true),
      pin: device('Pin end', 'pin', [[-60, 0, 0]]),
    };
    const fleet = (ts: number) => ({
      'Race Committee': { sn: 'rc', sail: 'Race Committee', isRC: true, semanticRole: 'rc', ...interpolate(tracks.rc, ts) },
      'Pin end': { sn: 'pin', sail: 'Pin end', semanticRole: 'pin', ...interpolate(tracks.pin, ts) },
    });
    const { sa, state } = setup(tracks, { fleet: fleet(G) }, { rc: at(200) });
    const atGun = sa.computeStartAnalysis()!;
    state.fleet = fleet(G + 300000);  // the committee boat has motored 400 m up the course
    state.raceInfo = { gunTs: G, currentTs: G + 300000 };
    expect(sa.computeStartAnalysis()).toEqual(atGun);
    expect(atGun.boats[0].secondsToLine).toBe(5.2);
  });

  it('keeps its answer while the inputs stay and returns fresh records', () => {
    const tracks: Record<string, StartTrackLike> = { '1': boat('A', [[-1, -10], [0, -5], [5, -0.5], [6, 2]]) };
    const { sa } = setup(tracks);
    const a = sa.computeStartAnalysis()!;
    const b = sa.computeStartAnalysis()!;
    expect(b).toEqual(a);
    expect(b.boats[0]).not.toBe(a.boats[0]);
    tracks['1'].waypoints = boat('A', [[-1, -10], [0, -5], [9, -0.5], [10, 2]]).waypoints;
    expect(sa.computeStartAnalysis()!.boats[0].secondsToLine).toBe(9.2);
    tracks['1'].sailNum = 'B';
    expect(sa.computeStartAnalysis()!.boats[0].sail).toBe('B');
  });

  it('takes the windward mark from the first top or top2 in track order', () => {
    const tracks: Record<string, StartTrackLike> = {
      '1': boat('A', [[0, -5]]),
      '5': device('Top Mark 2', 'top2', [[0, 100 + 10000 * Math.sin((2 * Math.PI) / 180), 10000 * Math.cos((2 * Math.PI) / 180)]]),
      '9': device('Top Mark', 'top', [[0, 100, 1000]]),
    };
    expect(setup(tracks).sa.computeStartAnalysis()!.bias).toMatchObject({ favouredEnd: 'committee', gainMeters: 7, biasDeg: 2 });
  });
});

// A race served as the telemetry service serves it and loaded as the page loads it. Trackers report once a second,
// 0.6 s before each whole second of the gun, and stamp the racing stage on their first fix after it (0.4 s late).
describe('start-analysis of a loaded race', () => {
  const FIELDS = ['ts', 'sn', 'division', 'sail_number', 'race_stage', 'role', 'latitude', 'longitude', 'heading', 'sog', 'status'];
  function servedRace(): { summary: unknown; courses: unknown; fields: string[]; rows: TelemetryRow[] } {
    const rows: TelemetryRow[] = [];
    const stage = (ts: number) => (ts < G ? 'starting' : 'racing');
    for (let ts = G - 180000; ts <= G + 300000; ts += 10000) {
      rows.push([ts, 1001, 'J/70', 'Pin', '', 'mark', at(0).lat, at(0).lon, 0, 0, null]);
      rows.push([ts, 1002, 'J/70', 'RC', '', 'committee', at(200).lat, at(200).lon, 0, 0, null]);
    }
    // North at 5 m/s through the middle of the line: 201 crosses 0.1 s after the gun, 202 0.3 s before it (between
    // its fixes 0.6 s before and 0.4 s after); 203 crosses 7.6 s after it, with no fix within 6 s of the gun.
    for (const [sn, crossS] of [[201, 0.1], [202, -0.3], [203, 7.6]]) {
      for (let ts = G - 120600; ts <= G + 300000; ts += 1000) {
        if (sn === 203 && Math.abs(ts - G) < 6000) continue;
        const p = at(90 + sn - 201, 5 * ((ts - G) / 1000 - crossS));
        rows.push([ts, sn, 'J/70', `DEN ${sn}`, stage(ts), 'competitor', p.lat, p.lon, 0, 9.72, 0]);
      }
    }
    rows.sort((a, b) => (a[0] as number) - (b[0] as number));
    const race = { race_number: 1, start_number: 1, begin: G - 300000, start: G, end: G + 300001 };
    const marks = [{ achievement_type: 'start_line', mark_index: 0, sn: 1001 }, { achievement_type: 'start_line', mark_index: 1, sn: 1002 }];
    return {
      summary: { id: 'gun', name: 'Gun Cup', divisions: [{ division: 'J/70', races: [race] }] },
      courses: { courses: [{ division: 'J/70', marks }] },
      fields: FIELDS,
      rows,
    };
  }

  it('takes the summary start as the gun, not the first racing fix after it', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const standin = await startTelemetryStandin({ events: { gun: servedRace() } });
    try {
      const h = servedHarness(standin.url);
      await h.service.loadAndStart('gun');
      expect(h.alerts).toEqual([]);
      expect(h.store.get('raceInfo').gunTs).toBe(G);
      const sa = createStartAnalysis({
        get: (k) => h.store.get(k as StateKey),
        playback: () => h.service as never,
        courseManager: (id) => h.service.deps.getCourseManager(id) as never,
      }).computeStartAnalysis()!;
      const bySail = Object.fromEntries(sa.boats.map((b) => [b.sail, b]));
      expect(bySail['DEN 201']).toMatchObject({ isOver: false, secondsToLine: 0.1, startRank: 1 });
      expect(bySail['DEN 201'].dtlAtGun).toBeCloseTo(0.5, 1);
      expect(bySail['DEN 202']).toMatchObject({ isOver: true, secondsToLine: -0.3, startRank: 3 });
      expect(bySail['DEN 202'].dtlAtGun).toBeCloseTo(-1.5, 1);
      // Kept, behind the line across its gap, with what its fixes cannot tell unknown.
      expect(bySail['DEN 203']).toMatchObject({
        isOver: false, secondsToLine: 7.6, startRank: 2, dtlAtGun: null, sogAtGun: null, metresFromPin: null,
        favouredEnd: null,
      });
    } finally {
      await standin.close();
      vi.restoreAllMocks();
    }
  }, 60000);
});

describe('start-analysis#raceLabel', () => {
  it.each([
    [[], 0, { number: 1, start: null, text: '1' }],
    [[{ race_number: 1 }, { race_number: 2, start_number: 1 }, { race_number: 2, start_number: 2 }, { race_number: 3 }], 2, { number: 2, start: 2, text: '2-2' }],
    [[{ race_number: 4, start_number: 2 }], 0, { number: 4, start: null, text: '4' }],
    [[{ race_number: null }], 0, { number: 1, start: null, text: '1' }],
  ])('races %j at %i', (races, idx, want) => {
    expect(setup({}, { races, activeRaceIndex: idx }).sa.raceLabel()).toEqual(want);
  });
});

describe('AnalysisService', () => {
  it('listens to the fleet and the clock until destroyed', () => {
    const subs: string[] = [];
    const store = { subscribe: (k: 'fleet' | 'raceInfo') => { subs.push(k); return () => subs.splice(subs.indexOf(k), 1); } };
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const s = new AnalysisService(store);
    expect(subs).toEqual(['fleet', 'raceInfo']);
    expect(s.analyzeFleet()).toBeUndefined();
    s.destroy();
    expect(subs).toEqual([]);
    expect(log).toHaveBeenCalledWith('🧹 AnalysisService destroyed');
    log.mockRestore();
  });
});
