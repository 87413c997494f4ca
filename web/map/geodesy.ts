// The geodesy the map draws with. distanceMeters is the page's own; bearingDeg and destinationPoint follow the same
// sphere and guards and move to web/core/geo.ts as soon as that module has them.
import { EARTH_RADIUS_M, distanceMeters, toDeg, toRad } from '../core/geo';

export { distanceMeters };

const bad = (...v: unknown[]): boolean => v.some((x) => isNaN(x as number));

/** Initial great-circle bearing from point 1 to point 2 in [0, 360); 0 when any argument is not a number. */
export function bearingDeg(lat1: number, lon1: number, lat2: number, lon2: number): number {
  if (bad(lat1, lon1, lat2, lon2)) return 0;
  const p1 = toRad(lat1);
  const p2 = toRad(lat2);
  const dl = toRad(lon2 - lon1);
  const y = Math.sin(dl) * Math.cos(p2);
  const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
  return (toDeg(Math.atan2(y, x)) + 360) % 360;
}

/** The position reached from lat/lon after `distance` metres on `bearing` degrees. */
export function destinationPoint(lat: number, lon: number, distance: number, bearing: number): { lat: number; lon: number } {
  if (![lat, lon, distance, bearing].every((v) => Number.isFinite(Number(v)) && !isNaN(v))) {
    return { lat: Number.isFinite(lat) ? lat : 0, lon: Number.isFinite(lon) ? lon : 0 };
  }
  const p1 = toRad(lat);
  const l1 = toRad(lon);
  const t = toRad(bearing);
  const d = distance / EARTH_RADIUS_M;
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
  const l2 = l1 + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  return { lat: toDeg(p2), lon: toDeg(l2) };
}
