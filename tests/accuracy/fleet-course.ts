// The fleet-derived course engine's columns of the accuracy table: on each run, the engine over the tracks the page
// built, given the start and finish lines the generator laid. "v2 letter" counts the runs that named the laid
// course's letter (what the classifier names when every laid mark is named and visited once in the laid order; none
// where no catalogue course is that order), out of "v2 runs"; "v2 false" counts the marks it named with no laid mark
// of their kind within 80 m.
import { distanceMeters } from '../../web/core/geo';
import { classifyCourse, tokenMarkNames } from '../../web/course/classify';
import { engineLine, runCourseEngineV2 } from '../../web/course/fleet-engine';
import { MEASURES, type CellRun, type TruthRace } from './scenario-matrix';

interface LaidMark {
  role: string;
  lat: number;
  lon: number;
  relaid?: boolean;
  relayLat?: number;
  relayLon?: number;
}
type LaidRace = TruthRace & { marks: LaidMark[]; finishIsStartLine: boolean };

const TRUE_MARK_M = 80;

// The laid marks an engine mark name stands for.
const ROLES: Record<string, string[]> = {
  'Mark 1': ['top'],
  'Mark 1a': ['offset'],
  'Mark 2': ['wing'],
  'Mark 4p/4s (leeward gate)': ['left_gate', 'right_gate', 'leeward'],
  'Mark 3p/3s (outer gate)': ['mark3p', 'mark3s'],
};

/** The letter the classifier names for the laid course. */
export function laidLetter(race: LaidRace): string | null {
  const names = tokenMarkNames();
  const zones = new Map<string, number>();
  const marks: { name: string; _zoneId: number }[] = [];
  const zoneOf = (token: string): number => {
    if (!zones.has(token)) {
      zones.set(token, zones.size);
      marks.push({ name: names[token], _zoneId: zones.get(token)! });
    }
    return zones.get(token)!;
  };
  for (const m of race.marks) {
    if (m.role === 'left_gate' || m.role === 'leeward') zoneOf('leeward_gate');
    if (m.role === 'mark3p') zoneOf('outer_gate');
  }
  const common: Record<string, string> = { gate2: 'leeward_gate', gate4: 'leeward_gate', gate3: 'outer_gate' };
  const visits = race.courseTokens
    .filter((t) => t !== 'start' && t !== 'finish')
    .map((t, i) => ({ zoneId: zoneOf(common[t] ?? t), ts0: i + 1 }));
  return classifyCourse(marks, visits).letter ?? null;
}

function engineOn(run: CellRun): { letter: string | null; falseMarks: number } {
  const race = run.race as LaidRace;
  const at = (role: string) => race.marks.find((m) => m.role === role);
  const startLine = engineLine(at('rc'), at('pin'));
  const finishLine = engineLine(at('finish_a'), at('finish_b')) ?? (race.finishIsStartLine ? startLine : null);
  const { doc } = runCourseEngineV2(run.tracks, { startLine, finishLine, division: null, raceNumber: 1 });
  const near = (m: { lat: number; lon: number }, t: LaidMark) =>
    distanceMeters(t.lat, t.lon, m.lat, m.lon) < TRUE_MARK_M ||
    (!!t.relaid && distanceMeters(t.relayLat!, t.relayLon!, m.lat, m.lon) < TRUE_MARK_M);
  const falseMarks = doc.marks.filter((m) => !race.marks.some((t) => (ROLES[m.name] ?? []).includes(t.role) && near(m, t)));
  return { letter: doc.course.letter ?? null, falseMarks: falseMarks.length };
}

const seen = new WeakMap<CellRun, ReturnType<typeof engineOn>>();
const once = (run: CellRun) => {
  if (!seen.has(run)) seen.set(run, engineOn(run));
  return seen.get(run)!;
};

MEASURES.push(
  { key: 'v2Right', head: 'v2 letter', combine: 'sum', of: (r) => (once(r).letter === laidLetter(r.race as LaidRace) ? 1 : 0) },
  { key: 'v2Runs', head: 'v2 runs', combine: 'sum', of: () => 1 },
  { key: 'v2False', head: 'v2 false', combine: 'sum', of: (r) => once(r).falseMarks },
);
