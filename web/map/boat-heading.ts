// Boat icon headings: each icon turns calmly towards its boat's course at the drawing rate, and snaps instead of
// swinging after a jump (a seek, another race) or a pause between drawings. Times are the monotonic clock (ms).
import { EARTH_RADIUS_M, angleDiff, bearingDeg, distanceMeters, toRad } from '../core/geo';

/** A move longer than this between two drawings is a jump: the icon snaps (m). */
export const HEADING_JUMP_M = 150;
/** Positions kept for the bearing of slow boats (ms). */
export const HEADING_WINDOW_MS = 1200;
/** From this speed on the icon follows the boat's course (knots). */
export const HEADING_MOVING_KN = 0.5;
/** Below that speed the bearing counts only once the boat has moved this far (m). */
export const HEADING_MIN_MOVE_M = 2;
/** A pause longer than this between drawings snaps the icon (s). */
export const HEADING_SNAP_AFTER_S = 0.5;
/** Time constant of the turn (s). */
export const HEADING_EASE_S = 0.25;

export interface HeadingState {
  posWin: { t: number; lat: number; lon: number }[];
  lastLat: number | null;
  lastLon: number | null;
  targetRot: number | null;
  displayRot: number | null;
  lastRotMs: number | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * Surely less than `metres` apart: the way along the meridian and then along a parallel is never shorter than the
 * great circle, and every boat on every drawing is far nearer than a jump. Runs for the whole fleet on every tick.
 */
const surelyWithin = (lat1: number, lon1: number, lat2: number, lon2: number, metres: number): boolean =>
  EARTH_RADIUS_M * toRad(Math.abs(lat2 - lat1) + Math.abs(lon2 - lon1)) < metres;

function newState(): HeadingState {
  return { posWin: [], lastLat: null, lastLon: null, targetRot: null, displayRot: null, lastRotMs: null };
}

/**
 * The heading to draw for one device (degrees, 0 to 360), updating its state in `states`.
 * `course` is the boat's smoothed course over ground (or its raw course), `sog` its speed in knots.
 */
export function computeBoatHeading(
  states: Map<string, unknown>,
  deviceId: string,
  lat: number,
  lon: number,
  sog: number,
  course: number | null | undefined,
  now: number,
): number {
  let s = states.get(deviceId) as HeadingState | undefined;
  if (!s) {
    s = newState();
    states.set(deviceId, s);
  }

  // A jump: forget the window and show the new course at once.
  if (s.lastLat !== null && s.lastLon !== null && !surelyWithin(s.lastLat, s.lastLon, lat, lon, 0.9 * HEADING_JUMP_M) &&
    distanceMeters(s.lastLat, s.lastLon, lat, lon) > HEADING_JUMP_M) {
    s.posWin = [];
    s.targetRot = course ? course : s.targetRot ?? 0;
    s.displayRot = s.targetRot;
  }

  s.lastLat = lat;
  s.lastLon = lon;
  s.posWin.push({ t: now, lat, lon });
  while (s.posWin.length > 2 && now - s.posWin[0].t > HEADING_WINDOW_MS) s.posWin.shift();

  let target = s.targetRot ?? (finite(course) ? course : 0);
  const first = s.posWin[0];
  const travelled = (): number => bearingDeg(first.lat, first.lon, lat, lon);
  if (sog >= HEADING_MOVING_KN) target = finite(course) ? course : travelled();
  else if (distanceMeters(first.lat, first.lon, lat, lon) >= HEADING_MIN_MOVE_M) target = travelled();
  s.targetRot = target;

  const firstCall = s.lastRotMs === null;
  const elapsed = firstCall ? 0 : Math.max(0, (now - (s.lastRotMs as number)) / 1000);
  s.lastRotMs = now;

  if (s.displayRot === null) s.displayRot = target;
  else if (firstCall || elapsed > HEADING_SNAP_AFTER_S) s.displayRot = target;
  else if (elapsed > 0) {
    // Two drawings in the same millisecond (coarse clocks) leave the icon where it is rather than snapping it.
    const turn = angleDiff(target, s.displayRot);
    const moved = s.displayRot + turn * (1 - Math.exp(-elapsed / HEADING_EASE_S));
    s.displayRot = ((moved % 360) + 360) % 360;
  }
  return s.displayRot;
}
