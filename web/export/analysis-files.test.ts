// The analysis file and the start-window file: sampling (finish cut, 1 s before the gun, marks once a minute), the
// course axis and its fallbacks, window coverage, pinned marks, ranks, the tack counter, golden files of the small
// generated race, and both files loading back.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { harness, T0, track, type Harness } from '../playback/test-harness';
import { createTrackTable, type BoatTrack, type Waypoint } from '../core/race-records';
import { setPolarStorage } from '../wind/polar-store';
import { estimateWind } from '../wind/wind-derivation';
import { buildAiFile, buildStartWindowFile, countSettledTacks, NO_GUN_ALERT, PINNED_NOTE } from './analysis-files';
import { NO_RACE_DATA, RaceExporter } from './race-exporter';
import { EXPORT_NOW, loadedSmallEvent } from './testing/small-race';
import { expectGolden } from './testing/golden';

const GUN = T0;
const decoder = new TextDecoder();
const parse = (b: Uint8Array): Record<string, any> => JSON.parse(decoder.decode(b));

// North of the line the course runs up to a top mark 1 km away; 1° of latitude is about 111 km.
const LINE_LAT = 55.8;
const LON = 12.5;
const MID_LON = LON + 0.0024;
const north = (m: number) => LINE_LAT + m / 111320;

function fixes(fromS: number, toS: number, stepS: number, at: (s: number) => Partial<Waypoint> = () => ({})): Waypoint[] {
  const out: Waypoint[] = [];
  for (let s = fromS; s <= toS; s += stepS)
    out.push({ ts: GUN + s * 1000, lat: north(Math.max(0, s)), lon: MID_LON, cog: 0, sog: 5, state: 'racing', status: null, leg: s < 0 ? 0 : 1, ...at(s) } as Waypoint);
  return out;
}


const mark = (sail: string, role: string, lat: number, lon: number, more: Partial<BoatTrack> = {}): BoatTrack =>
  track(sail, fixes(-1800, 3600, 10, () => ({ lat, lon, cog: undefined, sog: undefined, leg: undefined })), { isMark: true, semanticRole: role, ...more });

function race(tracks: Record<string, BoatTrack>, gun: number | null = GUN): Harness {
  const h = harness();
  const table = createTrackTable();
  Object.assign(table, tracks);
  h.service.boatTracks = table;
  h.store.set('eventId', 'ev');
  h.store.set('division', 'Open');
  h.store.set('raceInfo', { gunTs: gun, currentTs: GUN });
  return h;
}

const ctx = (h: Harness) => ({ store: h.store, service: h.service, now: EXPORT_NOW, computeStartAnalysis: () => null });
const spacing = (wps: { ts: number }[]) => wps.slice(1).map((w, i) => (w.ts - wps[i].ts) / 1000);

beforeAll(async () => {
  await loadEngineNode();
  setPolarStorage({ getItem: () => null, setItem: () => {}, removeItem: () => {} });
});
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('countSettledTacks', () => {
  it('counts changes of side between settled runs about the axis', () => {
    const leg = (fromS: number, toS: number, cog: number) => fixes(fromS, toS, 1, () => ({ cog }));
    const pSp = [...leg(0, 30, 315), ...leg(31, 50, 45), ...leg(51, 81, 315)];
    expect(countSettledTacks(pSp, 0)).toMatchObject({ tacks: 0, runs: [{ side: 'P', n: 31 }, { side: 'P', n: 31 }] });
    const settled = [...leg(0, 30, 315), ...leg(31, 61, 45), ...leg(62, 92, 315)];
    expect(countSettledTacks(settled, 0)!.tacks).toBe(2);
    expect(countSettledTacks(settled, 0)!.method).toBe('settled headings: the boat held one side of the course axis for 25 s ' +
      'before and after the turn. Good to about plus or minus one. Two tacks inside 25 s read as one.');
    expect(countSettledTacks(settled, 0, { settleMs: 40000 })!.tacks).toBe(0);
    expect(countSettledTacks(settled, null)).toBeNull();
    expect(countSettledTacks('fixes', 0)).toBeNull();
  });
});

describe('the analysis file', () => {
  it('cuts boats at their finish, keeps 1 s before the gun and 2 s elsewhere, and marks once a minute', () => {
    const h = race({
      1: track('DEN 1', fixes(-600, 1800, 1), { finishTs: GUN + 1200000 }),
      2: mark('Top Mark', 'top', north(1000), LON),
    });
    const built = buildAiFile(ctx(h));
    const data = JSON.parse(built.file.plainText(built.root));
    expect(Object.keys(data)).toEqual(['meta', 'course', 'raceInfo', 'legs', 'derivedWind', 'startAnalysis', 'boatAnalysis']);
    const boat = data.boatAnalysis[1].waypoints as Waypoint[];
    expect(boat[boat.length - 1].ts).toBe(GUN + 1200000);
    const gaps = spacing(boat);
    const atGun = boat.findIndex((w) => w.ts === GUN);
    const before = boat.findIndex((w) => w.ts === GUN - 120000);
    expect(new Set(gaps.slice(before, atGun))).toEqual(new Set([1]));
    expect(new Set(gaps.slice(0, before))).toEqual(new Set([2]));
    expect(new Set(gaps.slice(atGun))).toEqual(new Set([2]));
    const top = data.boatAnalysis[2].waypoints as Waypoint[];
    expect(top[top.length - 1].ts).toBe(GUN + 3600000);
    expect(new Set(spacing(top))).toEqual(new Set([60]));
    expect(data.meta).toMatchObject({ exportVersion: '2.2-ai', exportedBy: 'Selvane V2', fixesInSource: 1801 + 541, fixesInFile: built.keptFixes });
    expect(built.name).toBe('selvane_AI_ev_open_race1_2026-07-18.json');
    expect(boat[0]).toEqual({ ts: GUN - 600000, lat: 55.8, lon: 12.5024, cog: 0, sog: 5, state: 'racing', leg: 0 });
  });

  it('writes null for a start analysis that fails, and the block when it has boats', () => {
    const h = race({ 1: track('DEN 1', fixes(-60, 60, 1)) });
    const failing = buildAiFile({ ...ctx(h), computeStartAnalysis: () => { throw new Error('no line'); } });
    expect(failing.root.startAnalysis).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('Start analysis unavailable for this race:', 'no line');
    const line = { rc: { lat: LINE_LAT, lon: LON }, pin: { lat: LINE_LAT, lon: LON + 0.003 } };
    const sa = { gunTs: GUN, line, bias: { favoured: 'pin' } as never, boats: [{ sail: 'DEN 1' } as never] };
    const ok = buildAiFile({ ...ctx(h), computeStartAnalysis: () => sa });
    expect(ok.root.startAnalysis).toEqual({ gunTs: GUN, line, bias: { favoured: 'pin' }, ranking: 'first to cross after the gun; boats over early rank behind clean starters', boats: [{ sail: 'DEN 1' }] });
  });
});

describe('the start-window file', () => {
  // The line at the gun: committee boat and pin 300 m apart, the top mark 1 km up the course.
  const line = {
    rc: mark('RC', 'rc', LINE_LAT, LON, { isMark: false, isRC: true }),
    pin: mark('Pin end', 'pin', LINE_LAT, LON + 0.0048),
  };
  const boats = () => ({
    11: track('A', fixes(-300, 900, 1, (s) => ({ lat: north(Math.max(0, s) * 1.2) }))),
    12: track('B', fixes(60, 900, 1)),
    13: track('C', fixes(-300, 900, 1, (s) => ({ lat: north(Math.max(0, s) * 0.8) }))),
  });
  const window = (h: Harness) => JSON.parse(buildStartWindowFile(ctx(h))!.file.plainText(buildStartWindowFile(ctx(h))!.root));

  it('measures progress along the axis to the top mark, ranks competitors and counts window coverage', () => {
    const h = race({ ...line, 3: mark('Top Mark', 'top', north(1000), MID_LON), ...boats() });
    const built = buildStartWindowFile(ctx(h))!;
    const data = JSON.parse(built.file.plainText(built.root));
    expect(data.meta.courseAxis).toMatchObject({ source: 'top mark (sn 3)', topMark: { sn: '3' } });
    expect(Math.abs(data.meta.courseAxis.topMark.distanceFromStartLineM - 1000)).toBeLessThanOrEqual(2);
    expect(data.meta.courseAxis.bearingDeg).toBe(0);
    expect(data.meta.clipWindow).toMatchObject({ from: GUN - 120000, to: GUN + 600000, fromRelGunSec: -120, toRelGunSec: 600 });
    const a = data.boatAnalysis[11];
    expect(Object.keys(a.window)).toEqual(['coveragePct', 'longestGapSec', 'distM', 'dmgAt5minM', 'dmgAt10minM', 'distToTopAt5minM',
      'distToTopAt10minM', 'series30s', 'vmgUpKn', 'tacks', 'tacksMethod', 'avgSogKn', 'maxSogKn', 'rankAt5min', 'rankAt10min']);
    expect(a.window).toMatchObject({ coveragePct: 100, longestGapSec: 1, dmgAt5minM: 360, dmgAt10minM: 720,  rankAt5min: 1, tacks: 0, avgSogKn: 5 });
    expect(a.window.vmgUpKn).toBeCloseTo(1.2 * 1.94384, 2);
    expect('finishRank' in a || 'totalDistMeters' in a).toBe(false);
    // B's fixes start at gun + 60 s: the first 180 s of the window are uncovered.
    expect(data.boatAnalysis[12].window).toMatchObject({ coveragePct: 75, rankAt5min: 2, rankAt10min: 2 });
    expect(data.boatAnalysis[13].window).toMatchObject({ rankAt5min: 3, rankAt10min: 3 });
    expect(a.window.series30s).toHaveLength(25);
    expect(a.window.series30s[4]).toMatchObject({ t: 0, lat: 55.8, lon: 12.5024, sog: 5, cog: 0, dmgM: 0, rank: 1 });
    // B has no point before gun + 60 s, and none staler than 30 s.
    expect(data.boatAnalysis[12].window.series30s[0].t).toBe(60);
    expect(data.boatAnalysis[11].waypoints).toHaveLength(721);
    expect(new Set(spacing(data.boatAnalysis[3].waypoints))).toEqual(new Set([60]));
    expect(built.boats).toBe(3);
    expect(data.raceInfo.gunTs).toBe(GUN);
  });

  it('falls back to the fleet when the top mark lies at 0, 0, and needs three boats for it', () => {
    const zero = race({ ...line, 3: mark('Top Mark', 'top', 0, 0), ...boats() });
    expect(window(zero).meta.courseAxis).toMatchObject({ source: 'fleet net displacement over the window (no top mark assigned)', topMark: null, bearingDeg: 0 });
    const two = boats();
    delete (two as Record<string, unknown>)[13];
    const data = window(race({ ...line, ...two }));
    expect(data.meta.courseAxis).toBeNull();
    expect(data.boatAnalysis[11].window).toMatchObject({ dmgAt5minM: null, dmgAt10minM: null, tacks: null });
    expect('rankAt5min' in data.boatAnalysis[11].window || 'vmgUpKn' in data.boatAnalysis[11].window).toBe(false);
    expect(data.boatAnalysis[11].window.series30s.some((p: Record<string, unknown>) => 'dmgM' in p || 'rank' in p)).toBe(false);
  });

  it('has no axis without a pin at the gun, and adds the axis to a present bias', () => {
    const h = race({ rc: line.rc, ...boats() });
    const sa = { gunTs: GUN, line: null as never, bias: { favoured: 'pin' } as never, boats: [{ sail: 'A' } as never] };
    const built = buildStartWindowFile({ ...ctx(h), computeStartAnalysis: () => sa })!;
    expect(built.root.startAnalysis).toMatchObject({ bias: { favoured: 'pin', fleetMeasuredAxisDeg: null } });
    const withAxis = buildStartWindowFile({ ...ctx(race({ ...line, ...boats() })), computeStartAnalysis: () => sa })!;
    expect((withAxis.root.startAnalysis as { bias: Record<string, unknown> }).bias.fleetMeasuredAxisDeg).toBe(0);
  });

  it('pins a mark without window fixes at its position at the gun, and leaves out a boat without them', () => {
    const h = race({
      ...line,
      4: track('Offset Mark', fixes(-3600, -3000, 60, () => ({ lat: north(900), lon: LON })), { isMark: true, semanticRole: 'offset' }),
      5: track('Lost', fixes(-3600, -3000, 1)),
      6: track('Ghost', [], { isMark: true, semanticRole: 'mark' }),
      ...boats(),
    });
    const data = window(h);
    expect(data.boatAnalysis[4]).toMatchObject({ positionSource: 'pinned', window: { coveragePct: null, longestGapSec: null, note: PINNED_NOTE },
      waypoints: [{ ts: GUN, lat: north(900), lon: LON }] });
    expect(Object.keys(data.boatAnalysis[4]).slice(-3)).toEqual(['positionSource', 'window', 'waypoints']);
    expect(data.boatAnalysis[5]).toBeUndefined();
    expect(data.boatAnalysis[6]).toBeUndefined();
  });

  it('is not cut without a gun', async () => {
    const h = race({ 11: boats()[11] }, null);
    const alerts: string[] = [];
    const ex = new RaceExporter({ store: h.store, host: { inHost: () => false } as never, downloads: { download() {} },
      alert: (m) => void alerts.push(m), sleep: async () => {}, now: () => EXPORT_NOW });
    expect(await ex.exportStartWindow(h.service)).toBeUndefined();
    expect(await ex.exportStartWindow(harness().service)).toBeUndefined();
    expect(alerts).toEqual([NO_GUN_ALERT, NO_RACE_DATA]);
  });
});

describe('RaceExporter#exportForAI and #exportStartWindow on the small generated race', () => {
  it('write the golden files, the bytes JSON.stringify gives, and both load back', async () => {
    const small = await loadedSmallEvent();
    small.store.set('derivedWind', estimateWind(small.service.boatTracks, small.store.get('raceInfo').gunTs, { className: 'J/70' }));
    const downloads: { name: string; blob: Blob }[] = [];
    const ex = new RaceExporter({ store: small.store, host: { inHost: () => false } as never,
      downloads: { download: (blob, name) => void downloads.push({ blob, name }) }, alert: () => {}, sleep: async () => {}, now: () => EXPORT_NOW });
    const ai = (await ex.exportForAI(small.service)) as { filename: string; bytes: number; keptFixes: number; rawFixes: number };
    const sw = (await ex.exportStartWindow(small.service)) as { filename: string; bytes: number; boats: number };
    expect(downloads.map((d) => d.name)).toEqual([ai.filename, sw.filename]);
    expect(sw.filename).toBe('selvane_AI_cup_.._.._x_j_70_open_race2_START_2026-07-18.json');
    const files = await Promise.all(downloads.map(async (d) => new Uint8Array(await d.blob.arrayBuffer())));
    expect(files.map((f) => f.length)).toEqual([ai.bytes, sw.bytes]);
    expectGolden('ai-2.2-ai.json', files[0]);
    expectGolden('startwindow-2.3-ai-startwindow.json', files[1]);
    const data = parse(files[0]);
    expect(data.startAnalysis.boats.length).toBeGreaterThan(0);
    // The engine writes the thinned fixes as JSON.stringify writes the same records.
    for (const build of [buildAiFile, buildStartWindowFile]) {
      const again = build({ store: small.store, service: small.service, now: EXPORT_NOW, computeStartAnalysis: () => data.startAnalysis })!;
      expect(decoder.decode(again.file.bytes(again.root))).toBe(again.file.plainText(again.root));
    }
    expect(data.meta.fixesInFile).toBe(ai.keptFixes);
    expect(parse(files[1]).startAnalysis.bias).toHaveProperty('fleetMeasuredAxisDeg');
    expect(sw.boats).toBe(5);

    for (const bytes of files) {
      const back = harness();
      await back.service.loadFromJSON(parse(bytes), null);
      expect(back.alerts).toEqual([]);
      expect(Object.keys(back.service.boatTracks).sort()).toEqual(Object.keys(parse(bytes).boatAnalysis).sort());
      back.service.stop();
    }
  });
});
