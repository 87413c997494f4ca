// The race on screen as one record: what a build or a file load hands the playback service, which applies it in one
// place. The empty record is what a reset leaves.
import type { RoundingZoneScan } from '../engine/course';
import type { LatLon } from '../core/geo';
import { createTrackTable, type DeviceId, type SessionWindow, type TrackTable } from '../core/race-records';

export interface LoadedRace {
  tracks: TrackTable;
  fields: string[] | null;
  /** First and last telemetry time of the race (ms). */
  minTs: number;
  maxTs: number;
  /** The part of the race that plays: the telemetry span, clipped by the session window when one is set. */
  effStart: number;
  effEnd: number;
  sessionWindow: SessionWindow | null;
  leftGateSn: DeviceId | null;
  rightGateSn: DeviceId | null;
  activeFinSn1: DeviceId | null;
  activeFinSn2: DeviceId | null;
  frozenFin1: LatLon | null;
  frozenFin2: LatLon | null;
  fleetFinishTs: number | null;
  finLineFrozen1: LatLon | null;
  finLineFrozen2: LatLon | null;
  gateOrdinalBySn: Record<string, number> | null;
  courseWalkCourse: unknown[];
  roundingZones: RoundingZoneScan | null;
  raceLegCount: number;
  raceLegCountInfo: unknown;
  /** Stored overrides the build's screening left out. */
  screenedAwayKeys: Set<string>;
}

export function emptyRace(): LoadedRace {
  return {
    tracks: createTrackTable(),
    fields: null,
    minTs: 0,
    maxTs: 0,
    effStart: 0,
    effEnd: 0,
    sessionWindow: null,
    leftGateSn: null,
    rightGateSn: null,
    activeFinSn1: null,
    activeFinSn2: null,
    frozenFin1: null,
    frozenFin2: null,
    fleetFinishTs: null,
    finLineFrozen1: null,
    finLineFrozen2: null,
    gateOrdinalBySn: null,
    courseWalkCourse: [],
    roundingZones: null,
    raceLegCount: 0,
    raceLegCountInfo: null,
    screenedAwayKeys: new Set(),
  };
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The span that plays: the race's range clipped by the session window. An end of the range that is not known
 * clips nothing. */
export function sessionBounds(
  range: { min?: unknown; max?: unknown } | null | undefined,
  win: SessionWindow | null,
): { effStart: number; effEnd: number } {
  const min = finite(range?.min) ? range.min : 0;
  const max = finite(range?.max) ? range.max : 0;
  if (!win) return { effStart: min, effEnd: max };
  return {
    effStart: finite(range?.min) ? Math.max(range.min, win.start) : win.start,
    effEnd: finite(range?.max) ? Math.min(range.max, win.stop) : win.stop,
  };
}
