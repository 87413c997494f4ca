// Typed wrappers of the engine's core: geodesy and the JavaScript-compatible number helpers.
// Coordinates are coerced here exactly as JavaScript arithmetic would (Number(): null and empty text are 0, numeric
// text its number, undefined and other text NaN), so the engine's NaN guards give the page's neutral results.
import type { LatLon } from '../core/geo';
import { getModule } from './engine';

/** The bindings of engine/core (embind names). */
export interface CoreModule {
  distanceMeters(lat1: number, lon1: number, lat2: number, lon2: number): number;
  bearingDeg(lat1: number, lon1: number, lat2: number, lon2: number): number;
  destinationPoint(lat: number, lon: number, distance: number, bearing: number): LatLon;
  sideOfLine(aLat: number, aLon: number, bLat: number, bLon: number, pLat: number, pLon: number): number;
  crossTrackMeters(pLat: number, pLon: number, aLat: number, aLon: number, bLat: number, bLon: number): number;
  distanceToSegmentMeters(pLat: number, pLon: number, aLat: number, aLon: number, bLat: number, bLon: number): number;
  jsRound(x: number): number;
  roundTo(x: number, decimals: number): number;
  numberToText(x: number): string;
  jsonNumber(x: number): string;
  orderDeviceIds(ids: string[]): string[];
}

/** A position as the page may hold it: coordinates possibly null, text or missing. */
export type LooseLatLon = { [K in keyof LatLon]?: unknown };

const core = (): CoreModule => getModule<CoreModule>();

/** JavaScript's coercion of a coordinate. */
export function coord(v: unknown): number {
  return Number(v);
}

export function distanceMeters(lat1: unknown, lon1: unknown, lat2: unknown, lon2: unknown): number {
  return core().distanceMeters(coord(lat1), coord(lon1), coord(lat2), coord(lon2));
}

export function bearingDeg(lat1: unknown, lon1: unknown, lat2: unknown, lon2: unknown): number {
  return core().bearingDeg(coord(lat1), coord(lon1), coord(lat2), coord(lon2));
}

export function destinationPoint(lat: unknown, lon: unknown, distance: unknown, bearing: unknown): LatLon {
  return core().destinationPoint(coord(lat), coord(lon), coord(distance), coord(bearing));
}

type Pos = LooseLatLon | null | undefined;
// A missing position is caught here: the engine only sees coordinates.
const missing = (...ps: Pos[]): boolean => ps.some((p) => !p);

export function sideOfLine(a: Pos, b: Pos, point: Pos): number {
  if (missing(a, b, point)) return 0;
  return core().sideOfLine(coord(a!.lat), coord(a!.lon), coord(b!.lat), coord(b!.lon), coord(point!.lat), coord(point!.lon));
}

export function crossTrackMeters(point: Pos, a: Pos, b: Pos): number {
  if (missing(a, b, point)) return 0;
  return core().crossTrackMeters(coord(point!.lat), coord(point!.lon), coord(a!.lat), coord(a!.lon), coord(b!.lat), coord(b!.lon));
}

export function distanceToSegmentMeters(point: Pos, a: Pos, b: Pos): number {
  if (missing(a, b, point)) return 0;
  return core().distanceToSegmentMeters(
    coord(point!.lat), coord(point!.lon), coord(a!.lat), coord(a!.lon), coord(b!.lat), coord(b!.lon),
  );
}

/** Math.round as the engine computes it (halves upward). */
export function jsRound(x: number): number {
  return core().jsRound(x);
}

/** Decimal rounding as the engine computes it (halves away from zero, a number). */
export function roundTo(x: number, decimals: number): number {
  return core().roundTo(x, decimals);
}

/** String(x) as the engine writes it. */
export function numberToText(x: number): string {
  return core().numberToText(x);
}

/** JSON.stringify(x) of a number as the engine writes it. */
export function jsonNumber(x: number): string {
  return core().jsonNumber(x);
}

/** Device ids in table order (whole numbers ascending, then the others as given), ordered by the engine. */
export function orderDeviceIds(idsInCreationOrder: readonly string[]): string[] {
  return core().orderDeviceIds([...idsInCreationOrder]);
}
