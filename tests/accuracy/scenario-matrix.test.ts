// The scenario matrix in the test suite: cells of the generator's matrix loaded as the page loads them (stand-in,
// telemetry client, playback service, race build in WebAssembly, start analysis, derived wind) and measured against
// the generator's truth. Between them the cells sail every course shape's options (offset mark or none, gate or
// single leeward mark, leeward or windward finish, two or three laps, inner and outer trapezoid), every class and
// every rate, each with two boats crossing the line just after the gun; others start as fleets really start (a general
// recall with and without a start in the summary, crossings in the last second before the gun, a tracker silent
// across the gun) or finish slow boats at 10 Hz. make accuracy runs every cell.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadEngineNode } from '../../web/engine/load-node';
import { formatTable, MEASURES, overLimits, runCell, type CellRun } from './scenario-matrix';

beforeAll(async () => {
  await loadEngineNode();
});
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

// Every measure with a limit is held.
const ALL: string[] = [];
// Measures a cell is not yet held to.
const NOT_YET: Record<string, string[]> = {};
const CELLS = process.env.SELVANE_CELLS?.split(',') ?? [
  'L2/keelboat/1hz', 'LA3s/dinghy/5hz', 'W3/foiler/10hz', 'WA2/keelboat/5hz', 'OTI2/dinghy/10hz', 'OTO3/foiler/1hz',
  'L2/keelboat/1hz+recall', 'OTI2/dinghy/5hz+recall+nullstart', 'LA2/keelboat/1hz+pregun', 'W2/dinghy/10hz+pregun',
  'LA2/dinghy/1hz+gungap', 'L2/keelboat/10hz', 'WA2/dinghy/10hz',
  // Three laps, loaded with no course chosen: with and without the offset, to either finish.
  'L3/keelboat/1hz', 'LA3/dinghy/1hz', 'WA3/foiler/1hz', 'W3s/dinghy/1hz',
  // Boats that look rounded before they are (passing close below the top mark short of its line, a foiler tacking
  // on its wide circle below it), a boat that retires past the leeward mark and sails back past it, and an outer-loop
  // trapezoid loaded with no course chosen; each on the seed that showed it ("cell@seed").
  'L3/dinghy/10hz@2', 'WA3s/keelboat/10hz@2', 'W3s/foiler/5hz@1', 'WA3s/dinghy/10hz@1', 'OTO2/dinghy/10hz@1',
];

describe('scenario matrix', () => {
  it.each(CELLS)('%s comes out as it was sailed', async (entry) => {
    const [cell, seed = '1'] = entry.split('@');
    const run = await runCell(cell, Number(seed));
    const held = MEASURES.map((m) => m.key).filter((k) => !(NOT_YET[entry] ?? ALL).includes(k));
    expect(overLimits(run, held), formatTable([run])).toEqual([]);
  }, 120000);
});

describe('the wind columns', () => {
  // The wind veers from 0 to 20 degrees and rises from 8 to 12 kn over the step's ten minutes, and the fleet tacks
  // only in its first half (the end of a beat): the step is held to the wind at its tacks, 5 degrees and 9 kn, not
  // to the window's 10 degrees and 10 kn.
  const gunTs = 1_700_000_000_000;
  const wind = Array.from({ length: 61 }, (_, i) => ({ ts: gunTs - 300_000 + i * 10_000, directionDeg: i / 3, speedKn: 8 + i / 15 }));
  const tacks = [-250, -200, -150, -100, -50].map((s) => ({ ts: gunTs + s * 1000 }));
  const run = {
    race: { gunTs, wind },
    wind: { series: [{ tSec: 0, twdTacks: 5, twsKn: 9, twsTrusted: true }], manoeuvres: { tacks, gybes: [] } },
  } as unknown as CellRun;
  const of = (key: string) => MEASURES.find((m) => m.key === key)!.of(run);

  it('hold a step to the wind at the manoeuvres it speaks for', () => {
    expect(of('windDeg')).toBeCloseTo(0, 6);
    expect(of('windKn')).toBeCloseTo(0, 6);
    expect(of('windTrusted')).toBe(1);
  });
});
