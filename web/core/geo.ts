// Measuring on the water in the page (spherical earth). The engine has the same functions; tests/vectors/geodesy.json
// holds them to one table.

export const EARTH_RADIUS_M = 6371000;

export const toRad = (deg: number): number => (deg * Math.PI) / 180;
export const toDeg = (rad: number): number => (rad * 180) / Math.PI;

// isNaN converts its argument: undefined and non-numeric text trigger the guard, null passes as 0.
const bad = (...v: unknown[]): boolean => v.some((x) => isNaN(x as number));

export function distanceMeters(lat1: number, lon1: number, lat2: number, lon2: number): number {
  if (bad(lat1, lon1, lat2, lon2)) return 0;
  const dPhi = toRad(lat2 - lat1);
  const dLam = toRad(lon2 - lon1);
  const h = Math.sin(dPhi / 2) ** 2 + Math.cos(toRad(lat1)) * Math.cos(toRad(lat2)) * Math.sin(dLam / 2) ** 2;
  return EARTH_RADIUS_M * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
}
