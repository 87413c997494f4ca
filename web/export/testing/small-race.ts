// A small generated regatta built through the real race build, for the export tests: five boats, two 30-minute races
// of the regatta generator (seeded), every device thinned to one fix in 15 s so the golden files stay small. The
// event id holds "/" and "..", as a hostile id would.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { generateEvent } from '../../../tools/telemetry-standin/standin.mjs';
import type { RacingSummary, TelemetryPage } from '../../core/telemetry-records';
import { loadRace } from '../../playback/race-build';
import type { PlaybackTelemetry } from '../../playback/stream-service';
import { harness, type Harness } from '../../playback/test-harness';
import type { TelemetryRow } from '../../core/race-records';

export const SMALL_EVENT_ID = 'cup/../../x';
/** The export time of the golden files. */
export const EXPORT_NOW = new Date(Date.UTC(2026, 6, 18, 10, 15, 30, 123));

export interface SmallEvent {
  summary: RacingSummary;
  courses: unknown;
  fields: string[];
  rows: TelemetryRow[];
}

let cached: SmallEvent | null = null;

export function smallEvent(): SmallEvent {
  if (cached) return cached;
  const dir = generateEvent({ preset: 'S', seed: 3, eventId: SMALL_EVENT_ID, args: ['--boats', '5', '--duration', '30', '--races', '2'] });
  const read = (n: string): unknown => JSON.parse(readFileSync(join(dir, n), 'utf8'));
  const fields = read('fields.json') as string[];
  const at = fields.indexOf('ts');
  const rows = readFileSync(join(dir, 'rows.ndjson'), 'utf8')
    .split('\n')
    .filter((l) => l.length > 0)
    .map((l) => JSON.parse(l) as TelemetryRow)
    .filter((r) => Math.floor((r[at] as number) / 1000) % 15 === 0);
  cached = { summary: read('summary.json') as RacingSummary, courses: read('courses.json'), fields, rows };
  return cached;
}

export function smallTelemetry(ev: SmallEvent): PlaybackTelemetry {
  const at = ev.fields.indexOf('ts');
  return {
    getRacingSummary: async () => ev.summary,
    getCourses: async () => ev.courses as never,
    async getTelemetry(_e, after, before, _d, limit = 100000): Promise<TelemetryPage> {
      const page = ev.rows.filter((r) => (r[at] as number) > after && (before == null || (r[at] as number) <= before));
      return { Fields: ev.fields, Rows: page.slice(0, limit) };
    },
  };
}

/** A service with the small event loaded (its last race on screen), pauses skipped. */
export async function loadedSmallEvent(): Promise<Harness> {
  const ev = smallEvent();
  const h = harness({ telemetry: smallTelemetry(ev), loadRace: (s, i) => loadRace(s as never, i) });
  (h.deps as unknown as { sleep: (ms: number) => Promise<void> }).sleep = async () => {};
  await h.service.loadAndStart(SMALL_EVENT_ID, 'J/70 Open');
  return h;
}
