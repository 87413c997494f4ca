// make accuracy: every cell of the generator's matrix over several seeds, loaded as the page loads it and measured
// against the truth; prints cells x measures (the worst figure of each, counts as their worst race, "kn steps"
// summed), then the same per course shape, and writes both to build/accuracy.md.
//   ACCURACY_SEEDS=3 (seeds 1..N), ACCURACY_CELLS=LA2/keelboat/1hz,... (a subset), ACCURACY_BOATS=10
//   ACCURACY_PART=k/n runs the k-th of n runs of cells into build/accuracy-parts/k.json; ACCURACY_MERGE=1 prints
//   the table from the parts (make accuracy runs ACCURACY_JOBS parts side by side, then merges them).
//   ACCURACY_ROUNDINGS=3 also prints every rounding whose build time is more than 3 s from the truth, or missing.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, it, vi } from 'vitest';
import { REPO } from '../../tools/telemetry-standin/standin.mjs';
import { loadEngineNode } from '../../web/engine/load-node';
import { combine, formatTable, roundingPairs, runCell, type CellRun } from './scenario-matrix';
import './fleet-course';

type CellRuns = { cell: string; runs: Record<string, number>[] };
const PARTS = join(REPO, 'build/accuracy-parts');

beforeAll(async () => {
  await loadEngineNode();
});

// Truth against build per rounding, s after the gun.
function printRoundings(run: CellRun, overS: number): void {
  const s = (ts: number | null | undefined) => (typeof ts === 'number' && ts > 0 ? ((ts - run.race.gunTs) / 1000).toFixed(1) : '-');
  for (const p of roundingPairs(run).pairs) {
    const off = typeof p.at === 'number' && p.at > 0 ? (p.at - p.truth) / 1000 : NaN;
    if (p.inGap || Math.abs(off) <= overS) continue;
    process.stdout.write(`${run.cell} seed ${run.seed} boat ${p.sn} leg ${p.legIndex} ${p.role}: truth ${s(p.truth)} ` +
      `build ${s(p.at)} (${Number.isNaN(off) ? 'missing' : `${off > 0 ? '+' : ''}${off.toFixed(1)} s`})\n`);
  }
}

async function measureCells(cells: string[], seeds: number, boats: number): Promise<CellRuns[]> {
  const out: CellRuns[] = [];
  const overS = process.env.ACCURACY_ROUNDINGS ? Number(process.env.ACCURACY_ROUNDINGS) : NaN;
  for (const cell of cells) {
    const runs: Record<string, number>[] = [];
    for (let seed = 1; seed <= seeds; seed++) {
      const run = await runCell(cell, seed, boats);
      if (!Number.isNaN(overS)) printRoundings(run, overS);
      runs.push(run.measures);
    }
    out.push({ cell, runs });
    process.stdout.write(`${formatTable([{ cell, measures: combine(runs) }]).split('\n')[2]}\n`);
  }
  return out;
}

function report(all: CellRuns[], seeds: number, boats: number): string {
  const byShape = new Map<string, Record<string, number>[]>();
  for (const { cell, runs } of all) {
    const shape = cell.split('/')[0];
    byShape.set(shape, [...(byShape.get(shape) ?? []), ...runs]);
  }
  const rows = all.map(({ cell, runs }) => ({ cell, measures: combine(runs) }));
  const shapes = [...byShape].map(([cell, runs]) => ({ cell, measures: combine(runs) }));
  return (
    `Accuracy over ${seeds} seed(s), ${boats} boats a race: the worst figure of each measure (counts: the worst ` +
    `race, "kn steps" summed).\n\n${formatTable(rows)}\n\nBy course shape (every class, rate and seed):\n\n` +
    `${formatTable(shapes)}\n`
  );
}

it('prints the accuracy of every cell of the matrix', async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const seeds = Number(process.env.ACCURACY_SEEDS ?? 3);
  const boats = Number(process.env.ACCURACY_BOATS ?? 10);
  let all: CellRuns[];
  if (process.env.ACCURACY_MERGE) {
    all = readdirSync(PARTS)
      .filter((f) => f.endsWith('.json'))
      .sort()
      .flatMap((f) => JSON.parse(readFileSync(join(PARTS, f), 'utf8')) as CellRuns[]);
  } else {
    const gen = process.env.SELVANE_REGATTA_GEN ?? join(REPO, 'build/tools/regatta-gen/regatta-gen');
    let cells = process.env.ACCURACY_CELLS
      ? process.env.ACCURACY_CELLS.split(',')
      : execFileSync(gen, ['--list-cells'], { encoding: 'utf8' }).trim().split('\n');
    // A part is a run of whole shapes (each part then holds every class and rate alike).
    const [k, n] = (process.env.ACCURACY_PART ?? '1/1').split('/').map(Number);
    cells = cells.slice(Math.round(((k - 1) * cells.length) / n), Math.round((k * cells.length) / n));
    all = await measureCells(cells, seeds, boats);
    if (process.env.ACCURACY_PART) {
      mkdirSync(PARTS, { recursive: true });
      writeFileSync(join(PARTS, `${String(k).padStart(2, '0')}.json`), JSON.stringify(all));
      return;
    }
  }
  // Back in the generator's order.
  const gen = process.env.SELVANE_REGATTA_GEN ?? join(REPO, 'build/tools/regatta-gen/regatta-gen');
  const order = execFileSync(gen, ['--list-cells'], { encoding: 'utf8' }).trim().split('\n');
  all.sort((a, b) => order.indexOf(a.cell) - order.indexOf(b.cell));
  const text = report(all, seeds, boats);
  process.stdout.write(`\n${text}`);
  mkdirSync(join(REPO, 'build'), { recursive: true });
  writeFileSync(join(REPO, 'build/accuracy.md'), text);
}, 24 * 3600 * 1000);
