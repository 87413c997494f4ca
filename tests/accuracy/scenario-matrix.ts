// The scenario matrix: a generated race (tools/regatta-gen, one cell of its matrix) served by the telemetry stand-in,
// loaded the way the page loads it (telemetry client, playback service, race build in the WebAssembly engine, start
// analysis, derived wind with the polar the boats sail), and every result measured against the generator's truth.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { generateEvent, startTelemetryStandin, type Standin } from '../../tools/telemetry-standin/standin.mjs';
import type { StateKey } from '../../web/core/state-keys';
import { polarClassOf } from '../../web/panels/wind-card';
import { createStartAnalysis, type StartCourseManager } from '../../web/start/start-analysis';
import { getPolar, savePolar, setPolarStorage } from '../../web/wind/polar-store';
import { angleDiff, circMean, ESTIMATE_DEFAULTS, estimateWind } from '../../web/wind/wind-derivation';
import { servedHarness } from '../../web/playback/test-harness';
import type { BoatTrack } from '../../web/core/race-records';

export interface TruthBoat {
  sn: number;
  sail: string;
  overEarly: boolean;
  returned: boolean;
  finishTs: number | null;
  finishInGap: boolean;
  gunDistanceM: number;
  gunSide: string;
  /** Its crossing of the start line nearest the gun as its fixes show it (see the generator's header). */
  lineCrossTs?: number | null;
  /** Seconds from the gun to its nearest fix. */
  nearestFixS?: number;
  coveragePct: number;
  retired: boolean;
  /** A gate's is the crossing of its line, any other mark's the boat's last coming square to it on the leg's course. */
  roundings: { ts: number; role: string; legIndex: number; inGap?: boolean }[];
}
export interface TruthRace {
  gunTs: number;
  stageGunTs: number | null;
  end: number;
  shape: string;
  boatClass: string;
  courseTokens: string[];
  boats: TruthBoat[];
  wind: { ts: number; directionDeg: number; speedKn: number }[];
}
export interface Truth {
  hz: number;
  polar: { tws: number; upTwa: number; upSpeed: number; downTwa: number; downSpeed: number }[];
  races: TruthRace[];
}

type StartResult = ReturnType<ReturnType<typeof createStartAnalysis>['computeStartAnalysis']>;
type WindResult = ReturnType<typeof estimateWind>;

/** One cell measured, with what was built, for a measure that wants to look further. */
export interface CellRun {
  cell: string;
  seed: number;
  /** The fix interval (s): finishes are due within one. */
  intervalS: number;
  race: TruthRace;
  /** The build's gun (ms): the derived wind's steps count from it. */
  gunTs?: number;
  tracks: Record<string, BoatTrack>;
  start: StartResult;
  wind: WindResult;
  /** Every measure of `MEASURES` by key; NaN where the cell has nothing to measure. */
  measures: Record<string, number>;
}

/**
 * A column of the accuracy table: a figure of one run, how runs of a cell (seeds) and cells of a shape combine
 * ("max": the worst; "sum": a count), and the most a cell may show (none: reported only). Another engine adds its
 * columns by pushing onto `MEASURES` before the runs.
 */
export interface Measure {
  key: string;
  head: string;
  combine: 'max' | 'sum';
  digits?: number;
  limit?(intervalS: number): number;
  of(run: CellRun): number;
}

const angle = (a: number, b: number): number => Math.abs(angleDiff(a, b));
const max = (a: number, b: number): number => (Number.isNaN(a) ? b : Number.isNaN(b) ? a : Math.max(a, b));
const sum = (a: number, b: number): number => (Number.isNaN(a) ? b : Number.isNaN(b) ? a : a + b);
const worstOf = (xs: number[]): number => xs.reduce(max, NaN);
const count = (xs: boolean[]): number => xs.filter(Boolean).length;

function competitors(run: CellRun): { b: TruthBoat; t: BoatTrack | undefined }[] {
  return run.race.boats.map((b) => {
    const t = run.tracks[String(b.sn)];
    return { b, t: t && !t.isMark && !t.isRC ? t : undefined };
  });
}

const finishOf = (t: BoatTrack | undefined): number | null =>
  t && typeof t.finishTs === 'number' && t.finishTs > 0 && !t.isDNF ? t.finishTs : null;

// A finish inside a gap of the boat's fixes cannot be shown within an interval: it is left out of the finish times
// and places (and counted in "fin gap").
function finishErrors(run: CellRun): number[] {
  return competitors(run)
    .filter(({ b, t }) => b.finishTs && !b.finishInGap && finishOf(t))
    .map(({ b, t }) => Math.abs(finishOf(t)! - b.finishTs!) / 1000);
}

function placesWrong(run: CellRun): number {
  const fin = competitors(run)
    .filter(({ b, t }) => b.finishTs && !b.finishInGap && finishOf(t) && typeof t!.finishRank === 'number')
    .map(({ b, t }) => ({ truth: b.finishTs!, rank: t!.finishRank! }));
  let wrong = 0;
  for (const a of fin)
    for (const b of fin) if (a.truth + run.intervalS * 1000 < b.truth && a.rank > b.rank) wrong++;
  return wrong;
}

/** One truth rounding and the build's time for it. */
export interface RoundingPair {
  sn: number;
  role: string;
  legIndex: number;
  truth: number;
  inGap?: boolean;
  /** The build's time for it; missing where the build has none. */
  at: number | null | undefined;
}

/**
 * Each truth rounding against the build's time for it (a rounding inside a gap of the boat's fixes is counted apart,
 * as such finishes are). In the ladder form the build follows the first top mark, its
 * offset, the leeward gate, the second top mark and its offset (an offset's rounding is the start of the leg after
 * it); a rounding beyond that, or of a mark the ladder has no state for, is not followed. In the walk form every leg
 * ends at a rounding. A boat over early that never returned is not started by the build: it did not race, and its
 * roundings are neither paired nor counted as not followed.
 */
export function roundingPairs(run: CellRun): { pairs: RoundingPair[]; unfollowed: number } {
  const all: RoundingPair[] = [];
  let unfollowed = 0;
  for (const { b, t } of competitors(run)) {
    if (b.overEarly && !b.returned) continue;
    const windows = Object.entries(t?.legWindows ?? {})
      .sort(([a], [c]) => Number(a) - Number(c))
      .map(([, w]) => w);
    const walkForm = windows.some((w) => 'name' in w && typeof w.name === 'string');
    const pairs: RoundingPair[] = [];
    const pair = (r: TruthBoat['roundings'][number], at: number | null | undefined): RoundingPair =>
      ({ sn: b.sn, role: r.role, legIndex: r.legIndex, truth: r.ts, inGap: r.inGap, at });
    if (walkForm) {
      b.roundings.forEach((r, i) => pairs.push(pair(r, windows[i]?.end)));
    } else {
      const hasOffset = b.roundings.some((r) => r.role === 'offset');
      const ladder: { role: string; at: () => number | null | undefined }[] = [
        { role: 'top', at: () => windows[0]?.end },
        ...(hasOffset ? [{ role: 'offset', at: () => windows[1]?.start }] : []),
        { role: 'gate', at: () => windows[1]?.end },
        { role: 'top', at: () => windows[2]?.end },
        ...(hasOffset ? [{ role: 'offset', at: () => windows[3]?.start }] : []),
      ];
      const isGate = (role: string) => role === 'left_gate' || role === 'right_gate' || role === 'leeward';
      let k = 0;
      for (const r of b.roundings) {
        const slot = ladder[k];
        if (!slot || (slot.role === 'gate' ? !isGate(r.role) : slot.role !== r.role)) break;
        pairs.push(pair(r, slot.at()));
        k++;
      }
      unfollowed += b.roundings.length - pairs.length;
    }
    all.push(...pairs);
  }
  return { pairs: all, unfollowed };
}

function roundings(run: CellRun): { errorS: number[]; missed: number; unfollowed: number; inGap: number } {
  const { pairs, unfollowed } = roundingPairs(run);
  const out = { errorS: [] as number[], missed: 0, unfollowed, inGap: 0 };
  for (const p of pairs) {
    if (p.inGap) out.inGap++;
    else if (typeof p.at === 'number' && p.at > 0) out.errorS.push(Math.abs(p.at - p.truth) / 1000);
    else out.missed++;
  }
  return out;
}

// The start table's figure is metres behind the line, negative when over.
function startRows(run: CellRun): { b: TruthBoat; s: NonNullable<StartResult>['boats'][number] | undefined }[] {
  return run.race.boats
    .filter((b) => b.gunSide !== 'unknown')
    .map((b) => ({ b, s: run.start?.boats.find((x) => x.sn === String(b.sn)) }))
    .map(({ b, s }) => ({ b, s: s && Number.isFinite(s.dtlAtGun) ? s : undefined }));
}

// The true wind (at the middle of the course) at a time, between the truth's samples.
function trueWindAtTs(race: TruthRace, ts: number): { directionDeg: number; speedKn: number } {
  const w = race.wind;
  const i = w.findIndex((x) => x.ts >= ts);
  if (i <= 0) return w[i < 0 ? w.length - 1 : 0];
  const a = w[i - 1], b = w[i];
  const u = (ts - a.ts) / (b.ts - a.ts);
  return {
    directionDeg: (a.directionDeg + angleDiff(b.directionDeg, a.directionDeg) * u + 360) % 360,
    speedKn: a.speedKn + (b.speedKn - a.speedKn) * u,
  };
}

// A derived step speaks for the manoeuvres of its window, wherever they fall in it (a step at the end of a beat sees
// only the tacks before its time): the truth is the wind at those tacks, averaged as the step averages them. A step
// without tacks (its speed from the upwind runs alone) is held to the wind over its window.
function trueWindAt(run: CellRun, tSec: number): { directionDeg: number; speedKn: number } {
  const ts = (run.gunTs ?? run.race.gunTs) + tSec * 1000;
  const half = ESTIMATE_DEFAULTS.halfWindowSec * 1000;
  const tacks = (run.wind?.manoeuvres?.tacks ?? []).filter((m) => Math.abs(m.ts - ts) <= half);
  const inside = tacks.length
    ? tacks.map((m) => trueWindAtTs(run.race, m.ts))
    : run.race.wind.filter((w) => Math.abs(w.ts - ts) <= half);
  const dir = circMean(inside.map((w) => w.directionDeg)) ?? NaN;
  return { directionDeg: dir, speedKn: inside.reduce((a, w) => a + w.speedKn, 0) / inside.length };
}

type StartBoatResult = NonNullable<StartResult>['boats'][number];

// Each boat the start table should hold (its nearest fix within 30 s of the gun) with its record, and the time of its
// crossing in the table (ms; null without one).
function startCrossings(run: CellRun): { b: TruthBoat; s: StartBoatResult | undefined; at: number | null }[] {
  return run.race.boats
    .filter((b) => typeof b.nearestFixS === 'number' && b.nearestFixS <= 30)
    .map((b) => {
      const s = run.start?.boats.find((x) => x.sn === String(b.sn));
      const at = s && typeof s.secondsToLine === 'number' ? run.start!.gunTs + s.secondsToLine * 1000 : null;
      return { b, s, at };
    });
}

// Slower than this (kn) a boat on the line is luffing there.
const LUFFING_KN = 2;
// The boat's speed at its fix nearest a time (kn); NaN without one.
function speedAt(run: CellRun, b: TruthBoat, ts: number): number {
  const wp = run.tracks[String(b.sn)]?.waypoints ?? [];
  let best: { ts: number; sog?: number | null } | undefined;
  for (const w of wp) if (!best || Math.abs(w.ts - ts) < Math.abs(best.ts - ts)) best = w;
  return typeof best?.sog === 'number' ? best.sog : NaN;
}

/** The columns of the accuracy table, in order. */
export const MEASURES: Measure[] = [
  { key: 'finishS', head: 'finish s', combine: 'max', digits: 2, limit: (i) => i, of: (r) => worstOf(finishErrors(r)) },
  {
    key: 'finishMissed', head: 'fin miss', combine: 'max', limit: () => 0,
    of: (r) => count(competitors(r).map(({ b, t }) => !b.finishInGap && !!b.finishTs !== !!finishOf(t))),
  },
  { key: 'finishInGap', head: 'fin gap', combine: 'max', of: (r) => count(r.race.boats.map((b) => !!b.finishInGap)) },
  { key: 'placesWrong', head: 'places', combine: 'max', limit: () => 0, of: placesWrong },
  {
    key: 'earlyWrong', head: 'early', combine: 'max', limit: () => 0,
    of: (r) => count(competitors(r).map(({ b, t }) => !!t && !!t.isOCS !== b.overEarly)),
  },
  { key: 'roundingS', head: 'round s', combine: 'max', digits: 2, limit: () => 3, of: (r) => worstOf(roundings(r).errorS) },
  { key: 'roundingMissed', head: 'rnd miss', combine: 'max', limit: () => 0, of: (r) => roundings(r).missed },
  { key: 'roundingUnfollowed', head: 'rnd n/f', combine: 'max', limit: () => 0, of: (r) => roundings(r).unfollowed },
  { key: 'roundingInGap', head: 'rnd gap', combine: 'max', of: (r) => roundings(r).inGap },
  // The build's gun: the summary's start, else the first racing row of the last start sequence (up to a fix late).
  {
    key: 'gunS', head: 'gun s', combine: 'max', digits: 2, limit: (i) => i,
    of: (r) => (typeof r.gunTs === 'number' ? Math.abs(r.gunTs - r.race.gunTs) / 1000 : NaN),
  },
  {
    key: 'lineM', head: 'line m', combine: 'max', digits: 2, limit: () => 1,
    of: (r) => worstOf(startRows(r).filter(({ s }) => s).map(({ b, s }) => Math.abs(s!.dtlAtGun! + b.gunDistanceM))),
  },
  {
    key: 'sideWrong', head: 'side', combine: 'max', limit: () => 0,
    of: (r) => count(startRows(r).map(({ b, s }) => !!s && s.isOver !== (b.gunSide === 'course'))),
  },
  { key: 'lineUnknown', head: 'no dtl', combine: 'max', limit: () => 0, of: (r) => count(startRows(r).map(({ s }) => !s)) },
  // The start table's crossing against the one the fixes show (a boat's crossing rounds to 10 ms). A boat luffing on
  // the line crosses it back and forth within its receiver's centimetres: which wiggle is its crossing is not a
  // matter of fix intervals, and it is left out.
  {
    key: 'lineCrossS', head: 'cross s', combine: 'max', digits: 2, limit: (i) => i,
    of: (r) => worstOf(startCrossings(r)
      .filter(({ b, at }) => typeof b.lineCrossTs === 'number' && at !== null && speedAt(r, b, b.lineCrossTs) >= LUFFING_KN)
      .map(({ b, at }) => Math.max(0, Math.abs(at! - b.lineCrossTs!) / 1000 - 0.005))),
  },
  {
    key: 'startMissed', head: 'start miss', combine: 'max', limit: () => 0,
    of: (r) => count(startCrossings(r).map(({ b, s, at }) => !s || (typeof b.lineCrossTs === 'number' && at === null))),
  },
  {
    key: 'windDeg', head: 'wind °', combine: 'max', digits: 1, limit: () => 6,
    of: (r) => worstOf((r.wind?.series ?? []).filter((s) => typeof s.twdTacks === 'number')
      .map((s) => angle(s.twdTacks!, trueWindAt(r, s.tSec).directionDeg))),
  },
  {
    key: 'windKn', head: 'wind kn', combine: 'max', digits: 1, limit: () => 1.5,
    of: (r) => worstOf((r.wind?.series ?? []).filter((s) => s.twsTrusted && typeof s.twsKn === 'number')
      .map((s) => Math.abs(s.twsKn! - trueWindAt(r, s.tSec).speedKn))),
  },
  {
    key: 'gybeDeg', head: 'gybe °', combine: 'max', digits: 1,
    of: (r) => worstOf((r.wind?.series ?? []).filter((s) => typeof s.twdGybes === 'number')
      .map((s) => angle(s.twdGybes!, trueWindAt(r, s.tSec).directionDeg))),
  },
  {
    key: 'windTrusted', head: 'kn steps', combine: 'sum',
    of: (r) => count((r.wind?.series ?? []).map((s) => s.twsTrusted && typeof s.twsKn === 'number')),
  },
  // A finish inside a gap ends the racing time somewhere in that gap, which the fixes cannot show: those boats are
  // left out here as they are from the finish times.
  {
    key: 'coveragePts', head: 'cover pt', combine: 'max', digits: 1, limit: () => 2,
    of: (r) => worstOf(competitors(r)
      .filter(({ b, t }) => !b.retired && !b.finishInGap && typeof t?.coveragePct === 'number')
      .map(({ b, t }) => Math.abs(t!.coveragePct! - b.coveragePct))),
  },
];

/** The polar the generated boats sail, for their class, as a user would type it into the polar editor. */
function polarRows(truth: Truth, boatClass: string): Record<string, number>[] {
  // The generator's class speeds against its polar's: a dinghy 0.8 of it, a foiler 4.3 to 5.2 times by the angle.
  const factor = (twa: number): number =>
    boatClass === 'dinghy' ? 0.8 : boatClass === 'foiler' ? 4.3 + 0.9 * Math.min(1, Math.max(0, (twa - 45) / 100)) : 1;
  return truth.polar.map((p) => ({
    twsKn: p.tws,
    upSpdKn: p.upSpeed * factor(p.upTwa),
    tackAngleDeg: 2 * p.upTwa,
    upTwaWaterDeg: p.upTwa,
    dwnSpdKn: p.downSpeed * factor(p.downTwa),
    gybeAngleDeg: 2 * (180 - p.downTwa),
    dwnTwaDeg: p.downTwa,
  }));
}

let counter = 0;

/** Generates the cell, serves it and loads it as the page does; measures every result against the truth. */
export async function runCell(cell: string, seed: number, boats = 10): Promise<CellRun> {
  const eventId = `matrix-${++counter}`;
  const dir = generateEvent({ seed, eventId, args: ['--cell', cell, '--boats', String(boats)] });
  const truth = JSON.parse(readFileSync(join(dir, 'truth.json'), 'utf8')) as Truth;
  const race = truth.races[0];
  const standin: Standin = await startTelemetryStandin({ events: { [eventId]: { dir } } });
  try {
    const h = servedHarness(standin.url);
    setPolarStorage(h.storage);
    await h.service.loadAndStart(eventId);
    if (h.alerts.length) throw new Error(`${cell}: ${h.alerts.join('; ')}`);
    const tracks = h.service.boatTracks as Record<string, BoatTrack>;
    const service = h.service;
    const gunTs = h.store.get('raceInfo').gunTs;
    const start = createStartAnalysis({
      get: (key) => h.store.get(key as StateKey),
      playback: () => service as never,
      courseManager: (id) => service.deps.getCourseManager(id) as StartCourseManager | undefined,
    }).computeStartAnalysis();
    // The wind card's class: the division's, matched to a polar as the card matches it; the boats' polar saved for it.
    const cls = polarClassOf(String(h.store.get('division') ?? ''), getPolar);
    savePolar(cls, polarRows(truth, race.boatClass));
    const wind = estimateWind(tracks as never, gunTs, { className: cls || null });
    const run: CellRun = { cell, seed, intervalS: 1 / truth.hz, race, gunTs: gunTs ?? undefined, tracks, start, wind, measures: {} };
    for (const m of MEASURES) run.measures[m.key] = m.of(run);
    return run;
  } finally {
    setPolarStorage(null);
    await standin.close();
  }
}

/** Several runs (seeds, or the cells of a shape) as one: each measure combined its own way. */
export function combine(runs: Record<string, number>[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const m of MEASURES) out[m.key] = runs.map((r) => r[m.key] ?? NaN).reduce(m.combine === 'sum' ? sum : max, NaN);
  return out;
}

/** Rows x measures as a text table, "-" where there was nothing to measure. */
export function formatTable(rows: { cell: string; measures: Record<string, number> }[]): string {
  const head = ['cell', ...MEASURES.map((m) => m.head)];
  const body = rows.map((r) => [
    r.cell,
    ...MEASURES.map((m) => {
      const v = r.measures[m.key];
      return v === undefined || Number.isNaN(v) ? '-' : Number.isInteger(v) ? String(v) : v.toFixed(m.digits ?? 2);
    }),
  ]);
  const widths = head.map((h, i) => Math.max(h.length, ...body.map((b) => b[i].length)));
  const line = (cells: string[]) => `| ${cells.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`;
  return [line(head), `|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`, ...body.map(line)].join('\n');
}

/** The measures of a run that exceed their limits, as "key: value > limit". */
export function overLimits(run: CellRun, keys: readonly string[] = MEASURES.map((m) => m.key)): string[] {
  const out: string[] = [];
  for (const m of MEASURES) {
    const v = run.measures[m.key];
    if (!m.limit || !keys.includes(m.key) || Number.isNaN(v)) continue;
    const lim = m.limit(run.intervalS);
    if (v > lim + 1e-9) out.push(`${m.key}: ${v} > ${lim}`);
  }
  return out;
}
