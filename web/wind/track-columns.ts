// A track's fixes as engine columns: the race build's columns of a playback track, made once per fix list.
import type { FixColumns } from '../engine/wind';
import type { BoatTrack } from '../core/race-records';
import { trackColumns } from '../core/track-columns';

/** The track's fix columns, or null when it has no fixes. */
export function fixColumnsOf(track: { waypoints?: ArrayLike<unknown> } | null | undefined): FixColumns | null {
  if (!track || !Array.isArray(track.waypoints) || !track.waypoints.length) return null;
  return trackColumns(track as BoatTrack);
}
