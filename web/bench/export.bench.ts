// Writing an indented race file ("1.1") and loading it back: the engine's chunked writer against JSON.stringify of
// the same records, in the same run. Time and peak memory of an L race (60 boats, 2 h, 5 Hz) and an M race are
// measured in processes of their own (web/bench/export-memory.ts) and printed as a table; the timed benches below
// run in this process on a small race.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { bench, describe } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { RaceExporter } from '../export/race-exporter';
import { EXPORT_NOW, loadedSmallEvent } from '../export/testing/small-race';

const REPO = join(__dirname, '../..');
const VARIANTS = ['engine', 'stringify', 'reload', 'stringify-reload'] as const;

function measure(preset: string, variant: string): Record<string, unknown> {
  try {
    const out = execFileSync(
      process.execPath,
      [join(REPO, 'node_modules/vite-node/vite-node.mjs'), '-c', join(REPO, 'vitest.config.mts'),
        join(REPO, 'web/bench/export-memory.ts'), preset, variant],
      { cwd: REPO, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 1 << 20 },
    );
    return JSON.parse(out.trim().split('\n').pop()!) as Record<string, unknown>;
  } catch (err) {
    const e = err as { stderr?: string; message: string };
    const why = (e.stderr ?? e.message).split('\n').find((l) => /Error|heap|memory/i.test(l)) ?? e.message;
    return { preset, variant, error: why.trim().slice(0, 120) };
  }
}

const rows = [];
for (const preset of ['M', 'L']) for (const v of VARIANTS) rows.push(measure(preset, v));
// The analysis and start-window files of the L regatta (compact, thinned or clipped).
for (const v of ['ai', 'startwindow']) rows.push(measure('L', v));
console.log('\nRace files: write (and re-load) time and peak memory above the loaded race; a read beside its write ' +
  '(goal: within 2 x the write time) and its own peak beside the file (goal: within 1.5 x the file size)');
const ratio = (a: unknown, b: unknown) => (typeof a === 'number' && typeof b === 'number' && b > 0 ? `${(a / b).toFixed(2)} x` : '');
console.table(rows.map((r) => ({ preset: r.preset, variant: r.variant, 'file MB': r.mb, 'write ms': r.writeMs,
  'read ms': r.readMs ?? '', 'peak MB': r.peakAboveRaceMb, 'read peak MB': r.readPeakMb ?? '',
  'read / write': ratio(r.readMs, r.writeMs), 'read peak / file': ratio(r.readPeakMb, r.mb), error: r.error ?? '' })));

// In process, the small generated race of the golden files (five boats, two races, one fix in 15 s).
await loadEngineNode();
const race = await loadedSmallEvent();
const exporter = new RaceExporter({ store: race.store, host: { inHost: () => false } as never, downloads: { download() {} },
  alert() {}, sleep: async () => {}, now: () => EXPORT_NOW });

describe('race file of the small generated race', () => {
  bench('engine: JsonFile#bytes', () => {
    exporter.raceFileBytes(race.service, EXPORT_NOW);
  });
  bench('JSON.stringify + TextEncoder', () => {
    const { file, root } = exporter.raceFile(race.service, EXPORT_NOW);
    new TextEncoder().encode(file.plainText(root));
  });
});
