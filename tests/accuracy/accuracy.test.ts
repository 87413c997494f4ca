// make accuracy: every cell of the generator's matrix over several seeds, loaded as the page loads it and measured
// against the truth; prints cells x measures (the worst figure of each, counts summed), then the same per course
// shape, and writes both to build/accuracy.md.
//   ACCURACY_SEEDS=3 (seeds 1..N), ACCURACY_CELLS=LA2/keelboat/1hz,... (a subset), ACCURACY_BOATS=10
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, it, vi } from 'vitest';
import { REPO } from '../../tools/telemetry-standin/standin.mjs';
import { loadEngineNode } from '../../web/engine/load-node';
import { combine, formatTable, runCell } from '../../web/playback/scenario-matrix';

beforeAll(async () => {
  await loadEngineNode();
});

it('prints the accuracy of every cell of the matrix', async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const gen = process.env.SELVANE_REGATTA_GEN ?? join(REPO, 'build/tools/regatta-gen/regatta-gen');
  const cells = process.env.ACCURACY_CELLS
    ? process.env.ACCURACY_CELLS.split(',')
    : execFileSync(gen, ['--list-cells'], { encoding: 'utf8' }).trim().split('\n');
  const seeds = Number(process.env.ACCURACY_SEEDS ?? 3);
  const boats = Number(process.env.ACCURACY_BOATS ?? 10);
  const rows: { cell: string; measures: Record<string, number> }[] = [];
  const byShape = new Map<string, Record<string, number>[]>();
  for (const cell of cells) {
    const runs: Record<string, number>[] = [];
    for (let seed = 1; seed <= seeds; seed++) runs.push((await runCell(cell, seed, boats)).measures);
    const measures = combine(runs);
    rows.push({ cell, measures });
    const shape = cell.split('/')[0];
    byShape.set(shape, [...(byShape.get(shape) ?? []), ...runs]);
    process.stdout.write(`${formatTable([rows[rows.length - 1]]).split('\n')[2]}\n`);
  }
  const shapes = [...byShape].map(([cell, runs]) => ({ cell, measures: combine(runs) }));
  const text =
    `Accuracy over ${seeds} seed(s), ${boats} boats a race: the worst figure of each measure (counts: the worst ` +
    `race, "kn steps" summed).\n\n${formatTable(rows)}\n\nBy course shape (every class, rate and seed):\n\n` +
    `${formatTable(shapes)}\n`;
  process.stdout.write(`\n${text}`);
  mkdirSync(join(REPO, 'build'), { recursive: true });
  writeFileSync(join(REPO, 'build/accuracy.md'), text);
}, 24 * 3600 * 1000);
