// The derived wind's time step nearest the playhead, as the race-day displays read it.
import type { DerivedWind, WindSample } from '../wind/types';

/** A wind step further than this from the playhead says nothing about it (s). */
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
  /** Seconds between the step and the playhead. */
  awaySec: number;
}

/** The step with a `twdTacks` whose `tSec` is nearest (the first of equally near ones); null when none has one. */
export function nearestTwdStep(dw: DerivedWind | null | undefined, gunTs: number, playhead: number): NearestStep | null {
  const t = (playhead - gunTs) / 1000;
  let best: NearestStep | null = null;
  for (const s of dw?.series ?? []) {
    if (typeof s?.twdTacks !== 'number' || Number.isNaN(s.twdTacks)) continue;
    const away = Math.abs(s.tSec - t);
    if (!best || away < best.awaySec) best = { step: s, awaySec: away };
  }
  return best;
}

