// Where a device is at a time: a position placed by hand wins, then (for marks and committee boats) the frozen course
// position, then the device's fixes interpolated linearly by time and held at the first and last fix.
import { isPosition, type LatLon } from '../core/geo';
import { ownEntry, type BoatTrack, type TrackTable } from '../core/race-records';
import { trackColumns, type TrackColumns } from '../core/track-columns';

/** Keyed positions the lookup consults before the fixes (hand placements, frozen course). */
export type PositionMap = Record<string, LatLon | null | undefined>;

export interface WaypointLookupSources {
  tracks: TrackTable;
  /** Hand placements by device id or sail label. */
  overrides: PositionMap | null | undefined;
  /** Frozen course positions by device id or sail label. */
  frozen: PositionMap | null | undefined;
}

function finiteEntry(map: PositionMap | null | undefined, key: string | undefined): LatLon | null {
  if (key === undefined) return null;
  const p = ownEntry(map ?? undefined, key);
  return isPosition(p) ? p : null;
}

// A coordinate that is not a number comes back as 0.
const asCoord = (v: number): number => (Number.isNaN(v) ? 0 : v);
const at = (c: TrackColumns, i: number): LatLon => ({ lat: asCoord(c.lat[i]), lon: asCoord(c.lon[i]) });

/**
 * Index i of the pair (i, i + 1) of consecutive fixes with ts[i] <= t <= ts[i + 1], by bisection over 0..n-2; -1
 * when the fixes are not in time order around t.
 */
export function bracketIndex(ts: ArrayLike<number>, t: number): number {
  let low = 0;
  let high = ts.length - 2;
  while (low <= high) {
    const mid = Math.floor((low + high) / 2);
    if (ts[mid] <= t && ts[mid + 1] >= t) return mid;
    if (ts[mid + 1] < t) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}

/** Position interpolated between a track's fixes (held at either end), read from its columns. */
export function positionOnColumns(c: TrackColumns, t: number): LatLon | null {
  const n = c.n;
  if (n === 0) return null;
  if (!Number.isFinite(t) || t <= c.ts[0]) return at(c, 0);
  if (t >= c.ts[n - 1]) return at(c, n - 1);
  const i = bracketIndex(c.ts, t);
  if (i < 0) return at(c, 0);
  const ta = c.ts[i];
  const tb = c.ts[i + 1];
  if (ta === tb) return at(c, i);
  const f = (t - ta) / (tb - ta);
  const lat = c.lat[i] + (c.lat[i + 1] - c.lat[i]) * f;
  const lon = c.lon[i] + (c.lon[i + 1] - c.lon[i]) * f;
  return Number.isFinite(lat) && Number.isFinite(lon) ? { lat, lon } : at(c, i);
}

/**
 * The one position lookup of a device at a time. A hand placement's record is returned itself (callers must not
 * change it); with `ignoreFrozen` a mark's tracker position is used even when its course position is frozen.
 */
export function waypointAtTs(
  src: WaypointLookupSources,
  deviceId: string,
  ts: number,
  ignoreFrozen = false,
): LatLon | null {
  const track: BoatTrack | undefined = ownEntry(src.tracks, deviceId);
  const hand = finiteEntry(src.overrides, deviceId) ?? finiteEntry(src.overrides, track?.sailNum);
  if (hand) return hand;
  if (!ignoreFrozen && track && (track.isMark || track.isRC)) {
    const frozen = finiteEntry(src.frozen, deviceId) ?? finiteEntry(src.frozen, track.sailNum);
    if (frozen) return frozen;
  }
  if (!track || !Array.isArray(track.waypoints)) return null;
  // Read from the columns: a built track's fixes are not held as records.
  return positionOnColumns(trackColumns(track), ts);
}
