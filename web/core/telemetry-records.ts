// Answers of the telemetry service, as the page reads them. Fields not listed here pass through untouched (they
// reach exported files), hence the open index signatures.
import type { CellRows } from './cell-rows';

/** One race (one start) of a division; times in ms since the epoch. */
export interface RaceRecord {
  race_number: number | null;
  start_number: number | null;
  begin: number | null;
  start: number | null;
  end: number | null;
  id?: string;
  raceId?: string;
  name?: string;
  [field: string]: unknown;
}

export interface DivisionRecord {
  division: string;
  races: RaceRecord[];
  [field: string]: unknown;
}

/** The answer for an event. The event name is `name`, else `eventName`, else `event.name`. */
export interface RacingSummary {
  name?: string;
  eventName?: string;
  event?: { name?: string; [field: string]: unknown };
  divisions?: DivisionRecord[];
  [field: string]: unknown;
}

/** The event a load was started for: the value of `regattaInfo`, written when the load starts. */
export interface RegattaInfoRecord {
  eventId: string;
  division: string;
  eventName: string;
  /** The boat class; it chooses the polar table. */
  class: string;
  venue: string;
}

export type AchievementType = 'start_line' | 'finish_line' | 'gate_zone' | 'port_rounding_zone' | 'repeater' | string;

export interface CourseSchemaMark {
  /** Serial of the tracker on the mark or boat (the telemetry `sn`). */
  sn: number;
  achievement_type: AchievementType;
  /** start_line: 0 pin end, else committee boat; finish_line: 0 pin end; gate_zone: 0 left mark. */
  mark_index: number;
  lat?: number;
  lon?: number;
  [field: string]: unknown;
}

export interface CourseSchema {
  division: string;
  marks: CourseSchemaMark[];
  [field: string]: unknown;
}

export interface CoursesAnswer {
  courses: CourseSchema[];
  /** The page's own words on what its check left out (not the service's). */
  notes?: string[];
  [field: string]: unknown;
}

/** One fix: cells in the order of the page's `Fields`. Readers find columns by name. */
export type TelemetryRow = unknown[];

export interface TelemetryPage {
  Fields: string[];
  /** Cells when the engine read the page from its bytes. */
  Rows: TelemetryRow[] | CellRows;
  [field: string]: unknown;
}

/** The row layout written for device files that never came from the service: exactly these columns, in order. */
export const TELEMETRY_FIELDS = [
  'ts',
  'sn',
  'division',
  'sail_number',
  'race_number',
  'start_number',
  'race_stage',
  'role',
  'latitude',
  'longitude',
  'pitch',
  'roll',
  'heading',
  'sog',
  'status',
] as const;

export type TelemetryField = (typeof TELEMETRY_FIELDS)[number];
