// The field's largest fleet as the benchmarks serve it: 100 boats at 10 Hz for an hour (about 3.6 M rows, some
// 400 MB of telemetry JSON in 36 pages), generated once into build/standin-events and served by the telemetry
// stand-in. The Chromium and the host benchmarks play the same race.
import { startTelemetryStandin, type Standin } from '../../tools/telemetry-standin/standin.mjs';

/** The page's built-in telemetry address; each benchmark routes it to the stand-in's own port. */
export const PAGE_TELEMETRY = 'http://127.0.0.1:8787';
export const EVENT = 'fleet-100';
export const DIVISION = 'J/70 Open';
/** Minutes of racing: SELVANE_BENCH_MINUTES (30 and up) makes a shorter race for a quicker look. */
export const MINUTES = String(Math.max(30, Number(process.env.SELVANE_BENCH_MINUTES) || 60));
const GEN_ARGS = ['--boats', '100', '--hz', '10', '--duration', MINUTES, '--races', '1', '--divisions', '1'];
/** The link a user pastes to load the race. */
export const LINK = `${PAGE_TELEMETRY}/watch/${EVENT}/${encodeURIComponent(DIVISION)}`;
export const FRAME_BUDGET_MS = 33;
/** Playing time measured, and the floor's repainting time (ms). */
export const PLAY_MS = 15000;
export const REPAINT_MS = 5000;

/**
 * The stand-in serving the event (generated on first use, its rows read in), and the race's time window from 3 min
 * before the gun.
 */
export async function startLargeFleet(): Promise<{ standin: Standin; race: { begin: number; end: number } }> {
  const standin = await startTelemetryStandin({ events: { [EVENT]: { generate: { seed: 1, eventId: EVENT, args: GEN_ARGS } } } });
  const summary = (await (await fetch(`${standin.url}/telemetry/racing-summary/${EVENT}`)).json()) as
    { divisions: { races: { begin: number; end: number; start: number }[] }[] };
  const r = summary.divisions[0].races[0];
  // The stand-in reads the event's rows on the first page asked for (seconds for 400 MB, more from a cold disk):
  // asked once here, so that no measured run, the floor's first page above all, carries that read.
  const q = new URLSearchParams({ after: String(r.start), before: String(r.end), division: DIVISION, limit: '1' });
  await (await fetch(`${standin.url}/telemetry/event/${encodeURIComponent(EVENT)}?${q}`)).arrayBuffer();
  return { standin, race: { begin: r.start - 180000, end: r.end } };
}
