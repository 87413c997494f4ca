// Records that travel through the state store. The small ones with fixed defaults are complete here; the others
// belong to the modules that build them, which add their fields with
//   declare module '../core/state-records' { interface FleetEntry { ... } }
// so every store read and write is typed without this file importing those modules.

/** The race clock's two times (ms since the epoch), null until known. */
export interface RaceInfo {
  gunTs: number | null;
  currentTs: number | null;
}

/** First and last time of the race (ms). */
export interface TimeRange {
  min: number;
  max: number;
}

export interface ComparisonMode {
  active: boolean;
  trackMode: 'cumulative' | 'tail';
  unselectedOpacity: number;
}

/** A mark dropped by hand, kept under "manual_" and a role word. */
export interface MarkPosOverride {
  lat: number;
  lon: number;
  label: string;
  semanticRole: string;
}

/** A device relabelled, reclassified ("ignored" hides it) or deleted by hand. */
export interface ManualOverride {
  sailNum?: string;
  semanticRole?: string;
  deleted?: boolean;
}

/** The fleet panel's override of a device. */
export interface MarkOverride {
  action: 'set_mark' | 'set_competitor' | 'hide';
  label?: string;
}

export interface FleetEntry {}
export interface FrozenPosition {}
export interface CourseWarnings {}
export interface RaceMilestone {}
export interface SessionWindow {}
export interface DerivedWind {}
export interface EngineView {}
export interface EventReport {}
export interface ReportStartLines {}
export interface RegattaInfo {}
