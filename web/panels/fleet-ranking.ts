// The page's ranking of the fleet at the playhead. The fleet panel runs it on every render and writes `score`,
// `rank` and `dtldr` into the shared entries; the map's pop-ups, the spotlight, the leaderboard and the comparison
// grid read them from there.
import { isNumber } from '../core/numbers';
import type { FleetEntry, LegDebriefRow } from '../core/race-records';

/** Labels that name a mark or committee boat even when the entry carries no flag. */
const MARK_LABELS: ReadonlySet<string> = new Set([
  'Race Committee',
  'Start Committee',
  'Pin end',
  'Pin Mark',
  'Pin',
  'Left Gate',
  'Right Gate',
  'Top Mark',
  'Offset Mark',
]);
const MARK_LABEL_PARTS = ['Offset', 'Gate', 'Committee', 'Repeater'];

/** The entry is a mark, a committee boat or labelled like one; everything else is a competitor. */
export function isMarkEntry(entry: Pick<FleetEntry, 'isMark' | 'isRC'> & { sail?: string | null }): boolean {
  if (entry.isMark || entry.isRC) return true;
  const label = entry.sail ?? '';
  return MARK_LABELS.has(label) || label.startsWith('Mark ') || MARK_LABEL_PARTS.some((p) => label.includes(p));
}

/** Ranking keys: finished boats first, stale ones last; a leg is worth 10 km of distance to the mark. */
export const FINISHED_BASE = -1000000000;
export const STALE_BASE = 900000000;
export const LEG_WEIGHT_M = 10000;
/** A finisher without a place sorts after the placed ones. */
const UNPLACED_FINISH = 999;

/** The playhead as the panels read it: the service's time, else the clock record's, else 0. */
export function playheadOf(serviceTs: number | null | undefined, raceInfoTs: number | null | undefined): number {
  return serviceTs || raceInfoTs || 0;
}

/** The boat has crossed the finish by the playhead. */
export function finishedAt(entry: Pick<FleetEntry, 'finishTs'>, playhead: number): boolean {
  return !!entry.finishTs && playhead !== 0 && playhead >= entry.finishTs;
}

/**
 * The leg rows of the legs a boat had sailed by the playhead: all of them once it has finished (or with no playhead),
 * else those whose leg had closed by then, so a view opened mid-race shows no leg still to come. A boat whose entry
 * carries no leg windows (an older race file) keeps all its rows.
 */
export function legRowsAt(
  entry: Pick<FleetEntry, 'finishTs' | 'legDebrief' | 'legWindows'>,
  playhead: number,
): readonly LegDebriefRow[] {
  const rows = Array.isArray(entry.legDebrief) ? entry.legDebrief : [];
  const windows = entry.legWindows;
  if (!rows.length || !windows || playhead === 0 || finishedAt(entry, playhead)) return rows;
  return rows.filter((r) => {
    const end = windows[r.leg]?.end;
    return typeof end === 'number' && end <= playhead;
  });
}

/**
 * The gap a boat shows at the playhead: its finish margin once it has finished by then, else the metres it is behind
 * the first (`dtldr`, written by `rankFleet`). The build gives every boat its final margin as soon as one boat has
 * finished, so the margin alone would show the race's end mid-race. Seconds come with the finish margin only (0 when
 * the build has none); null when neither figure is known, or the boat is on no leg.
 */
export function gapAtPlayhead(
  entry: Pick<FleetEntry, 'finishTs' | 'finishDeltaMeters' | 'finishDeltaSeconds' | 'dtldr' | 'leg'>,
  playhead: number,
): { metres: number; seconds: number | null } | null {
  const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  if (finite(entry.finishDeltaMeters) && finishedAt(entry, playhead)) {
    return { metres: entry.finishDeltaMeters, seconds: finite(entry.finishDeltaSeconds) ? entry.finishDeltaSeconds : 0 };
  }
  // A boat on no leg (not started, or over early and never back) has no gap: `rankFleet` writes it 0.
  if (!entry.leg) return null;
  return finite(entry.dtldr) ? { metres: entry.dtldr, seconds: null } : null;
}

/** Ranking key of an entry at the playhead (ms); lower ranks higher. */
export function fleetScore(entry: FleetEntry, playhead: number): number {
  const leg = entry.leg || 0;
  const dtm = entry.dtm || 0;
  if (finishedAt(entry, playhead)) return FINISHED_BASE + (entry.finishRank || UNPLACED_FINISH);
  if (entry.isStale) return STALE_BASE + dtm;
  return (10 - leg) * LEG_WEIGHT_M + dtm;
}


/**
 * Sorts the competitors by `fleetScore` (equal scores keep their order) and writes `score`, `rank` and `dtldr`
 * (metres behind the first) into each entry. Returns the sorted list.
 *
 * `rank` is the place a card shows, unique across the fleet: a boat finished by the playhead has its finishing place,
 * which counts every boat of the race (some may be missing from the entries), and every other boat the next place
 * after the ones taken before it.
 */
export function rankFleet(competitors: readonly FleetEntry[], playhead: number): FleetEntry[] {
  const scored = competitors.map((entry, i) => ({ entry, i, score: fleetScore(entry, playhead) }));
  scored.sort((a, b) => a.score - b.score || a.i - b.i);
  const ranked = scored.map((s) => {
    s.entry.score = s.score;
    return s.entry;
  });
  const leader = ranked[0];
  let next = 1;
  for (const e of ranked) {
    const place = finishedAt(e, playhead) && !e.isDNF && e.finishRank ? e.finishRank : 0;
    e.rank = place >= next ? place : next;
    next = e.rank + 1;
    e.dtldr = distanceBehind(e, leader);
  }
  return ranked;
}

function distanceBehind(e: FleetEntry, leader: FleetEntry): number {
  if (!e.leg) return 0;
  if (isNumber(e.progressMeters) && isNumber(leader.progressMeters)) {
    return Math.max(0, Math.round(leader.progressMeters - e.progressMeters));
  }
  if (typeof e.dtldr === 'number') return e.dtldr;
  if (typeof e.dtl === 'number') return e.dtl;
  return Math.abs((e.dtm || 0) - (leader.dtm || 0));
}

/** A gap in seconds as "+1:05" or "+42s"; empty unless it is a positive finite number. */
export function formatGapTime(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  const m = Math.floor(seconds / 60);
  const s = Math.floor(seconds - m * 60);
  return m > 0 ? `+${m}:${String(s).padStart(2, '0')}` : `+${s}s`;
}

/** Knots to metres per second, for gap times. */
export const KNOTS_TO_MPS = 0.51444;
/** Gap times never assume a boat slower than this (knots). */
export const MIN_GAP_SPEED_KN = 0.5;

/** Metres and seconds a racing boat (not the leader) is behind: to the finish by its own speed once the leader
 * has finished, else to the leader at the leader's speed. */
export function gapOf(entry: FleetEntry, leader: FleetEntry): { metres: number; seconds: number } {
  const speedOf = (e: FleetEntry): number => (typeof e.vmc === 'number' && e.vmc > 0 ? e.vmc : e.sog || 1);
  const leaderDone = leader.leg === 5;
  const metres = (leaderDone ? entry.dtm : entry.dtldr) || 0;
  const speed = Math.max(MIN_GAP_SPEED_KN, speedOf(leaderDone ? entry : leader));
  return { metres, seconds: metres / (speed * KNOTS_TO_MPS) };
}

/**
 * A boat's mean VMG (knots) at the playhead: its whole race's once it has finished by then (or with no playhead, or
 * for an entry without leg windows, as an older race file gives it); before, made good over time across the legs it
 * had closed, as the build takes the whole race. Null when there is none yet.
 */
export function meanVmgAt(
  e: Pick<FleetEntry, 'finishTs' | 'mVmg' | 'legWindows' | 'legMadeGoodMeters'>,
  playhead: number,
): number | null {
  const windows = e.legWindows;
  if (!windows || playhead === 0 || finishedAt(e, playhead)) {
    return typeof e.mVmg === 'number' && Number.isFinite(e.mVmg) && e.mVmg > 0 ? e.mVmg : null;
  }
  const made = e.legMadeGoodMeters ?? {};
  let metres = 0;
  let seconds = 0;
  for (const key of Object.keys(windows)) {
    const w = windows[Number(key)];
    const d = made[Number(key)];
    if (w && typeof w.end === 'number' && w.end <= playhead && w.end > w.start && typeof d === 'number' && Number.isFinite(d)) {
      metres += d;
      seconds += (w.end - w.start) / 1000;
    }
  }
  return seconds > 0 ? metres / seconds / KNOTS_TO_MPS : null;
}

/**
 * The metres a view shows as sailed at the playhead: `sailedAt`'s figure until the boat has finished by then, else (or
 * when it cannot tell) the whole race's.
 */
export function sailedMetresShown(
  e: Pick<FleetEntry, 'finishTs' | 'totalDistMeters'>,
  playhead: number,
  sailedAt: () => number | null,
): number {
  const now = playhead !== 0 && !finishedAt(e, playhead) ? sailedAt() : null;
  return now ?? (typeof e.totalDistMeters === 'number' && Number.isFinite(e.totalDistMeters) ? e.totalDistMeters : 0);
}

/** Why a boat shows no VMG yet: it is the VMG of the last completed leg. */
export const NO_LEG_VMG = 'VMG of the last completed leg: none completed yet';
