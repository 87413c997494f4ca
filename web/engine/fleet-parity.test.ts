// The fleet-derived course engine on two generated races, natively (tools/fleet-course-summary) and in WebAssembly
// from the same tracks, must give the same view: marks, course, legs, finishes, winner, gun and wind.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { promisify } from 'node:util';
import { beforeAll, describe, expect, it } from 'vitest';
import { runFleetCourseEngine, type EngineFacts, type FleetTrackInput } from './fleet-course';
import { loadEngineNode } from './load-node';

const TOOL = resolve(__dirname, '../../build/tools/fleet-course-summary/fleet-course-summary');

interface NativeTrack {
  id: string;
  sail: string | null;
  isMark: boolean;
  ts: (number | null)[];
  lat: (number | null)[];
  lon: (number | null)[];
  sog: (number | null)[];
  cog: (number | null)[];
  stage: number[];
}

beforeAll(async () => {
  await loadEngineNode();
});

async function native(args: string[]): Promise<{ input: { tracks: NativeTrack[]; facts: EngineFacts }; view: unknown }> {
  if (!existsSync(TOOL)) throw new Error(`fleet-course-summary not built at ${TOOL} (run make build first)`);
  const { stdout } = await promisify(execFile)(TOOL, args, { maxBuffer: 1 << 30, encoding: 'utf8' });
  return JSON.parse(stdout);
}

const column = (v: (number | null)[]): Float64Array => Float64Array.from(v, (x) => (x === null ? NaN : x));

// Same figures to 12 significant digits (the two builds' maths libraries may differ in the last bits); NaN as null.
function normal(v: unknown): unknown {
  if (typeof v === 'number') return Number.isFinite(v) ? Number(v.toPrecision(12)) : null;
  if (Array.isArray(v)) return v.map(normal);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, normal(x)]));
  return v;
}

describe('fleet-derived course engine, native and WebAssembly', () => {
  it.each([
    ['windward-leeward', ['--preset', 'S', '--seed', '2', '--shape', 'windward_leeward']],
    ['trapezoid', ['--preset', 'S', '--seed', '3', '--shape', 'trapezoid']],
  ])('gives the same view of a generated %s race', async (_name, args) => {
    const { input, view } = await native(args);
    const tracks: FleetTrackInput[] = input.tracks.map((t) => ({
      id: t.id,
      sail: t.sail,
      isMark: t.isMark,
      isRC: false,
      semanticRole: '',
      deleted: false,
      sailRank: -1,
      ts: column(t.ts),
      lat: column(t.lat),
      lon: column(t.lon),
      sog: column(t.sog),
      cog: column(t.cog),
      stage: Uint8Array.from(t.stage),
    }));
    const { app } = runFleetCourseEngine(tracks, { ...input.facts, ocs: {} });
    // The race is one the engine names, with marks, legs and finishes to compare.
    expect((view as { course: { letter: string | null } }).course.letter).not.toBeNull();
    expect(app.boats.some((b) => b.legs.length > 2)).toBe(true);
    expect(normal(app)).toEqual(normal(view));
  }, 120000);
});
