// The playback service: takes an event from the telemetry service into memory, keeps the races it has built, stores
// the user's overrides of each race, drives the race clock and publishes the fleet at the playhead. One instance per
// page; panels, the map and the imports call it directly and follow its results through the state store.
import { AppConstants } from '../core/constants';
import { warnOnce } from '../core/log';
import { distanceMeters, outOfRangeNote, positionOf, type LatLon } from '../core/geo';
import type { RaceRows } from '../core/row-store';
import type { TelemetryPageReaders } from '../core/telemetry-page-readers';
import type { OffThreadBuild } from './off-thread-build';
import { resetEventState, type StateKey, type StateValues } from '../core/state-keys';
import type {
  CourseSchema,
  CoursesAnswer,
  DivisionRecord,
  RaceRecord,
  RacingSummary,
  TelemetryPage,
} from '../core/telemetry-records';
import type { RoundingZoneScan } from '../engine/course';
import { interpolateFleetAt } from './interpolate-fleet';
import { emptyRace, sessionBounds, type LoadedRace } from './loaded-race';
import { pageArchiveFiles, readRaceFile, type ArchiveFiles, type RaceFile } from './load-from-json';
import {
  divisionSlug,
  isDeviceSessionEvent,
  legacyOverridesKey,
  overridesKey,
  raceStartsKey,
  sessionWindowKey,
  staleKeys,
  type KeyContext,
  type KeyValueStorage,
} from './storage-keys';
import {
  createTrackTable,
  DEFAULT_COMPARISON_MODE,
  ownEntry,
  type ComparisonMode,
  type DeviceId,
  type FrozenPositions,
  type OverridesBundle,
  type RaceAnalyticsSnapshot,
  type SessionWindow,
  type TimeRange,
  type TrackTable,
} from '../core/race-records';
import { waypointAtTs, type PositionMap } from './waypoint-lookup';

// ---------------------------------------------------------------------------------------------------------------
// Collaborators, each a small table so that a test stubs one object.

/** The part of the state store the service uses. */
export interface PlaybackStore {
  get<K extends StateKey>(key: K): StateValues[K];
  set<K extends StateKey>(key: K, value: StateValues[K]): void;
  /** A write whose failing subscribers do not stop the others; returns their failures. */
  publish?<K extends StateKey>(key: K, value: StateValues[K]): unknown[];
}

export interface PlaybackTelemetry {
  getRacingSummary(eventId: string): Promise<RacingSummary>;
  getCourses(eventId: string, division?: string | null): Promise<CoursesAnswer>;
  /** Used by the race build, which pages through a race's rows. */
  getTelemetry(
    eventId: string,
    after: number,
    before?: number | null,
    division?: string | null,
    limit?: number,
  ): Promise<TelemetryPage>;
  /** A page's bytes unread, where the client can hand them: the build then asks for the next page before reading. */
  getTelemetryBytes?(
    eventId: string,
    after: number,
    before?: number | null,
    division?: string | null,
    limit?: number,
  ): Promise<Uint8Array>;
}

/** The part of the course store the service uses. */
export interface PlaybackCourseStore {
  courses: unknown;
  _adoptedLegacy: number | null;
  save(raceIndex?: number): unknown;
  getStartLine(raceIndex?: number): { rc: LatLon | null; pin: LatLon | null } | null;
  getAllPositions(raceIndex?: number): Record<string, { lat: number; lon: number; role?: string | null }> | null;
  getPositionByRole?(role: string, raceIndex?: number): LatLon | null;
}

/** What the race build hands the fleet-derived course engine: where the lines are and which race it is. */
export interface FleetEngineFacts {
  startLine: { a: LatLon; b: LatLon } | null;
  finishLine: { a: LatLon; b: LatLon } | null;
  division: string | null;
  raceNumber: number;
  ocs: Record<string, never>;
}

/** The fleet-derived course engine over the race's tracks, in this thread or settling later; only its view is kept. */
type FleetEngineOutcome = { app: NonNullable<StateValues['engineV2Result']> };
export type RunFleetEngine = (tracks: TrackTable, facts: FleetEngineFacts) => FleetEngineOutcome | Promise<FleetEngineOutcome>;

/** The page's monotonic clock and animation frames. */
export interface FrameClock {
  now(): number;
  frame(callback: (time: number) => void): number;
  cancelFrame(handle: number): void;
}

/**
 * Builds race `raceIndex` of the loaded event into the service; settles with whether it was built, never rejects.
 *
 * What a build owes the service:
 * - take `openBuild()` first and check `isCurrentBuild(ticket)` after every wait (pages, pauses): once it is false a
 *   reset or a later build owns the service, and this build writes nothing more (caches, tracks, state);
 * - read the race's rows before it changes anything of the race on screen, so that a race without telemetry
 *   leaves it as it was;
 * - build the tracks into a table of its own (`createTrackTable`) and hand the built race to `applyRace`, as one
 *   record, only at the end;
 * - read the overrides with `loadOverridesFromLocalStorage` (the engine screens a save from before fleets were stored
 *   apart, and its `screenedAwayKeys` become `_screenedAwayKeys`), position lookups through `getWaypointAtTs` (it
 *   uses `_fastOverridesCache` / `_fastFrozenCache` while they are set);
 * - on a change of race (index other than the state's `activeRaceIndex`) set the state's `sessionWindow` to null
 *   before reading the window, so a window edited for one race does not clip the next; a rebuild of the same race
 *   keeps the state's window;
 * - end with `seek` to two minutes before the gun and `stop`.
 */
export type RaceBuilder = (service: PlaybackStreamService, raceIndex: number) => Promise<boolean>;

export interface PlaybackDeps {
  store: PlaybackStore;
  telemetry: PlaybackTelemetry;
  /** The course store of an event (the one instance; an empty id gives the current one). */
  getCourseManager: (eventId?: string | null) => PlaybackCourseStore;
  pickDivision: (divisions: DivisionRecord[] | undefined, wanted: string | null | undefined) => DivisionRecord;
  normaliseDivision: (name: string | null | undefined) => string;
  loadRace: RaceBuilder;
  /** The fleet-derived course engine, run after a build while the state `engineV2` is on. */
  runEngineV2?: RunFleetEngine;
  /** Local storage, or null where the platform refuses it. */
  storage: () => KeyValueStorage | null;
  clock: FrameClock;
  alert: (message: string) => void;
  /** The pause between two telemetry pages of a build; a timer by default. */
  sleep?: (ms: number) => Promise<void>;
  /** Readers of one download's telemetry pages off the page's thread; none (or null) reads them on it. */
  pageReaders?: () => TelemetryPageReaders | null;
  /** A builder of one download's race off the page's thread; none (or null) builds on it. */
  offThreadBuild?: () => OffThreadBuild | null;
  /** Where the header's event line lives; null in a page without one. */
  document?: Pick<Document, 'querySelector'> | null;
  /** The page's global object, where the service is published. */
  global?: Record<string, unknown> | null;
}

/** The page's own clock: `performance.now` and animation frames. */
export const browserClock: FrameClock = {
  now: () => performance.now(),
  frame: (cb) => requestAnimationFrame(cb),
  cancelFrame: (h) => cancelAnimationFrame(h),
};

/** Frames are at least this far apart (ms): about thirty ticks a second. */
export const MIN_TICK_MS = 33;
/** A tick advances by at most this much wall time (ms), so a stalled page never jumps the race. */
export const MAX_TICK_ADVANCE_MS = 100;
/** Boats that can be selected for comparison at once. */
export const MAX_SELECTED_BOATS = 10;
/** Race starts closer than this to a stored one are the same start (ms). */
export const RACE_START_MERGE_MS = 2000;

/** The playback speeds the panels offer. */
export const PLAYBACK_SPEEDS = [1, 2, 5, 20] as const;

const errorMessage = (err: unknown): string => (err instanceof Error ? err.message : String(err));

const escapeHtml = (s: string): string =>
  s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

const isMapObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** A load or build in flight, told apart from later ones. */
export interface BuildTicket {
  readonly event: number;
  readonly build: number;
}

export class PlaybackStreamService {
  animationFrameId: number | null = null;
  lastTickTime: number | null = null;
  boatTracks: TrackTable = createTrackTable();
  currentTs = 0;
  isPlaying = false;
  playbackSpeed: number = AppConstants.DEFAULT_PLAYBACK_SPEED;
  currentEventId: string | null = null;
  currentDivision: string | null = null;
  isLoaded = false;
  fields: string[] | null = null;
  raceRowsCache = new Map<number, RaceRows>();
  raceFieldsCache = new Map<number, string[]>();
  analyticsCache = new Map<number, RaceAnalyticsSnapshot>();
  minTs = 0;
  maxTs = 0;
  effStart = 0;
  effEnd = 0;
  _sessionWin: SessionWindow | null = null;
  leftGateSn: DeviceId | null = null;
  rightGateSn: DeviceId | null = null;
  _activeFinSn1: DeviceId | null = null;
  _activeFinSn2: DeviceId | null = null;
  _frozenFin1: LatLon | null = null;
  _frozenFin2: LatLon | null = null;
  _fleetFinishTs: number | null = null;
  _finLineFrozen1: LatLon | null = null;
  _finLineFrozen2: LatLon | null = null;
  roundingZones: RoundingZoneScan | null = null;
  courseWalkCourse: unknown[] = [];
  raceLegCount = 0;
  raceLegCountInfo: unknown = null;
  _fastOverridesCache: PositionMap | null = null;
  _fastFrozenCache: PositionMap | null = null;
  _overridesFromLegacyKey = false;
  _screenedAwayKeys = new Set<string>();
  _gateOrdinalBySn: Record<string, number> | null = null;
  /** Why the last build failed, as the build reports it; null after a success or before any build. */
  lastBuildError: unknown = null;
  /** Set while a recalculation rebuilds the race on screen: its build keeps the state's overrides. */
  _keepStateOverrides = false;
  /** Counts the fleet engine's runs: only the latest one publishes. */
  private engineRuns = 0;

  /** Bumped by every reset of the event: loads and builds of an earlier event stop writing. */
  _eventGeneration = 0;
  /** Bumped by every load of an event: a load overtaken while it reads the event's summary stops. */
  private _loadGeneration = 0;
  /** The loading state before the loads still reading their summary, put back when the last of them fails. */
  private _beforeLoad: readonly [StateValues['apiStatus'], StateValues['loadingMessage']] | null = null;
  /** Bumped by every build: a build overtaken by a later one stops writing. */
  _buildGeneration = 0;
  /** The last write of the user's data failed (the user was told). */
  private _saveFailing = false;
  /** Errors of the clock's followers already logged, by message. */
  private readonly tickErrorsSeen = new Set<string>();

  readonly deps: PlaybackDeps;

  constructor(deps: PlaybackDeps) {
    this.deps = deps;
  }

  private get store(): PlaybackStore {
    return this.deps.store;
  }

  private storage(): KeyValueStorage | null {
    try {
      return this.deps.storage();
    } catch (err) {
      warnOnce('stream-service.storage', 'Playback: local storage is refused, nothing is remembered', err);
      return null;
    }
  }

  private courseManager(): PlaybackCourseStore {
    return this.deps.getCourseManager(this.currentEventId ?? this.store.get('eventId'));
  }

  // -------------------------------------------------------------------------------------------------------------
  // Generations: a build takes a ticket when it starts and checks it after every wait.

  /** Starts a build: every earlier build of this event is superseded. */
  openBuild(): BuildTicket {
    this._buildGeneration += 1;
    return { event: this._eventGeneration, build: this._buildGeneration };
  }

  /** The build still owns the service: no reset and no later build came since it started. */
  isCurrentBuild(ticket: BuildTicket): boolean {
    return ticket.event === this._eventGeneration && ticket.build === this._buildGeneration;
  }

  // -------------------------------------------------------------------------------------------------------------
  // Event loading.

  /** Builds a race of the loaded event; the race selector, the editing commands and the session import call it.
   * Another race than the one on screen starts from its own stored session window (the build drops the window
   * on screen once the new race's rows are in hand): a window edited for one race does not clip the next. */
  loadRace(raceIndex: number): Promise<boolean> {
    this.lastBuildError = null;
    return this.deps.loadRace(this, raceIndex);
  }

  /** Opens an exported race file (parsed; `path` when the host's picker gave one). Never rejects. The file is read
   * and judged first: a refused file leaves the loaded event, its caches and the stored courses exactly as they were. */
  async loadFromJSON(data: unknown, path: string | null = null, files: ArchiveFiles = pageArchiveFiles): Promise<boolean> {
    const s = this.store;
    const status = [s.get('apiStatus'), s.get('loadingMessage')] as const;
    let file: RaceFile;
    try {
      file = await readRaceFile(s, data, path, files);
    } catch (err) {
      console.error('Failed to load from JSON:', err);
      s.set('apiStatus', status[0]);
      s.set('loadingMessage', status[1]);
      this.deps.alert(`Failed to load file: ${errorMessage(err)}`);
      return false;
    }
    try {
      this.openRaceFile(file);
    } catch (err) {
      console.error('Failed to load from JSON:', err);
      s.set('apiStatus', 'error');
      s.set('connectionStatus', 'disconnected');
      this.deps.alert(`Failed to load file: ${errorMessage(err)}`);
    }
    return true;
  }

  /** Puts a race file that was read on screen: the event it names, every race it holds, and the race it shows. */
  private openRaceFile(file: RaceFile): void {
    const s = this.store;
    this.clearCache(true);
    s.set('apiStatus', 'loading');
    s.set('loadingMessage', '📂 Unpacking saved race data...');
    s.set('fleet', {});
    for (const [k, v] of file.caches.raceRowsCache) this.raceRowsCache.set(k, v);
    for (const [k, v] of file.caches.raceFieldsCache) this.raceFieldsCache.set(k, v);
    for (const [k, v] of file.caches.analyticsCache) this.analyticsCache.set(k, v);

    const { eventId, division, index } = file;
    s.set('eventId', eventId);
    s.set('division', division);
    if (file.eventName) s.set('eventName', file.eventName);
    s.set('regattaInfo', file.regattaInfo);
    this.currentEventId = eventId;
    this.currentDivision = division;
    s.set('races', file.races);
    s.set('activeRaceIndex', index);
    if (file.course) s.set('course', file.course);

    // Read once the file's event and race are the state's: the window is stored under them.
    const win = s.get('sessionWindow') ?? this.loadSessionWindow() ?? null;
    s.set('sessionWindow', win);
    const { effStart, effEnd } = sessionBounds(file.savedRange, win);
    const gun = file.gunTs;
    const range: TimeRange = { min: file.savedRange.min ?? 0, max: file.savedRange.max ?? 0 };
    const vkx = isDeviceSessionEvent(eventId);
    s.set('timeRange', range);
    s.set('raceInfo', win ? { currentTs: effStart, gunTs: vkx ? effStart : gun } : { currentTs: range.min, gunTs: gun });
    if (file.milestones) s.set('raceMilestones', file.milestones);

    const race: LoadedRace = { ...file.race, effStart, effEnd, sessionWindow: win };
    this.applyRace(race);
    if (!range.min && race.minTs) {
      // The file gives no range: its fixes span it.
      s.set('timeRange', { min: race.minTs, max: race.maxTs });
      s.set('raceInfo', { currentTs: race.minTs, gunTs: gun });
    }

    this.analyticsCache.set(index, {
      boatTracks: race.tracks,
      fields: race.fields ?? [],
      timeRange: s.get('timeRange'),
      raceInfo: s.get('raceInfo'),
      raceMilestones: s.get('raceMilestones') ?? [],
      leftGateSn: race.leftGateSn,
      rightGateSn: race.rightGateSn,
    });
    this.isLoaded = true;
    s.set('apiStatus', 'idle');
    s.set('isCourseVerified', true);

    this.seek(gun !== null ? gun - AppConstants.PRE_START_OFFSET_MS : s.get('timeRange').min);
    if (!this.isPlaying) this.startPlayback(false);
    const dropped = file.droppedOutOfRange;
    console.log(`📂 Loaded from file: ${eventId} / ${division} (Race ${index + 1})${dropped ? ` · ⚠️ ${outOfRangeNote(dropped)}` : ''}`);
  }

  /**
   * Loads an event and builds its last race that has telemetry. Never rejects. Until the event's racing summary has
   * been read and found usable, nothing of the race on screen changes: a bad link or an unknown event leaves the page
   * as it was. `info` names the event as the link or the race library does; it becomes `regattaInfo` with the event.
   */
  async loadAndStart(eventId: string, division: string | null = null, info: StateValues['regattaInfo'] | null = null): Promise<void> {
    const s = this.store;
    const load = ++this._loadGeneration;
    const resets = this._eventGeneration;
    // A later load, or a reset, took over while the summary was on its way.
    const overtaken = (): boolean => load !== this._loadGeneration || resets !== this._eventGeneration;
    // What the page showed before the first of the loads still reading their summary.
    const before = (this._beforeLoad ??= [s.get('apiStatus'), s.get('loadingMessage')]);
    let summary: RacingSummary;
    let picked: DivisionRecord;
    let races: RaceRecord[];
    try {
      s.set('loadingMessage', '📡 Connecting to Vakaros servers...');
      s.set('apiStatus', 'loading');
      summary = await this.deps.telemetry.getRacingSummary(eventId);
      if (overtaken()) return;
      picked = this.deps.pickDivision(summary?.divisions, division);
      races = Array.isArray(picked.races) ? picked.races : [];
      if (races.length === 0) throw new Error(`Division "${picked.division}" exists but has no recorded races.`);
    } catch (err) {
      if (overtaken()) return;
      this._beforeLoad = null;
      console.error('Failed to initialize playback:', err);
      s.set('loadingMessage', before[1]);
      s.set('apiStatus', before[0]);
      this.deps.alert(`Could not load regatta:\n\n${errorMessage(err)}`);
      return;
    }
    this._beforeLoad = null;

    this.clearCache(true);
    const generation = this._eventGeneration;
    const current = (): boolean => generation === this._eventGeneration;
    s.set('apiStatus', 'loading');
    s.set('eventId', eventId);
    s.set('division', picked.division);
    this.currentEventId = eventId;
    this.currentDivision = picked.division;
    if (info) s.set('regattaInfo', info);
    try {
      s.set('racingSummary', summary);
      const eventName = summary?.name || summary?.eventName || summary?.event?.name || null;
      if (eventName) s.set('eventName', eventName);
      this.showEventHeader(picked.division, eventName || eventId);
      s.set('races', races);

      const buildsBefore = this._buildGeneration;
      await this.loadCourse(eventId, picked.division, current);
      if (!current()) return;
      // A race was picked from the list while the course downloaded.
      if (this._buildGeneration !== buildsBefore) return;

      for (let index = races.length - 1; index >= 0; index--) {
        const opened = this._buildGeneration;
        const built = await this.loadRace(index);
        if (!current()) return;
        if (built) return;
        // A race picked while this one loaded took the service over: that build is what the user wants.
        if (this._buildGeneration > opened + 1) return;
        const why = this.lastBuildError;
        if (why && !(why instanceof Error && why.name === 'NoTelemetryError')) throw why;
        console.warn(`Race ${index + 1} has no telemetry data, trying previous race...`);
      }
      throw new Error('No telemetry data found for any race in this regatta.');
    } catch (err) {
      if (!current()) return;
      console.error('Failed to initialize playback:', err);
      // The event is on screen with no race of it: no clock or span of the race before.
      s.set('raceInfo', { gunTs: null, currentTs: null });
      s.set('timeRange', { min: 0, max: 0 });
      s.set('apiStatus', 'error');
      s.set('connectionStatus', 'disconnected');
      this.deps.alert(`Could not load regatta:\n\n${errorMessage(err)}`);
    }
  }

  private async loadCourse(eventId: string, division: string, current: () => boolean): Promise<void> {
    const s = this.store;
    const held = s.get('course');
    // The other window's load may have been mirrored in while this one waited.
    if (held && typeof held === 'object') {
      s.set('courseAvailable', true);
      return;
    }
    s.set('loadingMessage', '🗺️ Downloading regatta course marks...');
    try {
      const answer = await this.deps.telemetry.getCourses(eventId, division);
      if (!current()) return;
      const courses: CourseSchema[] = Array.isArray(answer?.courses) ? answer.courses : [];
      s.set('courseNote', answer?.notes?.join(' ') || null);
      if (courses.length === 0) {
        s.set('courseAvailable', false);
        return;
      }
      const want = this.deps.normaliseDivision(division);
      const course = courses.find((c) => this.deps.normaliseDivision(c?.division) === want) ?? courses[0];
      s.set('course', course);
      s.set('courseAvailable', true);
    } catch (err) {
      if (!current()) return;
      console.warn('Could not load courses', err);
      s.set('courseNote', `The course marks are missing: the course answer failed (${errorMessage(err)}).`);
      s.set('courseAvailable', false);
    }
  }

  private showEventHeader(divisionName: string, eventName: string): void {
    const el = this.deps.document?.querySelector('.header-event-info') as HTMLElement | null | undefined;
    if (!el) return;
    el.innerHTML =
      `${escapeHtml(divisionName)} Regatta ` +
      `<span style="color: var(--text-muted); font-weight: 400; font-size: 1.2rem;">| ${escapeHtml(eventName)}</span>`;
  }

  /** The one reset of an event. With purge, stale course snapshots, session windows and race starts leave storage
   * too. A load keeps every stored overrides bundle (the user's marks and course letter); only the clear-cache
   * command (`forgetOverridesOnScreen`) removes the bundle of the race that was on screen. */
  clearCache(purge = true, forgetOverridesOnScreen = false): void {
    if (this.isPlaying) this.stop();
    // Before the race state is reset, so that it names the race that was on screen.
    const overridesOnScreen = purge && forgetOverridesOnScreen ? this.getOverridesCacheKey() : null;
    this._eventGeneration += 1;
    this.analyticsCache = new Map();
    this.raceRowsCache = new Map();
    this.raceFieldsCache = new Map();
    // The tracks, lines, course walk and windows of the race before must not measure or draw the next one.
    this.applyRace(emptyRace());

    const s = this.store;
    resetEventState(s);
    // A window edited for one race must not clip the races of the next event.
    if (s.get('sessionWindow') !== null) s.set('sessionWindow', null);

    if (purge) this.purgeStorage(overridesOnScreen);
    this._fastOverridesCache = null;
    this._fastFrozenCache = null;
    // Told last, so that followers (the course badge) read the state and storage as the reset left them.
    s.set('apiStatus', 'idle');
    console.log('🗑️ Selvane RAM cache and regatta state cleared cleanly.');
  }

  /** Puts a race on the service: every field of the race on screen comes from the one record. */
  applyRace(race: LoadedRace): void {
    this.boatTracks = race.tracks;
    this.fields = race.fields;
    this.minTs = race.minTs;
    this.maxTs = race.maxTs;
    this.effStart = race.effStart;
    this.effEnd = race.effEnd;
    this._sessionWin = race.sessionWindow;
    this.leftGateSn = race.leftGateSn;
    this.rightGateSn = race.rightGateSn;
    this._activeFinSn1 = race.activeFinSn1;
    this._activeFinSn2 = race.activeFinSn2;
    this._frozenFin1 = race.frozenFin1;
    this._frozenFin2 = race.frozenFin2;
    this._fleetFinishTs = race.fleetFinishTs;
    this._finLineFrozen1 = race.finLineFrozen1;
    this._finLineFrozen2 = race.finLineFrozen2;
    this._gateOrdinalBySn = race.gateOrdinalBySn;
    this.courseWalkCourse = race.courseWalkCourse;
    this.roundingZones = race.roundingZones;
    this.raceLegCount = race.raceLegCount;
    this.raceLegCountInfo = race.raceLegCountInfo;
    this._screenedAwayKeys = race.screenedAwayKeys;
  }

  /** The race on screen as a record, for a change of a few of its parts. */
  heldRace(): LoadedRace {
    return {
      tracks: this.boatTracks,
      fields: this.fields,
      minTs: this.minTs,
      maxTs: this.maxTs,
      effStart: this.effStart,
      effEnd: this.effEnd,
      sessionWindow: this._sessionWin,
      leftGateSn: this.leftGateSn,
      rightGateSn: this.rightGateSn,
      activeFinSn1: this._activeFinSn1,
      activeFinSn2: this._activeFinSn2,
      frozenFin1: this._frozenFin1,
      frozenFin2: this._frozenFin2,
      fleetFinishTs: this._fleetFinishTs,
      finLineFrozen1: this._finLineFrozen1,
      finLineFrozen2: this._finLineFrozen2,
      gateOrdinalBySn: this._gateOrdinalBySn,
      courseWalkCourse: this.courseWalkCourse,
      roundingZones: this.roundingZones,
      raceLegCount: this.raceLegCount,
      raceLegCountInfo: this.raceLegCountInfo,
      screenedAwayKeys: this._screenedAwayKeys,
    };
  }

  private purgeStorage(overridesKeyOnScreen: string | null): void {
    const storage = this.storage();
    let removed = 0;
    if (storage) {
      try {
        if (overridesKeyOnScreen) storage.removeItem(overridesKeyOnScreen);
        for (const key of staleKeys(storage)) {
          storage.removeItem(key);
          removed += 1;
        }
      } catch (err) {
        // Storage refused: nothing in memory depends on it.
        warnOnce('stream-service.purge', 'Playback: stale course snapshots could not be removed from storage', err);
      }
    }
    try {
      const courses = this.courseManager().courses;
      if (courses instanceof Map) courses.clear();
      else if (isMapObject(courses)) for (const k of Object.keys(courses)) delete courses[k];
    } catch (err) {
      // No course store yet.
      warnOnce('stream-service.purge-courses', 'Playback: the cached courses could not be cleared', err);
    }
    if (removed > 0) console.log(`🗑️ Purged ${removed} stale auto course snapshot(s); verified courses kept.`);
  }

  /** Drops the user's overrides of the race on screen and rebuilds it. */
  resetOverrides(): void {
    const key = this.getOverridesCacheKey();
    try {
      this.storage()?.removeItem(key);
    } catch (err) {
      // Storage refused.
      warnOnce('stream-service.reset-overrides', 'Playback: the course overrides could not be removed from storage', err);
    }
    console.log('🧹 Wiped overrides from localStorage for key:', key);
    const s = this.store;
    s.set('markPosOverrides', {});
    s.set('manualOverrides', {});
    s.set('markOverrides', {});
    s.set('frozenCoursePositions', {});
    this._fastOverridesCache = null;
    this._fastFrozenCache = null;
    this.analyticsCache.clear();
    if (Object.keys(this.boatTracks).length > 0) {
      for (const id of Object.keys(this.boatTracks)) {
        if (id.startsWith('mark_') || id.startsWith('manual_')) delete this.boatTracks[id];
      }
      void this.recalculateCourse();
      this.seek(this.currentTs);
    }
  }

  /** Rebuilds the race on screen from its cached rows, keeping the selection, the comparison and the playhead. */
  async recalculateCourse(): Promise<void> {
    const s = this.store;
    const index = typeof s.get('activeRaceIndex') === 'number' ? s.get('activeRaceIndex') : 0;
    this.analyticsCache.delete(index);
    try {
      this.courseManager().save(index);
    } catch (err) {
      // No course store for this event.
      warnOnce('stream-service.save-course', 'Playback: the course could not be saved before the rebuild', err);
    }
    const selected = s.get('selectedBoats');
    const comparison = s.get('comparisonMode');
    const restoreSelection = (): void => {
      if (Array.isArray(selected) && selected.length > 0) s.set('selectedBoats', selected);
      if (comparison) s.set('comparisonMode', comparison);
    };
    if (this.raceRowsCache.has(index)) {
      const playhead = this.currentTs || s.get('raceInfo')?.currentTs;
      const wasPlaying = this.isPlaying;
      await this.rebuildKeepingOverrides(index);
      restoreSelection();
      if (playhead) this.seek(playhead);
      if (wasPlaying) this.startPlayback(false);
    } else {
      await this.rebuildKeepingOverrides(index);
      restoreSelection();
    }
  }

  /** The overrides on screen (edits not saved yet included) are what a rebuild of the same race applies. */
  private async rebuildKeepingOverrides(index: number): Promise<void> {
    this._keepStateOverrides = true;
    try {
      await this.loadRace(index);
    } finally {
      this._keepStateOverrides = false;
    }
  }

  /** The lines of the race on screen, its division and number, as the fleet-derived engine takes them. */
  engineV2Facts(): FleetEngineFacts {
    const s = this.store;
    const index = typeof s.get('activeRaceIndex') === 'number' ? s.get('activeRaceIndex') : 0;
    let start: { rc: LatLon | null; pin: LatLon | null } | null = null;
    let finA: LatLon | null = null;
    let finB: LatLon | null = null;
    try {
      const cm = this.courseManager();
      start = cm.getStartLine(index);
      finA = positionOf(cm.getPositionByRole?.('finish_a', index));
      finB = positionOf(cm.getPositionByRole?.('finish_b', index));
    } catch (err) {
      warnOnce('stream-service.engine-lines', 'Playback: the course lines could not be read, the fleet engine goes without them', err);
      start = null;
    }
    const rc = positionOf(start?.rc);
    const pin = positionOf(start?.pin);
    return {
      startLine: rc && pin ? { a: rc, b: pin } : null,
      finishLine: finA && finB ? { a: finA, b: finB } : null,
      division: s.get('division') ?? null,
      raceNumber: index + 1,
      ocs: {},
    };
  }

  /**
   * Runs the fleet-derived course engine on the race on screen and publishes its view, or its failure. A run that
   * settles later (in a worker) publishes only while no later run has started and the event is the same.
   */
  _runEngineV2(): Promise<void> | void {
    const s = this.store;
    const run = this.deps.runEngineV2;
    if (!run) return;
    const ticket = ++this.engineRuns;
    const generation = this._eventGeneration;
    const current = (): boolean => ticket === this.engineRuns && generation === this._eventGeneration;
    const publish = (result: FleetEngineOutcome): void => {
      if (!current()) return;
      s.set('engineV2Result', result.app);
      s.set('engineV2Error', null);
    };
    const fail = (err: unknown): void => {
      if (!current()) return;
      console.error('Course Engine v2 failed:', err);
      s.set('engineV2Error', errorMessage(err));
    };
    try {
      const result = run(this.boatTracks, this.engineV2Facts());
      if (result instanceof Promise) return result.then(publish, fail);
      publish(result);
    } catch (err) {
      fail(err);
    }
  }

  /** Stops the clock and lets go of every race; unpublishes the service. */
  destroy(): void {
    this.stop();
    this.analyticsCache.clear();
    this.raceRowsCache.clear();
    this.raceFieldsCache.clear();
    this.boatTracks = createTrackTable();
    this.isLoaded = false;
    this.isPlaying = false;
    this.currentTs = 0;
    const g = this.deps.global;
    if (g) {
      if (g.playbackStream === this) delete g.playbackStream;
      const services = g.__raceServices as Record<string, unknown> | undefined;
      if (services && services.PlaybackStreamService === this) delete services.PlaybackStreamService;
    }
    console.log('🧹 PlaybackStreamService destroyed');
  }

  // -------------------------------------------------------------------------------------------------------------
  // Stored overrides of the race on screen.

  private keyContext(): KeyContext {
    const s = this.store;
    const index = s.get('activeRaceIndex');
    const races = s.get('races');
    const i = typeof index === 'number' && !Number.isNaN(index) ? index : 0;
    return {
      currentEventId: this.currentEventId,
      stateEventId: s.get('eventId'),
      currentDivision: this.currentDivision,
      stateDivision: s.get('division'),
      activeRaceIndex: index,
      race: Array.isArray(races) ? races[i] : undefined,
      normaliseDivision: this.deps.normaliseDivision,
    };
  }

  getOverridesCacheKey(): string {
    return overridesKey(this.keyContext());
  }

  /** Stores the overrides of the race on screen; false (and the user told) when storage refused them. */
  saveOverridesToLocalStorage(): boolean {
    const s = this.store;
    const key = this.getOverridesCacheKey();
    const bundle: OverridesBundle = {
      markPosOverrides: s.get('markPosOverrides') ?? {},
      manualOverrides: s.get('manualOverrides') ?? {},
      markOverrides: s.get('markOverrides') ?? {},
      frozenCoursePositions: s.get('frozenCoursePositions') ?? {},
      courseLetter: s.get('courseLetter') ?? null,
    };
    try {
      const storage = this.storage();
      if (!storage) throw new Error('local storage is not available');
      storage.setItem(key, JSON.stringify(bundle));
      console.log(`💾 Saved overrides to localStorage [${key}]:`, bundle);
      return this.saved();
    } catch (err) {
      console.warn('Failed to save overrides to localStorage:', err);
      return this.notSaved('Your course changes (marks, roles, course letter)', err);
    }
  }

  /** A write of the user's data went through. */
  private saved(): true {
    this._saveFailing = false;
    return true;
  }

  /** A write of the user's data failed: the user is told, once for a run of failures. */
  private notSaved(what: string, err: unknown): false {
    if (!this._saveFailing) {
      this.deps.alert(
        `⚠️ ${what} could not be saved: the browser's storage is full or refused (${errorMessage(err)}).\n\n` +
          'They apply on this screen only and are lost when you switch race or reload. Free some storage ' +
          '(🗑️ Clear Memory, or the browser\'s site data) and save again.',
      );
    }
    this._saveFailing = true;
    return false;
  }

  loadOverridesFromLocalStorage(): void {
    if (this._keepStateOverrides) {
      // A recalculation of the race on screen: the state holds its overrides, saved or not.
      this._keepStateOverrides = false;
      return;
    }
    const s = this.store;
    const ctx = this.keyContext();
    let key = overridesKey(ctx);
    this._overridesFromLegacyKey = false;
    try {
      const storage = this.storage();
      let text = storage ? storage.getItem(key) : null;
      if (text === null && storage && divisionSlug(ctx) !== '') {
        const legacy = legacyOverridesKey(ctx);
        text = storage.getItem(legacy);
        if (text !== null) {
          this._overridesFromLegacyKey = true;
          key = legacy;
          console.log(
            `📂 No saved course for this fleet yet — trying the pre-fleet save [${legacy}]. Every position in it ` +
              "will be checked against this race's own telemetry before it is used.",
          );
        }
      }
      const bundle = text === null ? null : (JSON.parse(text) as Partial<OverridesBundle> | null);
      if (isMapObject(bundle)) {
        if (isMapObject(bundle.markPosOverrides)) s.set('markPosOverrides', bundle.markPosOverrides);
        if (isMapObject(bundle.manualOverrides)) s.set('manualOverrides', bundle.manualOverrides);
        if (isMapObject(bundle.markOverrides)) s.set('markOverrides', bundle.markOverrides);
        if (isMapObject(bundle.frozenCoursePositions)) s.set('frozenCoursePositions', bundle.frozenCoursePositions);
        s.set('courseLetter', typeof bundle.courseLetter === 'string' ? bundle.courseLetter : null);
        console.log(`📂 Loaded overrides from localStorage [${key}]:`, bundle);
      } else {
        s.set('markPosOverrides', {});
        s.set('manualOverrides', {});
        s.set('markOverrides', {});
        s.set('courseLetter', null);
      }
    } catch (err) {
      console.warn('Failed to load overrides from localStorage:', err);
      s.set('markPosOverrides', {});
      s.set('manualOverrides', {});
      s.set('markOverrides', {});
    }
  }

  // -------------------------------------------------------------------------------------------------------------
  // Race clock.

  startPlayback(fromStart = true): void {
    if (!this.minTs) this.minTs = this.store.get('timeRange')?.min ?? 0;
    if (!this.minTs) return;
    if (fromStart) this.seek(this.minTs);
    this.isPlaying = true;
    this.store.set('isPlaying', true);
    this.store.set('connectionStatus', 'connected');
    this.lastTickTime = this.deps.clock.now();
    this.requestFrame();
  }

  stop(): void {
    if (this.animationFrameId !== null) this.deps.clock.cancelFrame(this.animationFrameId);
    this.animationFrameId = null;
    this.isPlaying = false;
    this.store.set('isPlaying', false);
    this.store.set('connectionStatus', 'disconnected');
  }

  setSpeed(factor: number): void {
    this.playbackSpeed = factor;
    this.store.set('playbackSpeed', factor);
    if (this.isPlaying) {
      this.stop();
      this.startPlayback(false);
    }
  }

  /** The clock's one frame callback, made once rather than on every tick. */
  private readonly onFrame = (time: number): void => this.tick(time);

  private requestFrame(): void {
    // Only a frame asked for outside a tick is still pending: a tick clears its own before it asks again.
    if (this.animationFrameId !== null) this.deps.clock.cancelFrame(this.animationFrameId);
    this.animationFrameId = this.deps.clock.frame(this.onFrame);
  }

  /** One animation frame of the clock. */
  tick(frameTime?: number): void {
    this.animationFrameId = null;
    if (!this.isPlaying) return;
    const now = typeof frameTime === 'number' ? frameTime : this.deps.clock.now();
    // The next frame is asked for before anything else: a follower that throws must not end the loop.
    this.requestFrame();
    if (this.store.get('isDraggingMark') === true) return;
    const elapsed = now - (this.lastTickTime ?? now);
    if (elapsed < MIN_TICK_MS) return;
    this.lastTickTime = now;
    this.currentTs += Math.min(elapsed, MAX_TICK_ADVANCE_MS) * this.playbackSpeed;
    try {
      this.interpolateFleet();
    } catch (err) {
      this.followerFailed(err);
    }
  }

  /** A follower of the clock's writes failed: logged once per message, the tick goes on. */
  private followerFailed(err: unknown): void {
    const msg = errorMessage(err);
    if (!this.tickErrorsSeen.has(msg)) {
      this.tickErrorsSeen.add(msg);
      console.error('Race clock: a follower of the fleet failed:', err);
    }
  }

  /** Writes one of the clock's keys: every follower gets it, whichever of them fails. */
  private publish<K extends StateKey>(key: K, value: StateValues[K]): void {
    const s = this.store;
    if (s.publish) {
      for (const err of s.publish(key, value)) this.followerFailed(err);
      return;
    }
    try {
      s.set(key, value);
    } catch (err) {
      this.followerFailed(err);
    }
  }

  /** Moves the playhead; the fleet is placed afresh, headings and wakes start again. */
  seek(ts: number): void {
    // A time that is not a finite number (a damaged milestone, a NaN from arithmetic) is no place to go.
    if (!Number.isFinite(ts) || Object.keys(this.boatTracks).length === 0) return;
    const range = this.store.get('timeRange');
    let target = ts;
    if (range && typeof range.min === 'number' && typeof range.max === 'number') {
      const clamped = Math.min(Math.max(ts, range.min), range.max);
      if (clamped !== ts && !Number.isNaN(ts)) {
        console.log(
          `⏱️ Seek ${new Date(ts).toISOString()} clamped to telemetry window → ${new Date(clamped).toISOString()}`,
        );
        target = clamped;
      }
    }
    const wasPlaying = this.isPlaying;
    this.stop();
    this.publish('fleet', {});
    for (const id in this.boatTracks) delete this.boatTracks[id].smoothedCog;
    this.currentTs = target;
    this.interpolateFleet(true);
    if (wasPlaying) this.startPlayback(false);
  }

  /** Places the fleet at the playhead and publishes `fleet`, then `raceInfo`. */
  interpolateFleet(force = false): void {
    const s = this.store;
    const range = s.get('timeRange');
    if (range && this.currentTs >= range.max) {
      this.stop();
      if (!force) return;
    }
    const raceInfo = s.get('raceInfo');
    let startLine: { rc: LatLon | null; pin: LatLon | null } | null = null;
    try {
      startLine = this.courseManager().getStartLine(s.get('activeRaceIndex') ?? 0);
    } catch (err) {
      warnOnce('stream-service.start-line', 'Playback: the start line could not be read, the fleet is placed without it', err);
      startLine = null;
    }
    const fleet = interpolateFleetAt({
      tracks: this.boatTracks,
      fleet: s.get('fleet'),
      ts: this.currentTs,
      gunTs: raceInfo?.gunTs,
      positionAt: (id, t) => this.getWaypointAtTs(id, t),
      overrides: this._fastOverridesCache ?? s.get('markPosOverrides'),
      frozen: this._fastFrozenCache ?? s.get('frozenCoursePositions'),
      leftGateSn: this.leftGateSn,
      rightGateSn: this.rightGateSn,
      startLine,
      frozenFin1: this._frozenFin1,
      frozenFin2: this._frozenFin2,
      force,
    });
    if (!fleet) return;
    this.publish('fleet', fleet);
    if (raceInfo) this.publish('raceInfo', { gunTs: raceInfo.gunTs, currentTs: this.currentTs });
  }

  /** Position of a device at a time: placed by hand, else frozen (marks and committee boats), else its fixes. */
  getWaypointAtTs(deviceId: DeviceId, ts: number, ignoreFrozen = false): LatLon | null {
    const s = this.store;
    return waypointAtTs(
      {
        tracks: this.boatTracks,
        overrides: this._fastOverridesCache ?? s.get('markPosOverrides'),
        frozen: this._fastFrozenCache ?? (s.get('frozenCoursePositions') as FrozenPositions | undefined),
      },
      String(deviceId),
      ts,
      ignoreFrozen,
    );
  }

  haversine(lat1: number, lon1: number, lat2: number, lon2: number): number {
    if (![lat1, lon1, lat2, lon2].every((v) => typeof v === 'number' && Number.isFinite(v))) return 0;
    return distanceMeters(lat1, lon1, lat2, lon2);
  }

  // -------------------------------------------------------------------------------------------------------------
  // Selection and comparison.

  private selectionAllowed(): boolean {
    const s = this.store;
    if (isDeviceSessionEvent(this.currentEventId ?? s.get('eventId'))) return true;
    if (s.get('isCourseVerified') === true) return true;
    const info = s.get('raceInfo');
    if (info && typeof info.gunTs === 'number' && typeof info.currentTs === 'number' && info.currentTs < info.gunTs)
      return true;
    return !!s.get('reportStartLines') || s.get('courseAvailable') === true;
  }

  /** The names one boat goes by in a selection: its device id and its sail label. */
  private aliasesOf(id: string): Set<string> {
    const names = new Set([id]);
    const own = ownEntry(this.boatTracks, id);
    if (own) names.add(own.sailNum);
    for (const dev in this.boatTracks) if (this.boatTracks[dev].sailNum === id) names.add(dev);
    return names;
  }

  toggleSelectBoat(id: string): void {
    if (!this.selectionAllowed()) {
      console.warn('🔒 Select boats during the pre-start, or once the course is verified.');
      return;
    }
    const s = this.store;
    const current = Array.isArray(s.get('selectedBoats')) ? s.get('selectedBoats') : [];
    const aliases = this.aliasesOf(String(id));
    let next: string[];
    if (current.some((b) => aliases.has(b))) {
      next = current.filter((b) => !aliases.has(b));
    } else if (current.length >= MAX_SELECTED_BOATS) {
      this.deps.alert('You can spotlight up to 10 boats at once.');
      return;
    } else {
      next = [...current, id];
    }
    s.set('selectedBoats', next);
    s.set('comparisonMode', { ...this.comparisonMode(), active: next.length > 0 });
  }

  clearComparison(): void {
    this.store.set('selectedBoats', []);
    this.store.set('comparisonMode', { ...this.comparisonMode(), active: false });
    console.log('✕ Multi-boat comparison cleared.');
  }

  setComparisonTrackMode(mode: ComparisonMode['trackMode']): void {
    this.store.set('comparisonMode', { ...this.comparisonMode(), trackMode: mode } as ComparisonMode);
  }

  private comparisonMode(): ComparisonMode {
    return { ...DEFAULT_COMPARISON_MODE, ...(this.store.get('comparisonMode') ?? {}) };
  }

  // -------------------------------------------------------------------------------------------------------------
  // Session window of the active race and race starts of the event, in local storage.

  loadSessionWindow(): SessionWindow | null {
    try {
      const text = this.storage()?.getItem(sessionWindowKey(this.keyContext())) ?? null;
      if (text === null) return null;
      const w = JSON.parse(text) as Partial<SessionWindow> | null;
      if (w && typeof w.start === 'number' && typeof w.stop === 'number' && w.start < w.stop) return w as SessionWindow;
      return null;
    } catch (err) {
      warnOnce('stream-service.read-session-window', 'Playback: the saved session window could not be read and is taken as absent', err);
      return null;
    }
  }

  saveSessionWindow(window: SessionWindow | null): boolean {
    try {
      const storage = this.storage();
      if (!storage) throw new Error('local storage is not available');
      const key = sessionWindowKey(this.keyContext());
      if (window && typeof window.start === 'number' && typeof window.stop === 'number') {
        storage.setItem(key, JSON.stringify(window));
      } else {
        storage.removeItem(key);
      }
      return this.saved();
    } catch (err) {
      // The previous value stays.
      console.warn('Failed to save the session window to localStorage:', err);
      return this.notSaved('The session window', err);
    }
  }

  loadRaceStarts(): number[] {
    try {
      const text = this.storage()?.getItem(raceStartsKey(this.keyContext())) ?? null;
      if (text === null) return [];
      const list = JSON.parse(text) as unknown;
      return Array.isArray(list) ? list.filter((v): v is number => typeof v === 'number' && Number.isFinite(v)) : [];
    } catch (err) {
      warnOnce('stream-service.read-race-starts', 'Playback: the saved race starts could not be read and are taken as none', err);
      return [];
    }
  }

  saveRaceStarts(list: readonly unknown[]): void {
    try {
      const storage = this.storage();
      if (!storage) return;
      const key = raceStartsKey(this.keyContext());
      const starts = (Array.isArray(list) ? list : []).filter(
        (v): v is number => typeof v === 'number' && Number.isFinite(v),
      );
      if (starts.length === 0) storage.removeItem(key);
      else storage.setItem(key, JSON.stringify(starts));
      this.saved();
    } catch (err) {
      // The previous value stays.
      console.warn('Failed to save the race starts to localStorage:', err);
      this.notSaved('The race starts', err);
    }
  }

  addRaceStart(ts: number): number[] {
    const starts = this.loadRaceStarts();
    if (typeof ts !== 'number' || !Number.isFinite(ts)) return starts;
    if (!starts.some((s) => Math.abs(s - ts) < RACE_START_MERGE_MS)) starts.push(ts);
    starts.sort((a, b) => a - b);
    this.saveRaceStarts(starts);
    return starts;
  }

  clearRaceStarts(): void {
    try {
      this.storage()?.removeItem(raceStartsKey(this.keyContext()));
    } catch (err) {
      // Storage refused.
      warnOnce('stream-service.clear-race-starts', 'Playback: the race starts could not be removed from storage', err);
    }
  }
}
