// The race model that the playback service builds and publishes. Plain records with the field names the rest of the
// page (map, panels, exports, files) reads; each track also carries its fixes as typed columns for engine calls.

import type { LatLon } from './geo';
export type { TelemetryRow } from './telemetry-records';

/** Lowest-level identity of a device: the tracker serial as text, or a `manual_` key for a mark placed by hand. */
export type DeviceId = string;

/** Leg state of a fix: 0 before the start, 1, 1.5, 2, 3, 3.5, 4 towards the finish, 5 finished. */
export type LegState = number;

/** One fix of a device. A hand-placed mark's fixes carry only `ts`, `lat` and `lon`. */
export interface Waypoint {
  /** Time of the fix (ms since the epoch). */
  ts: number;
  /** Position (degrees); a fix at exactly 0, 0 or with a non-finite coordinate is never stored. */
  lat: number;
  lon: number;
  /** Course over ground (degrees), from the `heading` column; 0 when the cell is not a finite number. */
  cog?: number;
  /** Speed over ground (knots), never negative; 0 when the cell is not a finite number. */
  sog?: number;
  /** Heel (degrees), from `roll`, when present and finite. */
  heel?: number;
  /** Trim (degrees), from `pitch`, when present and finite. */
  trim?: number;
  /** Race stage of the fix; "Unknown" when empty or missing. */
  state?: string;
  /** The `status` cell as a number (1 = flagged over the line early); null when the rows have no `status` column. */
  status?: number | null;
  /** Leg state of the fix; absent on marks. */
  leg?: LegState;
}

/** Where a device's mark status came from. */
export type MarkSource = 'schema' | 'telemetry' | 'manual';

/** A leg of one boat: ladder form (from the leg states) or walk form (from the ordered course walk). */
export type LegWindow = LadderLegWindow | WalkLegWindow;

export interface LadderLegWindow {
  start: number;
  /** null while the leg is open. */
  end: number | null;
  /** The leg state that this leg stands for. */
  sourceLeg: LegState;
}

export interface WalkLegWindow {
  start: number;
  end: number | null;
  /** The two ends' names joined by " → " ("Start" first, "Finish" last). */
  name: string;
  /** false when the rounding that ends the leg fell into a gap in the telemetry. */
  witnessed: boolean;
  fromWalk: true;
}

/** Display texts of one leg of one boat. */
export interface LegDebriefRow {
  leg: number;
  name: string;
  sourceLeg: number | null;
  /** "m:ss" or "-". */
  time: string;
  /** Whole metres followed by "m", or "-". */
  dist: string;
  /** Absolute VMG with one decimal and " kts", or "-". */
  vmg: string;
  /** "Leader", the gap to the leg's leader, or "-". */
  delta: string;
  witnessed: boolean;
}

/** A rounding decided inside a telemetry gap. */
export interface UnmeasuredLeg {
  leg: number;
  /** Seconds since the previous fix. */
  gapSec: number;
  atTs: number;
  /** Metres from the mark when the rounding was accepted. */
  mBeyond: number;
}

// The ordered-course walk of a boat; the course engine's wrappers return these.
export interface Rounding {
  index: number;
  role: string;
  name: string;
  ts: number;
  lat: number;
  lon: number;
  witnessed: boolean;
  how: string;
  markLat: number;
  markLon: number;
  markMovedM: number | null;
}

export interface WalkLeg {
  leg: number;
  from: string;
  to: string;
  start: number | null;
  end: number | null;
  witnessed: boolean;
}

export interface CourseWalk {
  roundings: Rounding[];
  legs: WalkLeg[];
  reached: number;
}

/** One device of the race on screen, in `boatTracks` under its device id. Marks carry only the identity fields and
 * `waypoints`; committee boats add the leg-tracking and finishing fields. */
export interface BoatTrack {
  sailNum: string;
  color: string;
  isMark: boolean;
  isRC: boolean;
  /** A mark role, "competitor", "unresolved", "ignored", or empty for a mark of unknown role. */
  semanticRole: string;
  markSource: MarkSource | null;
  /** Index of the fix at or before the playhead, carried between clock ticks. */
  currentWpIdx: number;
  /** The fixes in time order. */
  waypoints: Waypoint[];
  isOCS?: boolean;
  /** Time of the first fix after the last flagged one; +Infinity when none. */
  ocsClearTs?: number;
  ocsLastFlaggedTs?: number | null;
  unmeasuredLegs?: UnmeasuredLeg[];
  leg2StartSide?: -1 | 0 | 1;
  finishLineSide?: -1 | 0 | 1;
  finishTs?: number;
  finishLat?: number;
  finishLon?: number;
  courseWalk?: CourseWalk;
  /** Metres from the finish line when the first boat finished. */
  finishDeltaMeters?: number;
  /** Seconds behind the first finisher. */
  finishDeltaSeconds?: number;
  /** Overall VMG (knots). */
  mVmg?: number;
  /** Keyed by leg number from 1. */
  legWindows?: Record<number, LegWindow>;
  legCount?: number;
  legDistMeters?: Record<number, number>;
  totalDistMeters?: number;
  /** Knots per leg. */
  legVmg?: Record<number, number>;
  legMadeGoodMeters?: Record<number, number>;
  overallVmg?: number;
  legDebrief?: LegDebriefRow[];
  coveragePct?: number | null;
  longestGapSec?: number | null;
  isDNF?: boolean;
  /** From 1; 999 for a DNF. */
  finishRank?: number;
  /** The heading shown, smoothed by the race clock; removed at every seek. */
  smoothedCog?: number;
}

/** Device id -> track, visited in track order (see `createTrackTable`). */
export type TrackTable = Record<DeviceId, BoatTrack>;

/** A point of a boat's wake. */
export interface WakePoint extends LatLon {
  ts: number;
}

/** One device at the playhead; the state `fleet` maps the sail label to it. The map is new on every tick, the
 * entries are the same objects updated in place. */
export interface FleetEntry {
  sail: string;
  sn: DeviceId;
  lat: number;
  lon: number;
  cog: number;
  sog: number;
  heel?: number;
  trim?: number;
  state: string;
  color: string;
  isMark: boolean;
  isRC: boolean;
  markSource: MarkSource | null;
  semanticRole: string;
  isOCS: boolean;
  leg: LegState;
  targetName: string;
  dtm: number;
  dtlLine: number;
  dtl: number;
  dtldr: number;
  progressMeters: number;
  vmc: number | null;
  vmg: number | null;
  legVmg: number | null;
  legVmgAll: Record<number, number> | null;
  legMadeGoodMeters: Record<number, number> | null;
  legDebrief: LegDebriefRow[] | null;
  /** The track's own leg windows (not a copy), so a view can tell which legs were sailed by the playhead. */
  legWindows?: Record<number, LegWindow> | null;
  overallVmg: number;
  mVmg: number;
  isDNF: boolean;
  totalDistMeters: number;
  finishTs?: number;
  finishRank?: number;
  finishDeltaMeters?: number;
  finishDeltaSeconds?: number;
  neverFinished: boolean;
  hasData: boolean;
  isStale: boolean;
  secondsSincePing: number | null;
  coveragePct?: number | null;
  longestGapSec?: number | null;
  smoothedCog?: number;
  history?: WakePoint[];
  /** Written in place by the fleet panel. */
  rank?: number;
  score?: number;
}

/** Sail label -> entry. */
export type Fleet = Record<string, FleetEntry>;

/** State `raceInfo`. */
export interface RaceInfo {
  /** The start gun (ms), or null when unknown. */
  gunTs: number | null;
  /** The playhead (ms). */
  currentTs: number | null;
}

/** State `timeRange`: first and last telemetry time of the race (ms). */
export interface TimeRange {
  min: number;
  max: number;
}

export interface RaceMilestone {
  name: string;
  ts: number;
  /** "session" for the ends of a session window, "startline" for a stored race start. */
  kind?: 'session' | 'startline';
}

/** State `sessionWindow`: a stretch of a race (ms) that clips its analysis; start before stop. */
export interface SessionWindow {
  start: number;
  stop: number;
}

/** A fixed position of a mark or committee boat for the whole race. */
export interface FrozenPosition extends LatLon {
  sail: string;
  /** The device id, as a number when it is numeric. */
  sn: number | string;
}

/** Device id or role alias -> frozen position. */
export type FrozenPositions = Record<string, FrozenPosition>;

/** State `courseWarnings`; empty when no start line was measured. */
export interface CourseWarnings {
  startLineLength?: number;
  maxPlausibleLine?: number;
}

export type ComparisonTrackMode = 'cumulative' | 'tail';

/** State `comparisonMode`. */
export interface ComparisonMode {
  active: boolean;
  /** Not validated by its writer; "cumulative" or "tail" are drawn. */
  trackMode: ComparisonTrackMode | string;
  unselectedOpacity: number;
}

export const DEFAULT_COMPARISON_MODE: Readonly<ComparisonMode> = Object.freeze({
  active: false,
  trackMode: 'cumulative',
  unselectedOpacity: 0.15,
});

/** A mark dropped by hand, under "manual_" + role in `markPosOverrides`. */
export interface MarkPosOverride extends LatLon {
  label?: string;
  semanticRole?: string;
}

/** A device relabelled, reclassified or hidden by hand, under its device id in `manualOverrides`. */
export interface ManualOverride {
  sailNum?: string;
  semanticRole?: string;
  deleted?: boolean;
}

/** The fleet panel's mark menu choice, under the device id in `markOverrides`. */
export interface MarkOverride {
  action: 'set_mark' | 'set_competitor' | 'hide';
  label?: string;
}

/** The stored overrides of one race. */
export interface OverridesBundle {
  markPosOverrides: Record<string, MarkPosOverride>;
  manualOverrides: Record<string, ManualOverride>;
  markOverrides: Record<string, MarkOverride>;
  frozenCoursePositions: FrozenPositions;
  courseLetter: string | null;
}

/** One built race in memory. Shares its `boatTracks` object with the service. */
export interface RaceAnalyticsSnapshot {
  boatTracks: TrackTable;
  fields: string[] | null;
  timeRange: TimeRange;
  raceInfo: RaceInfo;
  raceMilestones: RaceMilestone[];
  leftGateSn: DeviceId | null;
  rightGateSn: DeviceId | null;
  /** Absent in snapshots restored from a file. */
  frozenCoursePositions?: FrozenPositions;
}

// ---------------------------------------------------------------------------------------------------------------
// Track order.
//
// The track table is visited with whole-number device ids ascending, then the other ids in the order their tracks
// were created. That is the key order of a plain JavaScript object, where "whole number" means a canonical array
// index (no sign, no leading zero, below 2^32 - 1); the start ranking and the choice of the windward mark rely on it.
// The engine orders ids the same way (`orderDeviceIds`) for the arrays the page hands it.

/** An empty track table. Its keys come out in track order, and ids such as "__proto__" or "constructor" are plain
 * entries (no prototype). */
export function createTrackTable(): TrackTable {
  return Object.create(null) as TrackTable;
}

/** An empty map keyed by outside text (device ids, sail labels) with no inherited members. */
export function createKeyedMap<T>(): Record<string, T> {
  return Object.create(null) as Record<string, T>;
}

/** Own-property read of a map keyed by outside text: an inherited member never answers. */
export function ownEntry<T>(map: Record<string, T> | null | undefined, key: string): T | undefined {
  if (!map) return undefined;
  return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

/** A boat's track coverage (whole percent): its own entry's, else the state `trackQuality`'s figure of its device
 * (keyed by device id, as two devices may share a label); null when neither is known. */
export function coverageOf(e: Pick<FleetEntry, 'sn' | 'coveragePct'>, quality: Record<string, number> | null | undefined): number | null {
  const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  if (finite(e.coveragePct)) return e.coveragePct;
  const q = e.sn ? ownEntry(quality, String(e.sn)) : undefined;
  return finite(q) ? q : null;
}
