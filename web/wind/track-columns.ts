// A track's fixes as engine columns: the race build's columns of a playback track, made once per fix list.
import type { BoatTrack } from '../core/race-records';
import type { MotionColumns } from '../core/fix-columns';
import { trackColumns } from '../core/track-columns';

/** The track's fix columns, or null when it has no fixes. */
export function fixColumnsOf(track: { waypoints?: ArrayLike<unknown> } | null | undefined): MotionColumns | null {
  if (!track || !Array.isArray(track.waypoints) || !track.waypoints.length) return null;
  return trackColumns(track as BoatTrack);
}
