// The one camera fit per race: the first fleet update of a race that has two or more placed competitors frames
// them and the course marks together, so that the first view shows the course the fleet is about to sail. Choosing another regatta or race arms it again; a rebuild of the race on screen (a mark edit) does not.
import { isPosition } from '../core/geo';
import { warnOnce } from '../core/log';
import type { StateStore } from '../core/state-store';
import type { Fleet } from '../core/race-records';

/** Padding around the fitted box (px). */
export const FIT_PADDING_PX = 80;
/** The fit never zooms in closer than this. */
export const FIT_MAX_ZOOM = 15;
/** Fewer placed competitors than this are not fitted. */
export const FIT_MIN_BOATS = 2;

/** South-west and north-east corners, each longitude then latitude. */
export type FitBox = [[number, number], [number, number]];

/**
 * The box of the competitors and the marks that have a finite position (committee boats left out), or null for
 * fewer than two placed competitors.
 */
export function fleetFitBox(fleet: Fleet | null | undefined): FitBox | null {
  let n = 0;
  let minLon = Infinity;
  let minLat = Infinity;
  let maxLon = -Infinity;
  let maxLat = -Infinity;
  for (const e of Object.values(fleet ?? {})) {
    if (!e || e.isRC) continue;
    // Both coordinates: a missing longitude would make every fit throw, retried on every tick.
    if (!isPosition(e)) continue;
    if (!e.isMark) n += 1;
    minLon = Math.min(minLon, e.lon);
    maxLon = Math.max(maxLon, e.lon);
    minLat = Math.min(minLat, e.lat);
    maxLat = Math.max(maxLat, e.lat);
  }
  return n >= FIT_MIN_BOATS ? [[minLon, minLat], [maxLon, maxLat]] : null;
}

/** The part of the map the fit uses. */
export interface FittableMap {
  getLayer(id: string): unknown;
  fitBounds(box: FitBox, options: { padding: number; maxZoom: number; duration: number }): unknown;
}

/**
 * Subscribes the fit; `map` gives the map of the panel, or null while there is none, and `fitted` runs after each
 * fit. Returns the unsubscribers.
 */
export function armFleetFit(
  store: Pick<StateStore, 'subscribe'>,
  map: () => FittableMap | null | undefined,
  onFitted: () => void = () => {},
): (() => void)[] {
  let fitted = false;
  const rearm = () => {
    fitted = false;
  };
  // A rebuild writes the index of the race on screen again; only another race, or a load (its new race list), fits.
  let raceIndex: unknown;
  return [
    store.subscribe('regattaInfo', rearm),
    store.subscribe('races', rearm),
    store.subscribe('activeRaceIndex', (index) => {
      if (index === raceIndex) return;
      raceIndex = index;
      rearm();
    }),
    store.subscribe('fleet', (fleet) => {
      if (fitted) return;
      const m = map();
      if (!m) return;
      try {
        if (!m.getLayer('layer-fleet')) return;
        const box = fleetFitBox(fleet);
        if (!box) return;
        m.fitBounds(box, { padding: FIT_PADDING_PX, maxZoom: FIT_MAX_ZOOM, duration: 0 });
        fitted = true;
        onFitted();
      } catch (err) {
        // The next fleet update tries again.
        warnOnce('fleet-fit.fit', 'Map: the camera could not be fitted to the fleet, the next fleet update tries again', err);
      }
    }),
  ];
}
