// The race build of one generated race, natively (tools/race-build-summary) and in WebAssembly from the same columns,
// must agree exactly: fix counts, leg states, leg windows, finishes, ranks, milestones and console lines.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { promisify } from 'node:util';
import { beforeAll, describe, expect, it } from 'vitest';
import { buildRequest } from '../playback/test-harness';
import { getModule } from './engine';
import { loadEngineNode } from './load-node';
import { RowStore } from '../core/row-store';
import type { TelemetryRow } from '../core/race-records';
import {
  buildEngine,
  buildRace,
  NUMBER_COLUMNS,
  RaceRowFeed,
  rowsToColumns,
  TEXT_COLUMNS,
  type RaceBuildRequest,
  type RaceBuildResult,
} from './playback';

const TOOL = resolve(__dirname, '../../build/tools/race-build-summary/race-build-summary');

type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
interface NativeInput {
  raceIndex: number;
  eventId: string;
  race: { begin: number | null; start: number | null; end: number | null; raceNumberText: string };
  rowCount: number;
  columns: Record<string, (number | null)[] | { codes: number[]; values: string[] }>;
  schemaMarks: { sn: string; achievementType: string; markIndex: number | null }[];
}

beforeAll(async () => {
  await loadEngineNode();
});

// Run without blocking the worker: the M event takes tens of seconds on a loaded machine, and a worker that does not
// answer the test runner for a minute is reported as broken.
async function native(args: string[]): Promise<{ input: NativeInput; summary: Json }> {
  if (!existsSync(TOOL)) throw new Error(`race-build-summary not built at ${TOOL} (run make build first)`);
  const { stdout } = await promisify(execFile)(TOOL, args, { maxBuffer: 1 << 30, encoding: 'utf8' });
  return JSON.parse(stdout);
}

function requestOf(input: NativeInput): RaceBuildRequest {
  const columns: RaceBuildRequest['columns'] = {};
  for (const name of NUMBER_COLUMNS) {
    const c = input.columns[name];
    if (c) columns[name] = Float64Array.from(c as (number | null)[], (v) => (v === null ? NaN : v));
  }
  for (const name of TEXT_COLUMNS) {
    const c = input.columns[name] as { codes: number[]; values: string[] } | undefined;
    if (c) columns[name] = { codes: Int32Array.from(c.codes), values: c.values };
  }
  const { raceIndex, eventId, race, rowCount } = input;
  return buildRequest({ raceIndex, eventId, race, rowCount, columns }, { schemaMarks: input.schemaMarks.length ? input.schemaMarks : null });
}

// null for "no value", as the native summary writes NaN.
const nul = (v: number | null | undefined): number | null => (v === undefined || v === null || Number.isNaN(v) ? null : v);

function legRuns(legs: Float64Array): [number | null, number][] {
  const runs: [number | null, number][] = [];
  for (const leg of legs) {
    const v = nul(leg);
    const last = runs[runs.length - 1];
    if (last && last[0] === v) last[1]++;
    else runs.push([v, 1]);
  }
  return runs;
}

// The same summary the native tool prints.
function summaryOf(r: RaceBuildResult): Json {
  return {
    ok: r.ok,
    gunTs: nul(r.gunTs),
    fleetFinishTs: nul(r.fleetFinishTs),
    stages: r.stages,
    milestones: r.milestones.map((m) => [m.name, m.ts, m.kind ?? '']),
    logs: r.effects.flatMap((e) => (e.kind === 'log' || e.kind === 'warn' ? [[e.kind, e.text]] : [])),
    tracks: r.tracks.map((t) => {
      const o: { [k: string]: Json } = {
        id: t.id,
        sailNum: t.sailNum,
        isMark: t.isMark,
        isRC: t.isRC,
        isOCS: t.isOCS,
        fixCount: t.fixes.ts.length,
        legRuns: legRuns(t.fixes.leg),
      };
      if (t.tracked) o.finishTs = nul(t.finishTs);
      if (t.hasResults) {
        o.legCount = t.legCount!;
        o.legWindows = t.legWindows!.map((w) => [w.leg, nul(w.start), nul(w.end), w.name]);
        o.legDebrief = t.legDebrief!.map((d) => [d.leg, d.name, d.time, d.dist, d.vmg, d.delta]);
      }
      if (t.hasRank) {
        o.isDNF = t.isDNF!;
        o.finishRank = t.finishRank!;
      }
      return o;
    }),
  };
}

describe('race build parity', () => {
  it.each([
    ['S', '1'],
    ['M', '3'],
  ])('preset %s seed %s builds alike natively and in WebAssembly', async (preset, seed) => {
    const { input, summary } = await native(['--preset', preset, '--seed', seed, '--race', '0']);
    const want = summary as { tracks: { finishTs?: number | null }[] };
    // The race has finishers, so finish times and ranks are actually compared.
    expect(want.tracks.some((t) => typeof t.finishTs === 'number')).toBe(true);
    // In the page's engine, and in an engine of the build's own as a load builds.
    expect(summaryOf(buildRace(requestOf(input)))).toEqual(summary);
    expect(summaryOf(buildRace(requestOf(input), await buildEngine()))).toEqual(summary);
  }, 120_000);

  // The rows as the service's pages give them (text cells as texts, NaN as null), in the fields' order.
  function rowsOf(input: NativeInput): { fields: string[]; rows: TelemetryRow[] } {
    const fields = Object.keys(input.columns);
    const rows: TelemetryRow[] = [];
    for (let r = 0; r < input.rowCount; r++) {
      rows.push(fields.map((f) => {
        const c = input.columns[f];
        if (Array.isArray(c)) return c[r];
        return c.codes[r] < 0 ? null : c.values[c.codes[r]];
      }));
    }
    return { fields, rows };
  }

  it('builds a race fed page by page as it builds the same rows taken in at once', async () => {
    const { input } = await native(['--preset', 'S', '--seed', '1', '--race', '0']);
    const { fields, rows } = rowsOf(input);
    const at = (name: string) => fields.indexOf(name);
    // What the pages may hold beyond clean telemetry: a device's rows out of time order (across two pages), a row
    // without a serial, a position off the map, a device first met on a late page, serials as numbers and texts.
    const boat = rows.find((r) => r[at('role')] !== 'mark')![at('sn')];
    const own = rows.map((r, i) => [r, i] as const).filter(([r]) => r[at('sn')] === boat).map(([, i]) => i);
    const [a, b] = [own[Math.floor(own.length * 0.3)], own[Math.floor(own.length * 0.6)]];
    [rows[a], rows[b]] = [rows[b], rows[a]];
    rows[5] = rows[5].map((v, c) => (c === at('sn') ? null : v));
    rows[7] = rows[7].map((v, c) => (c === at('latitude') ? 214.7 : v));
    const late = rows.length - 40;
    rows[late] = rows[late].map((v, c) => (c === at('sn') ? 'late-device' : v));
    for (let r = 0; r < rows.length; r += 3) rows[r] = rows[r].map((v, c) => (c === at('sn') && typeof v === 'string' && /^\d+$/.test(v) ? Number(v) : v));
    const pages = [0, 1, 17, Math.floor(rows.length / 3), Math.floor(rows.length / 2), rows.length - 1, rows.length];
    const store = new RowStore();
    const fedEngine = await buildEngine();
    const feed = new RaceRowFeed(fedEngine, fields);
    for (let p = 0; p + 1 < pages.length; p++) {
      store.append(rows.slice(pages[p], pages[p + 1]));
      feed.add(store.since(store.chunkCount - 1));
    }
    const more = { raceIndex: 0, eventId: input.eventId, race: input.race };
    const schema = { schemaMarks: input.schemaMarks.length ? input.schemaMarks : null };
    const whole = buildRace(buildRequest({ ...more, ...rowsToColumns(fields, store) }, schema), await buildEngine());
    const fed = buildRace({ ...buildRequest({ ...more, rowCount: 0, columns: {} }, schema), ...feed.rowsOfRequest() }, fedEngine);
    feed.close();
    expect(whole.tracks.length).toBeGreaterThan(3);
    expect(whole.effects).toContainEqual(expect.objectContaining({ kind: 'warn', text: expect.stringContaining('1 position outside') }));
    expect(fed).toEqual(whole);
  }, 120_000);

  it("leaves the page's engine as large as it was when the build runs in an engine of its own", async () => {
    const heap = (engine: unknown) => (engine as { HEAPU8: Uint8Array }).HEAPU8.length;
    const { input } = await native(['--preset', 'M', '--seed', '3', '--race', '0']);
    const before = heap(getModule());
    const own = await buildEngine();
    const start = heap(own);
    expect(buildRace(requestOf(input), own).ok).toBe(true);
    // The build's peak went to the engine that is let go.
    expect(heap(own)).toBeGreaterThan(start);
    expect(heap(getModule())).toBe(before);
  }, 120_000);
});
