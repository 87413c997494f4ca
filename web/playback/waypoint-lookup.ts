// Where a device is at a time: a position placed by hand wins, then (for marks and committee boats) the frozen course
// position, then the device's fixes interpolated linearly by time and held at the first and last fix.
import { ownEntry, type BoatTrack, type LatLon, type TrackTable, type Waypoint } from './types';

/** Keyed positions the lookup consults before the fixes (hand placements, frozen course). */
export type PositionMap = Record<string, { lat: number; lon: number } | null | undefined>;

export interface WaypointLookupSources {
  tracks: TrackTable;
  /** Hand placements by device id or sail label. */
  overrides: PositionMap | null | undefined;
  /** Frozen course positions by device id or sail label. */
  frozen: PositionMap | null | undefined;
}

const isFiniteNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function finiteEntry(map: PositionMap | null | undefined, key: string | undefined): LatLon | null {
  if (key === undefined) return null;
  const p = ownEntry(map ?? undefined, key);
  return p && isFiniteNum(p.lat) && isFiniteNum(p.lon) ? p : null;
}

// A coordinate that is not a number comes back as 0.
const asCoord = (v: unknown): number => (typeof v === 'number' && !Number.isNaN(v) ? v : 0);
const at = (w: Waypoint): LatLon => ({ lat: asCoord(w.lat), lon: asCoord(w.lon) });

/**
 * Index i of the pair (i, i + 1) of consecutive fixes with fixes[i].ts <= ts <= fixes[i + 1].ts, by bisection over
 * 0..n-2; -1 when the fixes are not in time order around ts.
 */
export function bracketIndex(fixes: readonly Waypoint[], ts: number): number {
  let low = 0;
  let high = fixes.length - 2;
  while (low <= high) {
    const mid = Math.floor((low + high) / 2);
    if (fixes[mid].ts <= ts && fixes[mid + 1].ts >= ts) return mid;
    if (fixes[mid + 1].ts < ts) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}

/** Position interpolated between the fixes (held at either end); null without fixes. */
export function positionOnFixes(fixes: readonly Waypoint[] | undefined, ts: number): LatLon | null {
  if (!fixes || fixes.length === 0) return null;
  const first = fixes[0];
  const last = fixes[fixes.length - 1];
  if (!Number.isFinite(ts) || ts <= first.ts) return at(first);
  if (ts >= last.ts) return at(last);
  const i = bracketIndex(fixes, ts);
  if (i < 0) return at(first);
  const a = fixes[i];
  const b = fixes[i + 1];
  if (a.ts === b.ts) return at(a);
  const f = (ts - a.ts) / (b.ts - a.ts);
  const lat = a.lat + (b.lat - a.lat) * f;
  const lon = a.lon + (b.lon - a.lon) * f;
  return Number.isFinite(lat) && Number.isFinite(lon) ? { lat, lon } : at(a);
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
  if (!track) return null;
  return positionOnFixes(track.waypoints, ts);
}
