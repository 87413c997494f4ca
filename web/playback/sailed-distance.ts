// Metres a boat had sailed from the gun to a moment, summed along its fixes as the race build sums its whole race:
// every step whose later fix lies inside the window counts. A running sum per track makes each look-up two
// bisections, so a view can ask on every draw.
import { distanceMeters } from '../core/geo';
import type { BoatTrack } from '../core/race-records';
import { trackColumns, type TrackColumns } from '../core/track-columns';

const sums = new WeakMap<TrackColumns, Float64Array>();

/** sum[i]: metres of the steps 1..i (sum[0] = 0). */
function runningSum(cols: TrackColumns): Float64Array {
  let sum = sums.get(cols);
  if (sum && sum.length === cols.n) return sum;
  sum = new Float64Array(cols.n);
  for (let i = 1; i < cols.n; i++) sum[i] = sum[i - 1] + distanceMeters(cols.lat[i - 1], cols.lon[i - 1], cols.lat[i], cols.lon[i]);
  sums.set(cols, sum);
  return sum;
}

/** First index i in 1..n with ts[i] >= t, or with ts[i] > t when `after` (n when none). */
function firstFrom(ts: Float64Array, n: number, t: number, after: boolean): number {
  let lo = 1;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (after ? ts[mid] > t : ts[mid] >= t) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** Metres of the steps that end from the gun to `at`, both included. */
export function sailedMetresAt(cols: TrackColumns, gun: number, at: number): number {
  if (cols.n < 2 || !(at >= gun)) return 0;
  const sum = runningSum(cols);
  const from = firstFrom(cols.ts, cols.n, gun, false);
  const to = firstFrom(cols.ts, cols.n, at, true) - 1;
  return to >= from ? sum[to] - sum[from - 1] : 0;
}

/** For a view at a moment: a fleet entry's metres sailed by then from its built track, or null without track or gun. */
export function sailedByEntry(
  tracks: Record<string, BoatTrack> | null | undefined,
  gun: number | null | undefined,
  at: number,
): (entry: { sn: string }) => number | null {
  return (entry) => {
    const track = tracks?.[entry.sn];
    return track && typeof gun === 'number' && Number.isFinite(gun) ? sailedMetresAt(trackColumns(track), gun, at) : null;
  };
}
