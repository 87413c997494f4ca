// Two entry points for support work from the developer console: `debugCourse` logs the course data of the race on
// screen, `debugToFile` downloads a similar dump as "debug-output.txt". Nothing in the page calls them.
import { warnOnce } from '../core/log';
import type { StateStore } from '../core/state-store';
import { downloadBlob } from '../ui/download';

/** The course store as the dump reads it. */
export interface DebugCourseStore {
  courseKey(raceIndex?: number | null): string;
  getStartLine(raceIndex?: number | null): unknown;
  getAllPositions(raceIndex?: number | null): unknown;
  getCourse(raceIndex?: number | null): unknown;
}

export interface DebugDeps {
  store: Pick<StateStore, 'get'>;
  getCourseManager: (eventId?: string | null) => DebugCourseStore;
  /** The event the playback service holds, asked at each use. */
  currentEventId?: () => string | null | undefined;
  storage?: () => Pick<Storage, 'getItem'> | null | undefined;
  console?: Pick<Console, 'log'>;
  /** Saves the text as a file; by default a temporary object link that is clicked and released. */
  download?: (text: string, name: string) => void;
}

export const DEBUG_FILE_NAME = 'debug-output.txt';

type DebugGlobal = Record<string, unknown>;

const browserDownload = (text: string, name: string): void => downloadBlob(new Blob([text], { type: 'text/plain' }), name);

/** Installs `debugCourse` and `debugToFile` on the global object. */
export function publishDebugFunctions(global: Record<string, unknown>, deps: DebugDeps): void {
  const g = global as DebugGlobal;
  const log = deps.console ?? console;
  const storage = deps.storage ?? (() => globalThis.localStorage);
  const eventId = (): string =>
    deps.currentEventId?.() || (deps.store.get('eventId') as string | null) || '';
  const raceIndex = (): number => {
    const i = deps.store.get('activeRaceIndex');
    return typeof i === 'number' ? i : 0;
  };
  const storedCourse = (cm: DebugCourseStore, race: number): unknown => {
    try {
      const text = storage()?.getItem(cm.courseKey(race));
      return text == null ? null : JSON.parse(text);
    } catch (err) {
      warnOnce('debug-helpers.stored-course', 'Debug: the stored course could not be read and is dumped as null', err);
      return null;
    }
  };

  g.debugCourse = (): void => {
    const race = raceIndex();
    const cm = deps.getCourseManager(eventId());
    log.log('=== DEBUG COURSE INFO ===');
    log.log('Race Index:', race);
    const course = storedCourse(cm, race);
    if (course != null) log.log('Course data from localStorage:', course);
    else log.log('No course data found for this race');
    log.log('State - fleet:', deps.store.get('fleet'));
    log.log('State - activeRaceIndex:', deps.store.get('activeRaceIndex'));
    log.log('CourseManager - startLine:', cm.getStartLine(race));
    log.log('CourseManager - all positions:', cm.getAllPositions(race));
    log.log('CourseManager - full course:', cm.getCourse(race));
    log.log('=== END DEBUG ===');
  };

  g.debugToFile = (): void => {
    const race = raceIndex();
    const cm = deps.getCourseManager(eventId());
    const json = (v: unknown) => JSON.stringify(v ?? null, null, 2);
    const text = [
      '=== DEBUG OUTPUT ===',
      `Race Index: ${race}`,
      `Course: ${json(storedCourse(cm, race))}`,
      `Start Line: ${json(cm.getStartLine(race))}`,
      `Fleet: ${json(deps.store.get('fleet'))}`,
      `Frozen: ${json(deps.store.get('frozenCoursePositions'))}`,
      '=== END DEBUG ===',
    ].join('\n');
    log.log(text);
    (deps.download ?? browserDownload)(text, DEBUG_FILE_NAME);
  };
}
