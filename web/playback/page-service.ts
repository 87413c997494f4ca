// The page's one playback service, wired to the page's own store, telemetry client, course store, race build,
// local storage, animation frames and alert. The start-up creates it once and publishes it.
import { getCourseManager } from '../core/course-store';
import { store } from '../core/state-store';
import { normaliseDivision, pickDivision, telemetryClient } from '../core/telemetry';
import { pageWorkerReaders } from '../core/telemetry-page-readers';
import { offThreadBuildWorker } from './off-thread-build';
import { runCourseEngineV2 } from '../course/fleet-engine';
import { pageFleetEngineWorker, type FleetEngineWorker } from '../course/fleet-engine-worker';
import { loadRace } from './race-build';
import { browserClock, PlaybackStreamService, type PlaybackDeps } from './stream-service';
import { warnOnce } from '../core/log';

// The page's one engine worker, started on the first run.
let engineWorker: FleetEngineWorker | null = null;

/** The fleet engine off the page's thread where the platform has workers (the page), in this thread elsewhere. */
function fleetEngine(): PlaybackDeps['runEngineV2'] {
  if (typeof Worker !== 'function') return (tracks, facts) => runCourseEngineV2(tracks, facts);
  return (tracks, facts) => (engineWorker ??= pageFleetEngineWorker()).run(tracks, facts);
}

function localStorageOrNull(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch (err) {
    // A page whose storage is refused (private mode, sandbox) works without it.
    warnOnce('page-service.storage', 'Playback: local storage is refused, nothing is remembered', err);
    return null;
  }
}

/** The page's defaults for every collaborator; `over` replaces some of them. */
export function pagePlaybackDeps(over: Partial<PlaybackDeps> = {}): PlaybackDeps {
  return {
    store,
    telemetry: telemetryClient,
    getCourseManager,
    pickDivision,
    normaliseDivision,
    loadRace,
    runEngineV2: fleetEngine(),
    pageReaders: pageWorkerReaders,
    offThreadBuild: offThreadBuildWorker,
    storage: localStorageOrNull,
    clock: browserClock,
    alert: (message) => globalThis.alert?.(message),
    document: typeof document === 'undefined' ? null : document,
    global: globalThis as unknown as Record<string, unknown>,
    ...over,
  };
}

export function createPlaybackStreamService(over: Partial<PlaybackDeps> = {}): PlaybackStreamService {
  return new PlaybackStreamService(pagePlaybackDeps(over));
}
