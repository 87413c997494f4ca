// The step of a derived wind's series that speaks for a time: the nearest one that has a direction from tacks,
// and only when it is close enough. Shared by the wind card, the wind dial, the boat pop-ups and the race-day
// displays.
import type { WindSample } from '../core/wind-records';

/** A wind step further than this from a time says nothing about it (s). */
export const WIND_STEP_REACH_SEC = 420;

/** Above this a time is a real epoch time in ms, not an unset 0 or a relative figure. */
export const EPOCH_FLOOR_MS = 1e11;

/** The playhead of the displays: the service's when it is a real time, else the clock's published one. */
export function displayPlayhead(serviceTs: number | null | undefined, raceInfoTs: number | null | undefined): number | null {
  if (typeof serviceTs === 'number' && serviceTs > EPOCH_FLOOR_MS) return serviceTs;
  return typeof raceInfoTs === 'number' && raceInfoTs ? raceInfoTs : null;
}

export interface NearestStep {
  step: WindSample;
  /** Seconds between the step and the time asked for. */
  awaySec: number;
}

/**
 * The step with a finite `twdTacks` nearest to `tSec` (the first of equally near ones), however far, with its
 * distance; null when no step has a direction and a time.
 */
export function nearestTwdStep(series: readonly WindSample[] | null | undefined, tSec: number): NearestStep | null {
  let best: NearestStep | null = null;
  for (const step of Array.isArray(series) ? series : []) {
    if (typeof step?.twdTacks !== 'number' || !Number.isFinite(step.twdTacks)) continue;
    const awaySec = Math.abs(step.tSec - tSec);
    // A step without a time, or a time that cannot be compared, is no candidate.
    if (Number.isNaN(awaySec)) continue;
    if (!best || awaySec < best.awaySec) best = { step, awaySec };
  }
  return best;
}

/** The step with a finite `twdTacks` nearest to `tSec` (the earlier on a tie), or null when none lies within reach. */
export function nearestWindStep(series: readonly WindSample[] | null | undefined, tSec: number): WindSample | null {
  if (!Number.isFinite(tSec)) return null;
  const near = nearestTwdStep(series, tSec);
  return near && near.awaySec <= WIND_STEP_REACH_SEC ? near.step : null;
}
