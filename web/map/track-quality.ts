// Track quality: how much of each competitor's race is real GPS, by device id (two devices may share a sail label,
// as in the fleet). The race build works out each
// boat's coverage; the map publishes the figures whenever it rebuilds the trails, for the panels that show them.
import { isNumber } from '../core/numbers';
import type { StateStore } from '../core/state-store';
import type { Fleet, FleetEntry } from '../core/race-records';


/** The entry is one the drawing walks: a usable position, not hidden or deleted by hand. */
function walked(e: FleetEntry & { deleted?: boolean }): boolean {
  if (!isNumber(e.lat) || !isNumber(e.lon) || (e.lat === 0 && e.lon === 0)) return false;
  return e.semanticRole !== 'ignored' && !e.deleted;
}

const isCompetitor = (e: FleetEntry | undefined): e is FleetEntry => !!e && !e.isMark && !e.isRC && walked(e);

/**
 * Coverage (whole percent) by device id of the competitors in the fleet that carry one. Finished boats count too:
 * they leave the map but keep their figures, and the published map replaces the last one whole.
 */
export function trackQualityOf(fleet: Fleet | null | undefined): Record<string, number> {
  const quality: Record<string, number> = {};
  if (!fleet) return quality;
  for (const key of Object.keys(fleet)) {
    const e = fleet[key];
    if (!isCompetitor(e) || !e.sn || !isNumber(e.coveragePct)) continue;
    quality[e.sn] = e.coveragePct;
  }
  return quality;
}

function sameQuality(a: Record<string, number> | null | undefined, b: Record<string, number>): boolean {
  if (!a) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k, i) => k === kb[i] && Object.is(a[k], b[k]));
}

/**
 * Publishes `trackQuality` from the fleet. A fleet of competitors without any coverage (an older race file) empties
 * it; a fleet with no competitor at all (the empty fleet of a seek) leaves the last map in place, and so does one
 * with the same figures: coverage is fixed per race, and every write goes to the other window too.
 */
export function publishTrackQuality(store: Pick<StateStore, 'get' | 'set'>, fleet: Fleet | null | undefined): void {
  const quality = trackQualityOf(fleet);
  if (Object.keys(quality).length === 0 && !Object.values(fleet ?? {}).some(isCompetitor)) return;
  if (sameQuality(store.get('trackQuality') as Record<string, number> | null | undefined, quality)) return;
  store.set('trackQuality', quality);
}
