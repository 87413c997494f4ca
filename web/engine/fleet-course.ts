// Typed wrappers of the fleet-derived course engine (engine/course/fleet_*, course_shapes): the whole run from the
// race's tracks to the view record the map shows, and the course-shape catalogue with its classifier. Fixes go in as
// typed columns; everything that comes back is a plain record with the page's field names.
import type { LatLon } from '../core/geo';
import { getModule } from './engine';

/** A line by its two ends; for the start line `a` is the committee-boat end and `b` the pin end. */
export interface EngineLine {
  a: LatLon;
  b: LatLon;
}

/** What the caller knows of the race. */
export interface EngineFacts {
  startLine: EngineLine | null;
  finishLine: EngineLine | null;
  division: string | null;
  /** From 1. */
  raceNumber: number | null;
  ocs?: Record<string, never>;
}

/** A waypoint's race stage as the engine reads it. */
export const STAGE_CODE = Object.freeze({ other: 0, racing: 1, finishing: 2, finished: 3, starting: 4 });

/** One track as the engine takes it, in track order; columns hold NaN for missing values. */
export interface FleetTrackInput {
  id: string;
  sail: string | null;
  isMark: boolean;
  isRC: boolean;
  semanticRole: string;
  deleted: boolean;
  /** The track's position in the page's locale order of sail labels. */
  sailRank: number;
  ts: Float64Array;
  lat: Float64Array;
  lon: Float64Array;
  sog: Float64Array;
  cog: Float64Array;
  /** STAGE_CODE per fix. */
  stage: Uint8Array;
}

export interface GunEstimate {
  ts: number | null;
  how: string;
  /** 1, 0.9, 0.5 or 0. */
  confidence: number;
}

export interface WindAxis {
  fromTs: number;
  toTs: null;
  /** Whole degrees: the direction the wind blows from. */
  deg: number;
  how: string;
}

export interface RunnerUp {
  code: string;
  fit: number;
  printed: string;
}

/** The classifier's result. */
export interface CourseFit {
  letter: string | null;
  /** 1 exact, 0.9 exact but for skipped offset marks, 0 when nothing fits. */
  fit: number;
  sequence: string[];
  printed?: string;
  authority?: 'ostrand-ai-labs' | 'appendix-s';
  evidence?: 'measured' | 'family';
  warning: string | null;
  runnerUp: RunnerUp | null;
}

export interface LegStat {
  n: number;
  ts0: number;
  ts1: number;
  distM: number;
  madeGoodM: number;
  elapsedSec: number;
  vmgKn: number | null;
  measured: boolean;
}

export interface EngineBoatLegs {
  id: string;
  sail: string | null;
  coveragePct: number | null;
  longestGapSec: number | null;
  legs: LegStat[];
  finishTs: number | null;
  totalDistM: number;
  totalTimeSec: number | null;
  overallVmgKn: number | null;
}

export interface EngineMark {
  name: string;
  lat: number;
  lon: number;
  confidence: number;
  boatsAgreeing: number;
  _predicted: boolean;
  /** Whole degrees from the start-line midpoint (with a start line). */
  bearing?: number;
  /** Whole metres from the start-line midpoint (with a start line). */
  distanceM?: number;
}

/** The analysis. */
export interface EngineDoc {
  facts: EngineFacts;
  gun: GunEstimate;
  wind: WindAxis[];
  marks: EngineMark[];
  course: CourseFit;
  boats: EngineBoatLegs[];
  warnings: string[];
}

export interface EngineViewMark {
  name: string;
  lat: number;
  lon: number;
  bearing: number | null;
  distanceM: number | null;
  confidence: number;
  boatsAgreeing: number;
  provenance: 'predicted-then-confirmed' | 'fleet';
}

export interface EngineViewCourse {
  letter: string | null;
  fit: number;
  sequence: string[];
  printed: string | null;
  warning: string | null;
  runnerUp: RunnerUp | null;
}

export type EngineViewBoat = Omit<EngineBoatLegs, 'longestGapSec'>;

/** The value of the state `engineV2Result`. */
export interface EngineView {
  marks: EngineViewMark[];
  course: EngineViewCourse | null;
  boats: EngineViewBoat[];
  winner: { sail: string | null; finishTs: number; distM: number } | null;
  leg1MedianM: number | null;
  warnings: string[];
  gun: GunEstimate | null;
  wind: { deg: number; how: string }[];
}

export interface EngineRun {
  doc: EngineDoc;
  app: EngineView;
}

/** A named mark as the classifier reads it. */
export interface ClassifyMarkInput {
  name: string;
  _zoneId?: number;
  _predicted?: boolean;
  _visitTs?: number | null;
}

export interface ClassifyVisitInput {
  zoneId: number;
  ts0: number;
}

/** The embind names of the fleet-derived course engine. */
export interface FleetCourseModule {
  fleetRunCourseEngine(tracks: FleetTrackInput[], facts: EngineFacts): EngineRun;
  fleetEmptyView(): EngineView;
  fleetCourseShapes(): Record<string, unknown>;
  fleetTokenMarkNames(): Record<string, string>;
  fleetMarkNameToken(name: unknown): string | null;
  fleetCatalogueToken(token: string): string;
  fleetSequenceMatches(sailed: string[], course: string[]): boolean;
  fleetClassifyCourse(marks: ClassifyMarkInput[], visits: ClassifyVisitInput[]): CourseFit;
}

const mod = (): FleetCourseModule => getModule<FleetCourseModule>();

/** The whole engine over the race's tracks (in track order). */
export function runFleetCourseEngine(tracks: FleetTrackInput[], facts: EngineFacts): EngineRun {
  return mod().fleetRunCourseEngine(tracks, facts);
}

/** The view with nothing in it. */
export function emptyEngineView(): EngineView {
  return mod().fleetEmptyView();
}

/** The catalogue record, fields in catalogue order (a new copy on each call). */
export function courseShapesRecord(): Record<string, unknown> {
  return mod().fleetCourseShapes();
}

export function tokenMarkNames(): Record<string, string> {
  return mod().fleetTokenMarkNames();
}

export function markNameToken(name: unknown): string | null {
  return mod().fleetMarkNameToken(name);
}

export function catalogueToken(token: string): string {
  return mod().fleetCatalogueToken(token);
}

export function sequenceMatches(sailed: readonly string[], course: readonly string[]): boolean {
  return mod().fleetSequenceMatches([...sailed], [...course]);
}

export function classifyCourse(marks: readonly ClassifyMarkInput[], visits: readonly ClassifyVisitInput[]): CourseFit {
  return mod().fleetClassifyCourse([...marks], [...visits]);
}
