// The page's bus table: every key of the state store, its value type, its default and the module that owns it
// (defines the value and when it changes). A key that is not in this table is not used.
// "Absent" keys are unset until their first write; their readers handle undefined.
import type {
  ComparisonMode,
  CourseWarnings,
  Fleet,
  FrozenPositions,
  ManualOverride,
  MarkOverride,
  MarkPosOverride,
  RaceInfo,
  RaceMilestone,
  SessionWindow,
  TimeRange,
} from './race-records';
import type { EngineView } from '../engine/fleet-course';
import type { EventReport, ReportStartLines } from './report-records';
import type { DerivedWind } from './wind-records';
import type { CourseSchema, RaceRecord, RacingSummary, RegattaInfoRecord as RegattaInfo } from './telemetry-records';

export interface StateValues {
  /** Index (from 0) into `races` of the race on screen. Default 0. */
  activeRaceIndex: number;
  /** Busy state of a load; "loading" shows the loading overlay. Not mirrored. Default "idle". */
  apiStatus: 'idle' | 'loading' | 'error';
  comparisonMode: ComparisonMode;
  /** "connected" while a race is loaded or playing. Default "disconnected". */
  connectionStatus: 'connected' | 'disconnected';
  /** Course schema of the loaded division. Absent; null after a reset. */
  course: CourseSchema | null | undefined;
  /** A course schema is known (true), none came (false); null after a reset. Absent. */
  courseAvailable: boolean | null | undefined;
  /** Why the course is missing or incomplete (its answer failed, or positions were left out), or null. Absent. */
  courseNote: string | null | undefined;
  /** A course letter ("L", "LA", "L3", "LA3", "W3", "WA3", "I", "O", "OW", "O3", "O1") or null for automatic leg detection. Default null. */
  courseLetter: string | null;
  /** Absent; an empty record when none was computed. */
  courseWarnings: CourseWarnings | undefined;
  /** Wind derived for the active race. Default null. */
  derivedWind: DerivedWind | null;
  /** Division of the loaded event ("Session" for imported sessions). Default null. */
  division: string | null;
  /** The fleet-derived course engine is on. Default false. */
  engineV2: boolean;
  engineV2Error: string | null | undefined;
  engineV2Result: EngineView | null | undefined;
  /** Event id on the telemetry service, or of an imported session. Default null. */
  eventId: string | null;
  eventName: string | null | undefined;
  /** Sail label to fleet entry, rebuilt on every clock tick. Default empty. */
  fleet: Fleet;
  /** Device id or role alias to frozen position. Absent. */
  frozenCoursePositions: FrozenPositions | undefined;
  /** The course of the race on screen may be used for selection and start facts. Default false. */
  isCourseVerified: boolean;
  /** A mark is being dragged; the race clock holds. Absent. */
  isDraggingMark: boolean | undefined;
  /** Default false. */
  isMarkEditMode: boolean;
  isPlaying: boolean | undefined;
  /** The speed playing, written at each change, so every speed box shows it. Not mirrored. Absent. */
  playbackSpeed: number | undefined;
  /** Status text of the loading overlay (emoji-prefixed), or null. Not mirrored. Absent. */
  loadingMessage: string | null | undefined;
  /** Device id or sail label to manual override. Absent. */
  manualOverrides: Record<string, ManualOverride> | undefined;
  /** Device id to fleet-panel override. Absent. */
  markOverrides: Record<string, MarkOverride> | undefined;
  /** Device id, sail label or manual_ key to a mark placed by hand. Absent. */
  markPosOverrides: Record<string, MarkPosOverride> | undefined;
  /** Default gunTs null, currentTs null. */
  raceInfo: RaceInfo;
  /** Absent; null after a reset. */
  raceMilestones: RaceMilestone[] | null | undefined;
  /** An imported official report. Absent; null after a reset. */
  doroZudedReport: EventReport | null | undefined;
  /** Races of the loaded division. Default empty. */
  races: RaceRecord[];
  /** The racing summary as received. Absent. */
  racingSummary: RacingSummary | undefined;
  regattaInfo: RegattaInfo | undefined;
  /** Absent; null after a reset. */
  reportStartLines: ReportStartLines | null | undefined;
  /** At most 10 boat identifiers, each a device id or a sail label. Default empty. */
  selectedBoats: string[];
  /** Session window of the active race. Default null. */
  sessionWindow: SessionWindow | null;
  /** Default min 0, max 0. */
  timeRange: TimeRange;
  /** Sail label to coverage percentage. Absent. */
  trackQuality: Record<string, number> | undefined;
  /** Trigger: each write (a fresh time in ms) asks the map to fly to the leader. Absent. */
  zoomToLeader: number | undefined;
  /** Trigger: each write (a fresh time in ms) asks the map to frame the selected boats. Absent. */
  zoomToSelected: number | undefined;
}

export type StateKey = keyof StateValues;

/** The web/ folder of the module that defines each key's value and when it changes. */
export const STATE_KEY_OWNERS: Readonly<Record<StateKey, string>> = {
  activeRaceIndex: 'playback',
  apiStatus: 'playback',
  comparisonMode: 'playback',
  connectionStatus: 'playback',
  course: 'playback',
  courseAvailable: 'playback',
  courseNote: 'playback',
  courseLetter: 'map',
  courseWarnings: 'playback',
  derivedWind: 'panels',
  division: 'playback',
  engineV2: 'map',
  engineV2Error: 'playback',
  engineV2Result: 'playback',
  eventId: 'playback',
  eventName: 'playback',
  fleet: 'playback',
  frozenCoursePositions: 'playback',
  isCourseVerified: 'playback',
  isDraggingMark: 'map',
  isMarkEditMode: 'map',
  isPlaying: 'playback',
  playbackSpeed: 'playback',
  loadingMessage: 'app',
  manualOverrides: 'map',
  markOverrides: 'panels',
  markPosOverrides: 'map',
  raceInfo: 'playback',
  raceMilestones: 'playback',
  doroZudedReport: 'import',
  races: 'playback',
  racingSummary: 'playback',
  regattaInfo: 'app',
  reportStartLines: 'import',
  selectedBoats: 'playback',
  sessionWindow: 'playback',
  timeRange: 'playback',
  trackQuality: 'map',
  zoomToLeader: 'panels',
  zoomToSelected: 'panels',
};

export type DefaultedKey =
  | 'connectionStatus'
  | 'apiStatus'
  | 'eventId'
  | 'division'
  | 'fleet'
  | 'raceInfo'
  | 'timeRange'
  | 'races'
  | 'activeRaceIndex'
  | 'selectedBoats'
  | 'comparisonMode'
  | 'isCourseVerified'
  | 'isMarkEditMode'
  | 'courseLetter'
  | 'engineV2'
  | 'sessionWindow'
  | 'derivedWind';

/** The store's seventeen defaults, fresh objects on every call. */
export function stateDefaults(): Pick<StateValues, DefaultedKey> {
  return {
    connectionStatus: 'disconnected',
    apiStatus: 'idle',
    eventId: null,
    division: null,
    fleet: {},
    raceInfo: { gunTs: null, currentTs: null },
    timeRange: { min: 0, max: 0 },
    races: [],
    activeRaceIndex: 0,
    selectedBoats: [],
    comparisonMode: { active: false, trackMode: 'cumulative', unselectedOpacity: 0.15 },
    isCourseVerified: false,
    isMarkEditMode: false,
    courseLetter: null,
    engineV2: false,
    sessionWindow: null,
    derivedWind: null,
  };
}

/** Keys each window keeps for itself: the loading overlay's text and busy state. */
export const UNMIRRORED_KEYS: ReadonlySet<string> = new Set<StateKey>(['loadingMessage', 'apiStatus', 'playbackSpeed']);

/** The part of the store the reset writes through (the store itself, or a stub in tests). */
export interface StateWriter {
  set<K extends StateKey>(key: K, value: StateValues[K]): void;
}

/**
 * Resets the state of an event (loading an event or a file, clearing the cache), in this order. `sessionWindow`,
 * `derivedWind`, `regattaInfo`, `eventName` and `racingSummary` are left alone.
 */
export function resetEventState(s: StateWriter): void {
  s.set('course', null);
  s.set('courseAvailable', null);
  s.set('courseNote', null);
  s.set('doroZudedReport', null);
  s.set('reportStartLines', null);
  s.set('markOverrides', {});
  s.set('markPosOverrides', {});
  s.set('manualOverrides', {});
  s.set('frozenCoursePositions', {});
  s.set('races', []);
  s.set('fleet', {});
  s.set('activeRaceIndex', 0);
  s.set('raceMilestones', null);
  s.set('isCourseVerified', false);
  s.set('selectedBoats', []);
  s.set('courseWarnings', {});
}
