// The page's tuning constants. The numbers live in engine/core/app_constants.json, which the engine build turns into
// a C++ header, so both halves read one table.
import table from '../../engine/core/app_constants.json';

type Numbers = typeof table.AppConstants;

/** The shared tuning constants (ms, s, m, degrees, fractions and weights); built once, never written. */
export const AppConstants: Readonly<Numbers> = Object.freeze({ ...table.AppConstants });

/** The course walk's rounding defaults besides ROUNDING_DIST_M and ROUNDING_BEARING_OFFSET_DEG (m, fractions). */
export const CourseWalkConstants: Readonly<typeof table.CourseWalk> = Object.freeze({ ...table.CourseWalk });

/** Radius of the spherical earth of the geodesy helpers (m). */
export const EARTH_RADIUS_M: number = table.Geodesy.EARTH_RADIUS_M;

export interface KnownEvent {
  name: string;
  location: string;
}

/** Event id of the telemetry service -> display name and location, to title archives of that event. */
export const KNOWN_EVENTS: Readonly<Record<string, Readonly<KnownEvent>>> = Object.freeze(
  Object.fromEntries(Object.entries(table.KNOWN_EVENTS).map(([id, e]) => [id, Object.freeze({ ...e })])),
);

export interface LocationBox {
  name: string;
  latMin: number;
  latMax: number;
  lonMin: number;
  lonMax: number;
}

/** Venue boxes in order (degrees, east and north positive); the first box holding a position names it. */
export const LOCATION_BOUNDS: readonly Readonly<LocationBox>[] = Object.freeze(
  table.LOCATION_BOUNDS.map((b) => Object.freeze({ ...b })),
);

/** The name of the first venue box that holds the position, bounds included, or null. */
export function locationNameAt(lat: number, lon: number): string | null {
  for (const b of LOCATION_BOUNDS) {
    if (b.latMin <= lat && lat <= b.latMax && b.lonMin <= lon && lon <= b.lonMax) return b.name;
  }
  return null;
}

/** The known event under the id (an own entry only), or null. */
export function knownEvent(eventId: string): Readonly<KnownEvent> | null {
  return Object.prototype.hasOwnProperty.call(KNOWN_EVENTS, eventId) ? KNOWN_EVENTS[eventId] : null;
}
