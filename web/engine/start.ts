// Typed wrappers of engine/start: every competitor's start facts over the resident tracks, and the line bias.
import type { LatLon } from '../core/geo';
import { getModule } from './engine';

export interface StartModule {
  startAnalyse(tracks: Int32Array, flags: Uint8Array, ocsClearTs: Float64Array, gunTs: number,
    rcLat: number, rcLon: number, pinLat: number, pinLon: number): Float64Array;
  startLineBias(rcLat: number, rcLon: number, pinLat: number, pinLon: number, markLat: number, markLon: number):
    LineBias | null;
}

export interface LineBias {
  lengthMeters: number;
  windAxisDeg: number;
  lineBearingDeg: number;
  biasDeg: number;
  favouredEnd: 'committee' | 'pin' | 'square';
  gainMeters: number;
  method: string;
}

/** One boat's facts as the engine computes them, in start-rank order. */
export interface EngineStartFacts {
  track: number;
  secondsToLine: number | null;
  /** Null, as are the speed, course and distances to the ends, without a fix close to the gun. */
  dtlAtGun: number | null;
  isOver: boolean;
  sogAtGun: number | null;
  cogAtGun: number | null;
  metresFromPin: number | null;
  metresFromRc: number | null;
  pinFavoured: boolean;
  ocsClearedAfterSec: number | null;
  startClass: number;
  startRank: number;
}

export const START_TRACK_MARK = 1;
export const START_TRACK_RC = 2;
export const START_TRACK_OCS = 4;

const WIDTH = 12;
const orNull = (v: number): number | null => (Number.isNaN(v) ? null : v);

export function analyseStart(tracks: Int32Array, flags: Uint8Array, ocsClearTs: Float64Array, gunTs: number,
  line: { rc: LatLon; pin: LatLon }): EngineStartFacts[] {
  const out = getModule<StartModule>().startAnalyse(tracks, flags, ocsClearTs, gunTs,
    Number(line.rc.lat), Number(line.rc.lon), Number(line.pin.lat), Number(line.pin.lon));
  const facts: EngineStartFacts[] = [];
  for (let i = 0; i + WIDTH <= out.length; i += WIDTH) {
    facts.push({
      track: out[i], secondsToLine: orNull(out[i + 1]), dtlAtGun: orNull(out[i + 2]), isOver: out[i + 3] === 1,
      sogAtGun: orNull(out[i + 4]), cogAtGun: orNull(out[i + 5]), metresFromPin: orNull(out[i + 6]),
      metresFromRc: orNull(out[i + 7]),
      pinFavoured: out[i + 8] === 1, ocsClearedAfterSec: orNull(out[i + 9]), startClass: out[i + 10], startRank: out[i + 11],
    });
  }
  return facts;
}

export function lineBias(line: { rc: LatLon; pin: LatLon }, mark: LatLon | null): LineBias | null {
  return getModule<StartModule>().startLineBias(Number(line.rc.lat), Number(line.rc.lon), Number(line.pin.lat),
    Number(line.pin.lon), mark ? Number(mark.lat) : NaN, mark ? Number(mark.lon) : NaN);
}
