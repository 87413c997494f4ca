// Measuring on the water in the page: a spherical earth, degrees in, metres out. The engine has the same functions
// (engine/core/geodesy.h); tests/vectors/geodesy.json holds both to one table.
//
// None of them throws. The guards use the lenient isNaN, which converts first: a missing coordinate or a
// non-numeric text gives the neutral result, while null (and empty text) count as 0 and numeric text as its number,
// because telemetry cells arrive in all of these forms.
import { AppConstants, EARTH_RADIUS_M } from './constants';

export { EARTH_RADIUS_M };

/**
 * A position in decimal degrees, north and east positive; any record with these two fields will do. Where a record
 * may have none, "no position" is null: (0, 0) is a real place, and a NaN coordinate is a fault, not an absence.
 */
export interface LatLon {
  lat: number;
  lon: number;
}

/** Whether `p` holds a position: both coordinates are finite numbers. */
export const isPosition = (p: { lat?: unknown; lon?: unknown } | null | undefined): p is LatLon =>
  !!p && Number.isFinite(p.lat) && Number.isFinite(p.lon);

/** Whether `p` holds a position a tracker fix can have: not exactly (0, 0), which a tracker without a fix sends. */
export const isFixPosition = (p: { lat?: unknown; lon?: unknown } | null | undefined): p is LatLon =>
  isPosition(p) && !(p.lat === 0 && p.lon === 0);

/** `p`'s position as a record of its own, or null for no position. */
export const positionOf = (p: { lat?: unknown; lon?: unknown } | null | undefined): LatLon | null =>
  isPosition(p) ? { lat: p.lat, lon: p.lon } : null;

/** The bounds of a position (degrees): latitude within ±90, longitude within ±180. */
export const MAX_LAT_DEG = 90;
export const MAX_LON_DEG = 180;

/**
 * Whether both are numbers within the bounds of a position. Where positions enter the page, the others are dropped
 * and counted: the map refuses a latitude past the poles, and one such fix broke every later build.
 */
export function isInRangeLatLon(lat: unknown, lon: unknown): boolean {
  return (
    typeof lat === 'number' && typeof lon === 'number' && Math.abs(lat) <= MAX_LAT_DEG && Math.abs(lon) <= MAX_LON_DEG
  );
}

/** An import summary's line for the positions it dropped as out of range. */
export const outOfRangeNote = (n: number): string =>
  `${n.toLocaleString()} position${n > 1 ? 's' : ''} outside ±90° latitude or ±180° longitude dropped`;

/** The signed turn from direction b to direction a (degrees), folded into [−180, 180) whatever the inputs' range. */
export const angleDiff = (a: number, b: number): number => ((((a - b + 540) % 360) + 360) % 360) - 180;

export const toRad = (deg: number): number => (deg * Math.PI) / 180;
export const toDeg = (rad: number): number => (rad * 180) / Math.PI;

// Written out rather than over a rest list: these run for every boat on every tick, and the list cost more than
// the arithmetic. isNaN coerces (see the top of this file).
const bad = (a: number, b: number, c: number, d: number): boolean => isNaN(a) || isNaN(b) || isNaN(c) || isNaN(d);
const badOne = (p: LatLon | null | undefined): boolean => !p || isNaN(p.lat) || isNaN(p.lon);
const badPos = (a: LatLon | null | undefined, b: LatLon | null | undefined,
  c: LatLon | null | undefined): boolean => badOne(a) || badOne(b) || badOne(c);

/** Great-circle (haversine) distance in metres; 0 when any argument is not a number. */
export function distanceMeters(lat1: number, lon1: number, lat2: number, lon2: number): number {
  if (bad(lat1, lon1, lat2, lon2)) return 0;
  const dPhi = toRad(lat2 - lat1);
  const dLam = toRad(lon2 - lon1);
  const h = Math.sin(dPhi / 2) ** 2 + Math.cos(toRad(lat1)) * Math.cos(toRad(lat2)) * Math.sin(dLam / 2) ** 2;
  return EARTH_RADIUS_M * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
}

/** Initial great-circle bearing from point 1 to point 2 in [0, 360) degrees; 0 for equal points or a bad argument. */
export function bearingDeg(lat1: number, lon1: number, lat2: number, lon2: number): number {
  if (bad(lat1, lon1, lat2, lon2)) return 0;
  const p1 = toRad(lat1);
  const p2 = toRad(lat2);
  const dLam = toRad(lon2 - lon1);
  const y = Math.sin(dLam) * Math.cos(p2);
  const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dLam);
  return (toDeg(Math.atan2(y, x)) + 360) % 360;
}

/**
 * The position reached after `distance` metres on `bearing` degrees; the longitude is not brought back into
 * [-180, 180]. When any argument is not a finite number: the start, each non-finite coordinate replaced by 0.
 */
export function destinationPoint(lat: number, lon: number, distance: number, bearing: number): LatLon {
  if (![lat, lon, distance, bearing].every((v) => isFinite(v))) {
    return { lat: isFinite(lat) ? Number(lat) : 0, lon: isFinite(lon) ? Number(lon) : 0 };
  }
  const p1 = toRad(lat);
  const l1 = toRad(lon);
  const t = toRad(bearing);
  const d = distance / EARTH_RADIUS_M;
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
  const l2 = l1 + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  return { lat: toDeg(p2), lon: toDeg(l2) };
}

/**
 * Planar cross product on raw degrees: positive when the point lies left of a -> b, negative right, 0 on the line
 * (and 0 when a position is missing or a coordinate is not a number). Callers use its sign only.
 */
export function sideOfLine(
  a: LatLon | null | undefined,
  b: LatLon | null | undefined,
  point: LatLon | null | undefined,
): number {
  if (badPos(a, b, point)) return 0;
  return (b!.lon - a!.lon) * (point!.lat - a!.lat) - (b!.lat - a!.lat) * (point!.lon - a!.lon);
}

/**
 * Signed distance in metres of the point from the line through a and b: positive right of a -> b, negative left
 * (the opposite sign of sideOfLine). The plane approximation, distance times the sine of the bearing difference.
 */
export function crossTrackMeters(
  point: LatLon | null | undefined,
  a: LatLon | null | undefined,
  b: LatLon | null | undefined,
): number {
  if (badPos(a, b, point)) return 0;
  const d = distanceMeters(a!.lat, a!.lon, point!.lat, point!.lon);
  return d * Math.sin(toRad(bearingDeg(a!.lat, a!.lon, point!.lat, point!.lon)) - toRad(bearingDeg(a!.lat, a!.lon, b!.lat, b!.lon)));
}

/** Distance in metres from the point to the segment a-b, never negative. */
export function distanceToSegmentMeters(
  point: LatLon | null | undefined,
  a: LatLon | null | undefined,
  b: LatLon | null | undefined,
): number {
  if (badPos(a, b, point)) return 0;
  const p = point!;
  const s = a!;
  const e = b!;
  const dA = distanceMeters(p.lat, p.lon, s.lat, s.lon);
  const dB = distanceMeters(p.lat, p.lon, e.lat, e.lon);
  // A flat frame centred on a decides whether the point lies behind a, beyond b or beside the segment.
  const kx = AppConstants.METRES_PER_DEG_LAT * Math.cos(toRad(s.lat));
  const ky = AppConstants.METRES_PER_DEG_LAT;
  const cx = (e.lon - s.lon) * kx;
  const cy = (e.lat - s.lat) * ky;
  const ux = (p.lon - s.lon) * kx;
  const uy = (p.lat - s.lat) * ky;
  const dot = ux * cx + uy * cy;
  if (dot <= 0) return dA;
  if (cx * cx + cy * cy <= dot) return dB;
  return Math.abs(crossTrackMeters(p, s, e));
}
