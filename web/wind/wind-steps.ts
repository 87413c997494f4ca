// The step of a derived wind's series that speaks for a time: the nearest one that has a direction from tacks,
// and only when it is close enough. Shared by the wind card and the wind dial.
import type { WindSample } from './types';

/** A series step counts as near a time only within this many seconds. */
export const NEAR_STEP_SEC = 420;

/** The step with a `twdTacks` nearest to `tSec` (the earlier on a tie), or null when none lies within 420 s. */
export function nearestWindStep(series: readonly WindSample[] | null | undefined, tSec: number): WindSample | null {
  if (!Array.isArray(series) || !Number.isFinite(tSec)) return null;
  let best: WindSample | null = null;
  let bestGap = Infinity;
  for (const step of series) {
    if (typeof step?.twdTacks !== 'number' || !Number.isFinite(step.twdTacks)) continue;
    const gap = Math.abs(step.tSec - tSec);
    if (gap < bestGap) {
      best = step;
      bestGap = gap;
    }
  }
  return best && bestGap <= NEAR_STEP_SEC ? best : null;
}

