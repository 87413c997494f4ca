// The course-shape catalogue and the classifier of the fleet-derived course engine. The catalogue is defined once, in
// the engine; this module hands the page one frozen copy of it and the classifier's operations.
import * as fleet from '../engine/fleet-course';

export type { ClassifyMarkInput, ClassifyVisitInput, CourseFit, RunnerUp } from '../engine/fleet-course';

/** One signal of an Appendix S course: its code, the rounding order as printed, the tokens. */
export interface CourseSignal {
  signal: string;
  printed: string;
  sequence: string[];
}

export interface StandardCourse {
  code: string;
  title: string;
  family: 'windward-leeward' | 'triangle';
  offset: boolean;
  finish: 'leeward' | 'windward';
  finishNote?: string;
  shapeNote?: string;
  source: string;
  signals: CourseSignal[];
}

export interface TrapezoidCourse {
  code: string;
  title: string;
  alsoKnownAs?: string[];
  authority: string;
  evidence: 'measured' | 'family';
  printed: string;
  sequence: string[];
  note: string;
  finishNote?: string;
  measuredAt?: string;
  measuredLegsM?: number[];
}

/** The catalogue record (fields in catalogue order); the documentation fields are left open. */
export interface CourseShapes {
  schemaVersion: number;
  generated: string;
  readThisFirst: string[];
  sources: Record<string, unknown>[];
  markTokens: Record<string, { name: string; kind: string; position?: string; side?: string }>;
  signalNumberMeaning: string;
  courses: StandardCourse[];
  classCourses: {
    note: string;
    trapezoidFamily: {
      authority: string;
      geometryChecks: { leg1ToMark2Fraction: number; mark2TwaDeg: number; [key: string]: unknown };
      [key: string]: unknown;
    };
    ilca: TrapezoidCourse[];
  };
  geometry: { note: string; ilca: Record<string, unknown> };
  howClassifyShouldUseThis: string[];
}

function deepFreeze<T>(value: T): Readonly<T> {
  if (value && typeof value === 'object') {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

let shapes: Readonly<CourseShapes> | null = null;
let markNames: Readonly<Record<string, string>> | null = null;

/** `COURSE_SHAPES`: the catalogue, read from the engine once (the engine must be loaded). */
export function courseShapes(): Readonly<CourseShapes> {
  shapes ??= deepFreeze(fleet.courseShapesRecord() as unknown as CourseShapes);
  return shapes;
}

/** `TOKEN_MARK_NAMES`: course token -> the engine's name of the mark it stands for. */
export function tokenMarkNames(): Readonly<Record<string, string>> {
  markNames ??= deepFreeze(fleet.tokenMarkNames());
  return markNames;
}

/** Engine mark name -> course token, or null. */
export function markNameToken(name: unknown): string | null {
  return fleet.markNameToken(name);
}

/** Catalogue token -> common token (`gate2`/`gate4` -> `leeward_gate`, `gate3` -> `outer_gate`). */
export function catalogueToken(token: string): string {
  return fleet.catalogueToken(token);
}

/** Whether a course's roundings explain the sailed tokens, skipping only course offset marks. */
export function sequenceMatches(sailed: readonly string[], course: readonly string[]): boolean {
  return fleet.sequenceMatches(sailed, course);
}

/** The best-fitting course for the named marks and the fleet's visits, with its runner-up, or a warning. */
export function classifyCourse(
  marks: readonly fleet.ClassifyMarkInput[],
  visits: readonly fleet.ClassifyVisitInput[],
): fleet.CourseFit {
  return fleet.classifyCourse(marks, visits);
}
