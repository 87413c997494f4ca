// `loadRace`: builds one race of the loaded event into the playback service. It pages the race's telemetry (or takes
// it from the service's cache), turns the rows into columns once, lets the engine build every track with its legs,
// finishes and results, applies the engine's effects in order (state values, course store, console) and turns the
// engine's tracks into the page's `BoatTrack` records. A race built before is restored from its snapshot instead.
import { RowStore, type RaceRows } from '../core/row-store';
import { CellRows } from '../core/telemetry-page';
import type { StateKey, StateValues } from '../core/state-keys';
import type { RaceRecord, TelemetryPage } from '../core/telemetry-records';
import type { RoundingZoneScan } from '../engine/course';
import { buildRace, rowsToColumns, type BuiltTrack, type RaceBuildResult } from '../engine/playback';
import { isDeviceSessionEvent } from './storage-keys';
import {
  createKeyedMap,
  createTrackTable,
  setTrackColumns,
  waypointView,
  type BoatTrack,
  type FixForm,
  type FrozenPositions,
  type LatLon,
  type LegWindow,
  type RaceAnalyticsSnapshot,
  type RaceMilestone,
  type SessionWindow,
  type TelemetryRow,
  type TrackColumns,
  type TrackTable,
} from './types';

/** Rows asked for per telemetry page. */
export const TELEMETRY_PAGE_ROWS = 100000;
/** Pause between two telemetry pages (ms). */
export const TELEMETRY_PAGE_PAUSE_MS = 15;
/** The fetch starts this long before the race's start (ms). */
export const FETCH_WINDOW_MS = 180000;
/** Loads put the playhead this long before the gun (ms). */
export const PRE_START_OFFSET_MS = 120000;

interface BuildStore {
  get<K extends StateKey>(key: K): StateValues[K];
  set<K extends StateKey>(key: K, value: StateValues[K]): void;
}

/** The course store calls a build makes (one instance per event). */
export interface RaceBuildCourseStore {
  _adoptedLegacy: number | null;
  setEventId(eventId: string): unknown;
  setRaceIndex(index: number): unknown;
  load(raceIndex?: number): unknown;
  getCourse(raceIndex?: number): { source?: string; positions?: Record<string, CourseStorePosition> } | null;
  loadRoles(): Record<string, { role?: string; sail?: string }>;
  saveRoles(): unknown;
  setRole(deviceId: string, role: string, sail?: string): unknown;
  clearRoleFromAllRaces(deviceId: string, role: string): unknown;
  setCourse(raceIndex: number, positions: Record<string, CourseStorePosition>, source?: string): unknown;
}

interface CourseStorePosition {
  lat: number;
  lon: number;
  role?: string | null;
  sail?: string | null;
}

/** What a build carries beyond the snapshot record, so that a restored race is that race and not the last built. */
export interface RaceBuildExtras {
  minTs: number;
  maxTs: number;
  activeFinSn1: string | null;
  activeFinSn2: string | null;
  frozenFin1: LatLon | null;
  frozenFin2: LatLon | null;
  fleetFinishTs: number | null;
  finLineFrozen1: LatLon | null;
  finLineFrozen2: LatLon | null;
  raceLegCount: number;
  raceLegCountInfo: unknown;
  courseWalkCourse: unknown[];
  roundingZones: RoundingZoneScan | null;
  courseWarnings: StateValues['courseWarnings'];
  /** The milestones without the session window's: a restore adds the window in force then. */
  baseMilestones: RaceMilestone[];
  isVkx: boolean;
}

export type BuiltRaceSnapshot = RaceAnalyticsSnapshot & { build?: RaceBuildExtras };

/** The parts of the playback service a build reads and writes. */
export interface RaceBuildService {
  deps: {
    store: BuildStore;
    telemetry: {
      getTelemetry?(
        eventId: string,
        after: number,
        before?: number | null,
        division?: string | null,
        limit?: number,
      ): Promise<TelemetryPage>;
    };
    getCourseManager(eventId?: string | null): unknown;
    sleep?: (ms: number) => Promise<void>;
  };
  boatTracks: TrackTable;
  isPlaying: boolean;
  isLoaded: boolean;
  currentEventId: string | null;
  currentDivision: string | null;
  fields: string[] | null;
  raceRowsCache: Map<number, RaceRows>;
  raceFieldsCache: Map<number, string[]>;
  analyticsCache: Map<number, RaceAnalyticsSnapshot>;
  minTs: number;
  maxTs: number;
  effStart: number;
  effEnd: number;
  _sessionWin: SessionWindow | null;
  leftGateSn: string | null;
  rightGateSn: string | null;
  _activeFinSn1: string | null;
  _activeFinSn2: string | null;
  _frozenFin1: LatLon | null;
  _frozenFin2: LatLon | null;
  _fleetFinishTs: number | null;
  _finLineFrozen1: LatLon | null;
  _finLineFrozen2: LatLon | null;
  courseWalkCourse: unknown[];
  roundingZones: RoundingZoneScan | null;
  raceLegCount: number;
  raceLegCountInfo: unknown;
  _fastOverridesCache: unknown;
  _fastFrozenCache: unknown;
  _overridesFromLegacyKey: boolean;
  _screenedAwayKeys: Set<string>;
  _gateOrdinalBySn: Record<string, number> | null;
  stop(): void;
  seek(ts: number): void;
  loadOverridesFromLocalStorage(): void;
  loadRaceStarts(): number[];
  loadSessionWindow(): SessionWindow | null;
  /** A build takes a ticket first; once the ticket is no longer current (a reset or a later build), it stops. */
  openBuild?(): unknown;
  isCurrentBuild?(ticket: unknown): boolean;
  /** Why the last build failed (a `NoTelemetryError` for a race without rows); a superseded build leaves it. */
  lastBuildError?: unknown;
  _runEngineV2?(): void;
}

/** A race whose telemetry service answered with no rows: the load of an event tries the race before it. */
export class NoTelemetryError extends Error {
  constructor() {
    super('No telemetry data found for this race.');
    this.name = 'NoTelemetryError';
  }
}

/** A build that a reset or a later build overtook while it waited: it ends without writing anything more. */
export class SupersededBuild extends Error {
  constructor() {
    super('superseded by a later build');
  }
}

const defaultSleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

const nullIfNaN = (v: number | null | undefined): number | null =>
  typeof v === 'number' && !Number.isNaN(v) ? v : null;

function playbackStartTs(gun: number | null, first: number | null, fallback: number | null): number {
  const hasFirst = typeof first === 'number' && Number.isFinite(first);
  if (typeof gun === 'number' && Number.isFinite(gun))
    return hasFirst ? Math.max(gun - PRE_START_OFFSET_MS, first) : gun - PRE_START_OFFSET_MS;
  if (typeof fallback === 'number' && Number.isFinite(fallback)) return hasFirst ? Math.max(fallback, first) : fallback;
  return hasFirst ? first : 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Paging.

/** A page's rows, as cells or as lists: cell `c` of row `r`, the row as JSON.parse makes it, and their storing. */
interface PageRows {
  length: number;
  cell(r: number, c: number): unknown;
  row(r: number): unknown;
  store(into: RowStore, drop: ReadonlySet<number>): void;
}

function pageRowsOf(rows: TelemetryPage['Rows'] | undefined): PageRows {
  if (rows instanceof CellRows) {
    return { length: rows.length, cell: (r, c) => rows.cell(r, c), row: (r) => rows.row(r), store: (into, drop) => into.appendCells(rows, drop) };
  }
  const list = Array.isArray(rows) ? rows : [];
  return {
    length: list.length,
    cell: (r, c) => list[r][c],
    row: (r) => list[r],
    store: (into, drop) => into.append(drop.size === 0 ? list : list.filter((_, r) => !drop.has(r))),
  };
}

/**
 * Every row of a race, page by page, into a row store (each page's lists are let go once stored). The service
 * answers rows strictly after `after`, so the next page resumes one millisecond before the last row's time; the rows
 * of that time already received come again and are dropped by identity (their cells, counted), so rows sharing a
 * timestamp across a page boundary all arrive, once.
 */
export async function fetchRaceRows(
  service: RaceBuildService,
  raceIndex: number,
  from: number,
  to: number | null,
  stillCurrent: () => boolean = () => true,
  pageRows: number = TELEMETRY_PAGE_ROWS,
): Promise<{ rows: RowStore; fields: string[] | null }> {
  const { store, telemetry } = service.deps;
  const getPage = telemetry.getTelemetry?.bind(telemetry);
  if (!getPage) throw new Error('Telemetry paging is not available');
  const sleep = service.deps.sleep ?? defaultSleep;
  const eventId = service.currentEventId ?? store.get('eventId') ?? '';
  const division = service.currentDivision ?? store.get('division');
  const rows = new RowStore();
  let fields: string[] | null = null;
  let after = from;
  let boundaryTs: number | null = null;
  // Rows of the boundary time already kept, by their cells, with how many of each.
  let boundary = new Map<string, number>();
  // The last rows kept that share one time cell (`tailTs`): the boundary's rows when the next page resumes then.
  const tail: number[] = [];
  const tailPage: PageRows[] = [];
  let tailTs: unknown;
  // The next page, asked for before this page's rows are stored: storing them overlaps the service's answer.
  let coming: Promise<TelemetryPage> | null = null;
  for (;;) {
    const page: TelemetryPage = await (coming ?? getPage(eventId, after, to, division, pageRows));
    coming = null;
    if (!stillCurrent()) throw new SupersededBuild();
    const got = pageRowsOf(page?.Rows);
    if (got.length === 0) break;
    if (!fields && Array.isArray(page.Fields)) fields = page.Fields;
    const tsAt = fields ? fields.indexOf('ts') : -1;
    const seen = new Map(boundary);
    const dropped = new Set<number>();
    for (let r = 0; r < got.length; r++) {
      const ts = tsAt >= 0 ? got.cell(r, tsAt) : undefined;
      if (boundaryTs !== null && tsAt >= 0 && ts === boundaryTs) {
        const key = JSON.stringify(got.row(r));
        const left = seen.get(key) ?? 0;
        if (left > 0) {
          seen.set(key, left - 1);
          dropped.add(r);
          continue;
        }
      }
      if (tsAt >= 0) {
        if (tail.length > 0 && tailTs !== ts) tail.length = tailPage.length = 0;
        tailTs = ts;
        tail.push(r);
        tailPage.push(got);
      }
    }
    const added = got.length - dropped.size;
    let more = got.length >= pageRows && tsAt >= 0;
    const lastTs = more ? Number(got.cell(got.length - 1, tsAt)) : NaN;
    // A full page of one timestamp cannot move on; nor can a page that brought nothing new.
    if (!Number.isFinite(lastTs) || added === 0 || (to !== null && lastTs > to)) more = false;
    if (more) {
      // Every row of that time kept so far is in `tail`.
      boundaryTs = lastTs;
      boundary = new Map();
      if (tail.length > 0 && tailTs === lastTs) {
        for (let i = 0; i < tail.length; i++) {
          const key = JSON.stringify(tailPage[i].row(tail[i]));
          boundary.set(key, (boundary.get(key) ?? 0) + 1);
        }
      }
    }
    await sleep(TELEMETRY_PAGE_PAUSE_MS);
    if (!stillCurrent()) throw new SupersededBuild();
    if (more) {
      after = lastTs - 1;
      coming = getPage(eventId, after, to, division, pageRows);
    }
    // Synchronous: a failed request is not seen before the loop awaits it.
    got.store(rows, dropped);
    store.set('loadingMessage', `☁️ Race ${raceIndex + 1}: ${rows.length.toLocaleString()} rows downloaded`);
    if (!more) break;
  }
  rows.seal();
  return { rows, fields };
}

// ---------------------------------------------------------------------------------------------------------------
// Engine tracks to page records.

function perLeg(values: Float64Array | undefined, keep: (v: number) => boolean = () => true): Record<number, number> {
  const out: Record<number, number> = {};
  if (!values) return out;
  values.forEach((v, i) => {
    if (keep(v)) out[i + 1] = v;
  });
  return out;
}

/** The page's record of one engine track, fields in the order a build fills them. */
export function boatTrackOf(t: BuiltTrack, stages: string[], hasStatus: boolean): BoatTrack {
  const f = t.fixes;
  const cols: TrackColumns = {
    n: f.ts.length,
    ts: f.ts,
    lat: f.lat,
    lon: f.lon,
    cog: f.cog,
    sog: f.sog,
    heel: f.heel,
    trim: f.trim,
    status: f.status,
    leg: f.leg,
  };
  const form: FixForm = { stage: f.stage, stages, hasStatus, withLeg: !t.isMark, positionsOnly: t.positionsOnly };
  const track: BoatTrack = {
    sailNum: t.sailNum,
    color: t.color,
    isMark: t.isMark,
    isRC: t.isRC,
    semanticRole: t.semanticRole,
    markSource: t.markSource,
    currentWpIdx: 0,
    waypoints: waypointView(cols, form),
  };
  if (!t.isMark && !t.isRC) {
    track.isOCS = t.isOCS;
    track.ocsClearTs = t.ocsClearTs;
    track.ocsLastFlaggedTs = t.ocsLastFlaggedTs;
  }
  if (t.tracked) {
    track.unmeasuredLegs = t.unmeasuredLegs ?? [];
    if (t.leg2StartSide !== undefined) track.leg2StartSide = t.leg2StartSide;
    if (t.finishLineSide !== undefined) track.finishLineSide = t.finishLineSide;
    if (t.finishTs != null) {
      track.finishTs = t.finishTs;
      track.finishLat = t.finishLat ?? undefined;
      track.finishLon = t.finishLon ?? undefined;
    }
    if (t.courseWalk) track.courseWalk = t.courseWalk;
    if (t.finishDeltaMeters != null) track.finishDeltaMeters = t.finishDeltaMeters;
    if (t.finishDeltaSeconds != null) track.finishDeltaSeconds = t.finishDeltaSeconds;
  }
  if (t.hasResults) {
    track.mVmg = t.mVmg;
    const windows: Record<number, LegWindow> = {};
    for (const w of t.legWindows ?? []) {
      windows[w.leg] = w.fromWalk
        ? { start: w.start as number, end: w.end, name: w.name, witnessed: w.witnessed, fromWalk: true }
        : { start: w.start as number, end: w.end, sourceLeg: w.sourceLeg as number };
    }
    track.legWindows = windows;
    track.legCount = t.legCount;
    track.legDistMeters = perLeg(t.legDistMeters);
    track.totalDistMeters = t.totalDistMeters;
    track.legVmg = perLeg(t.legVmg);
    track.legMadeGoodMeters = perLeg(t.legMadeGoodMeters, (v) => !Number.isNaN(v));
    track.overallVmg = t.overallVmg;
    track.legDebrief = t.legDebrief;
    track.coveragePct = t.coveragePct ?? null;
    track.longestGapSec = t.longestGapSec ?? null;
  }
  if (t.hasRank) {
    track.isDNF = t.isDNF;
    track.finishRank = t.finishRank;
  }
  setTrackColumns(track, cols);
  return track;
}

// ---------------------------------------------------------------------------------------------------------------
// The request.

const entries = <T>(m: Record<string, T> | null | undefined): [string, T][] =>
  m && typeof m === 'object' ? Object.keys(m).map((k) => [k, m[k]] as [string, T]) : [];

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

function courseStore(service: RaceBuildService): RaceBuildCourseStore {
  return service.deps.getCourseManager(service.currentEventId ?? service.deps.store.get('eventId')) as RaceBuildCourseStore;
}

// ---------------------------------------------------------------------------------------------------------------
// Effects.

function applyState(store: BuildStore, key: string, r: RaceBuildResult): void {
  switch (key) {
    case 'sessionWindow':
      store.set('sessionWindow', r.sessionWindow ?? null);
      break;
    case 'timeRange':
      store.set('timeRange', { min: r.minTs as number, max: r.maxTs as number });
      break;
    case 'raceInfo':
      store.set('raceInfo', { gunTs: r.gunTs, currentTs: r.currentTs });
      break;
    case 'courseWarnings':
      store.set('courseWarnings', {
        startLineLength: r.startLineLength ?? undefined,
        maxPlausibleLine: r.maxPlausibleLine ?? undefined,
      });
      break;
    case 'markPosOverrides': {
      // The screening of old saves dropped some: keep the state's own records of the others.
      const held = store.get('markPosOverrides') ?? {};
      const m = createKeyedMap<NonNullable<StateValues['markPosOverrides']>[string]>();
      for (const { key: k, ...rest } of r.markPosOverrides)
        m[k] = Object.prototype.hasOwnProperty.call(held, k) ? held[k] : rest;
      store.set('markPosOverrides', m);
      break;
    }
    case 'raceMilestones':
      store.set('raceMilestones', r.milestones);
      break;
    case 'frozenCoursePositions':
      store.set('frozenCoursePositions', frozenMap(r));
      break;
  }
}

function frozenMap(r: RaceBuildResult): FrozenPositions {
  const m: FrozenPositions = {};
  for (const f of r.frozenCoursePositions) {
    const numeric = /^-?\d+(\.\d+)?$/.test(f.sn);
    m[f.key] = { lat: f.lat, lon: f.lon, sail: f.sail, sn: numeric ? Number(f.sn) : f.sn };
  }
  return m;
}

// ---------------------------------------------------------------------------------------------------------------
// Restore.

function restoreSnapshot(service: RaceBuildService, raceIndex: number, snap: BuiltRaceSnapshot): void {
  const store = service.deps.store;
  const isVkx = isDeviceSessionEvent(service.currentEventId ?? store.get('eventId'));
  service.boatTracks = snap.boatTracks;
  service.fields = snap.fields;
  service.leftGateSn = snap.leftGateSn;
  service.rightGateSn = snap.rightGateSn;
  const extra = snap.build;
  if (extra) {
    service.minTs = extra.minTs;
    service.maxTs = extra.maxTs;
    service._activeFinSn1 = extra.activeFinSn1;
    service._activeFinSn2 = extra.activeFinSn2;
    service._frozenFin1 = extra.frozenFin1;
    service._frozenFin2 = extra.frozenFin2;
    service._fleetFinishTs = extra.fleetFinishTs;
    service._finLineFrozen1 = extra.finLineFrozen1;
    service._finLineFrozen2 = extra.finLineFrozen2;
    service.raceLegCount = extra.raceLegCount;
    service.raceLegCountInfo = extra.raceLegCountInfo;
    service.courseWalkCourse = extra.courseWalkCourse;
    service.roundingZones = extra.roundingZones;
    store.set('courseWarnings', extra.courseWarnings ?? {});
  }
  const win = store.get('sessionWindow') ?? service.loadSessionWindow();
  store.set('sessionWindow', win ?? null);
  service._sessionWin = win ?? null;
  const range = snap.timeRange;
  // A snapshot built with a window holds its session milestones already: start from the list without them.
  const base = extra ? extra.baseMilestones : snap.raceMilestones;
  if (win) {
    service.effStart = Math.max(range?.min ?? 0, win.start);
    service.effEnd = Math.min(range?.max ?? 0, win.stop);
    store.set('timeRange', range);
    let ms: RaceMilestone[];
    if (isVkx) {
      ms = base.map((m) => (m.name === 'Vakaros on' ? { name: 'Session start', ts: service.effStart } : m));
    } else {
      ms = [{ name: 'Session start', ts: service.effStart, kind: 'session' }, ...base];
    }
    ms.push({ name: 'Session end', ts: service.effEnd, kind: 'session' });
    store.set('raceMilestones', ms);
    store.set('raceInfo', isVkx ? { ...snap.raceInfo, gunTs: service.effStart } : snap.raceInfo);
  } else {
    service.effStart = range?.min ?? 0;
    service.effEnd = range?.max ?? 0;
    store.set('timeRange', range);
    store.set('raceMilestones', base);
    store.set('raceInfo', snap.raceInfo);
  }
  const frozen: FrozenPositions = Object.assign({}, snap.frozenCoursePositions ?? {});
  if (snap.frozenCoursePositions) {
    for (const id in snap.boatTracks) {
      const t = snap.boatTracks[id];
      if (t.isMark && (t.semanticRole === 'pin' || ['Pin end', 'Pin Mark', 'Pin'].includes(t.sailNum))) {
        if (frozen[id]) {
          frozen.pin = frozen[id];
          console.log(`📌 Cache restore: force-corrected frozen pin from sn ${id}`);
        }
        break;
      }
    }
    for (const id in snap.boatTracks) {
      const t = snap.boatTracks[id];
      if (t.semanticRole === 'rc' || t.sailNum === 'Race Committee' || t.sailNum === 'Start Committee') {
        if (frozen[id]) {
          frozen.rc = frozen[id];
          console.log(`📌 Cache restore: force-corrected frozen rc from sn ${id}`);
        }
        break;
      }
    }
  }
  store.set('frozenCoursePositions', frozen);
  service.isLoaded = true;
  store.set('apiStatus', 'idle');
  store.set('isCourseVerified', true);
  store.set('connectionStatus', 'connected');
  service.seek(playbackStartTs(snap.raceInfo?.gunTs ?? null, range?.min ?? null, range?.min ?? null));
  service.stop();
  console.log(`⚡ INSTANT SWITCH: Race ${raceIndex + 1} restored from analyticsCache`);
  if (store.get('engineV2')) {
    service._runEngineV2?.();
  } else {
    store.set('engineV2Result', null);
    store.set('engineV2Error', null);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The build.

/** Builds race `raceIndex` of the loaded event; settles with whether it was built, never rejects. */
export async function loadRace(service: RaceBuildService, raceIndex: number): Promise<boolean> {
  const store = service.deps.store;
  const ticket = service.openBuild?.();
  const stillCurrent = (): boolean => (service.isCurrentBuild ? service.isCurrentBuild(ticket) : true);
  try {
    if (service.isPlaying) service.stop();
    store.set('apiStatus', 'loading');
    store.set('loadingMessage', `Loading Race ${raceIndex + 1}...`);
    store.set('selectedBoats', []);
    store.set('fleet', {});
    if (raceIndex !== store.get('activeRaceIndex')) {
      // A session window edited for one race must not clip the next.
      store.set('sessionWindow', null);
      store.set('markOverrides', {});
      store.set('markPosOverrides', {});
      store.set('manualOverrides', {});
      store.set('frozenCoursePositions', {});
    }
    service.boatTracks = createTrackTable();
    service.fields = null;
    service.leftGateSn = null;
    service.rightGateSn = null;
    store.set('activeRaceIndex', raceIndex);

    service.loadOverridesFromLocalStorage();
    const eventId = service.currentEventId ?? store.get('eventId') ?? '';
    const cm = courseStore(service);
    cm.setEventId(eventId);
    cm.setRaceIndex(raceIndex);
    cm.load(raceIndex);

    const snap = service.analyticsCache.get(raceIndex) as BuiltRaceSnapshot | undefined;
    if (snap) {
      restoreSnapshot(service, raceIndex, snap);
      return true;
    }

    const race: RaceRecord | undefined = store.get('races')?.[raceIndex];
    if (!race) throw new Error('Invalid race index');
    const begin = race.begin ?? race.start;
    const start = race.start ?? begin;
    const fetchStart = (start as number) - FETCH_WINDOW_MS;

    let rows = service.raceRowsCache.get(raceIndex);
    let fields = service.raceFieldsCache.get(raceIndex) ?? null;
    const cached = !!rows;
    if (!rows) {
      store.set('loadingMessage', `☁️ Downloading Race ${raceIndex + 1} from Vakaros...`);
      const got = await fetchRaceRows(service, raceIndex, fetchStart, race.end, stillCurrent);
      rows = got.rows;
      fields = got.fields;
      service.raceRowsCache.set(raceIndex, rows);
      if (fields) service.raceFieldsCache.set(raceIndex, fields);
    }
    if (!rows || rows.length === 0) throw new NoTelemetryError();
    if (!Array.isArray(fields) || fields.length === 0)
      throw new Error(`Telemetry column headers (fields) are missing or invalid in ${cached ? 'cached race data' : 'the telemetry answer'}.`);
    if (cached) store.set('loadingMessage', `⚡ Race ${raceIndex + 1} — loaded instantly!`);
    service.fields = fields;

    // Made for each build rather than kept: the store's own columns are handed on, the rest takes a pass.
    const columns = rowsToColumns(fields, rows);
    const sessionWindow = store.get('sessionWindow') ?? service.loadSessionWindow();
    const course = store.get('course');
    const record = cm.getCourse(raceIndex);
    store.set('loadingMessage', '⚙️ Calculating boat tracks, legs, and VMG...');
    const result = buildRace({
      ...columns,
      raceIndex,
      eventId,
      race: { begin: race.begin, start: race.start, end: race.end, raceNumberText: String(race.race_number) },
      sessionWindow: sessionWindow ?? null,
      schemaMarks:
        course && Array.isArray(course.marks) && course.marks.length > 0
          ? course.marks.map((m) => ({
              sn: m.sn === null || m.sn === undefined ? '' : String(m.sn),
              achievementType: text(m.achievement_type) ?? '',
              markIndex: typeof m.mark_index === 'number' ? m.mark_index : null,
            }))
          : null,
      roleMap: entries(cm.loadRoles()).map(([sn, r]) => ({ sn, role: text(r?.role) ?? '', sail: text(r?.sail) })),
      markOverrides: entries(store.get('markOverrides')).map(([id, o]) => ({ id, ...o })),
      markPosOverrides: entries(store.get('markPosOverrides')).map(([key, o]) => ({ key, ...o })),
      manualOverrides: entries(store.get('manualOverrides')).map(([key, o]) => ({
        key,
        sailNum: text(o?.sailNum),
        semanticRole: text(o?.semanticRole),
        deleted: o?.deleted === true,
      })),
      frozenCoursePositions: entries(store.get('frozenCoursePositions')).map(([key, f]) => ({
        key,
        lat: f.lat,
        lon: f.lon,
        sail: String(f.sail ?? ''),
        sn: String(f.sn ?? key),
      })),
      courseLetter: store.get('courseLetter') ?? null,
      courseRecord: record
        ? {
            source: record.source ?? 'auto',
            positions: entries(record.positions ?? {}).map(([key, p]) => ({
              key,
              lat: p.lat,
              lon: p.lon,
              role: text(p.role) ?? null,
              sail: text(p.sail) ?? null,
            })),
          }
        : null,
      overridesFromLegacyKey: service._overridesFromLegacyKey,
      courseFromLegacyKey: cm._adoptedLegacy === raceIndex,
      deviceSession: isDeviceSessionEvent(eventId),
      raceStarts: service.loadRaceStarts(),
    });
    if (!result.ok) throw new Error(result.error ?? 'Race build failed');

    const hasStatus = columns.columns.status !== undefined;
    const tracks = createTrackTable();
    for (const t of result.tracks) tracks[t.id] = boatTrackOf(t, result.stages, hasStatus);

    service.minTs = result.minTs ?? 0;
    service.maxTs = result.maxTs ?? 0;
    service.effStart = result.effStart ?? 0;
    service.effEnd = result.effEnd ?? 0;
    service._sessionWin = result.sessionWindow;
    for (const e of result.effects) {
      switch (e.kind) {
        case 'log':
          console.log(e.text);
          break;
        case 'warn':
          console.warn(e.text);
          break;
        case 'state':
          applyState(store, e.key, result);
          break;
        case 'removeRole':
          delete cm.loadRoles()[e.sn];
          break;
        case 'clearRoleFromAllRaces':
          cm.clearRoleFromAllRaces(e.sn, e.role);
          break;
        case 'saveRoles':
          cm.saveRoles();
          break;
        case 'setRole':
          cm.setRole(e.sn, e.role, e.sail);
          break;
        case 'setCourse': {
          const positions: Record<string, CourseStorePosition> = {};
          for (const p of result.courseRecordPositions)
            positions[p.key] = { lat: p.lat, lon: p.lon, sail: p.sail, role: p.role };
          cm.setCourse(raceIndex, positions, 'auto');
          break;
        }
        case 'tracksReady':
          service.boatTracks = tracks;
          break;
      }
    }
    service.boatTracks = tracks;
    service.leftGateSn = result.leftGateSn;
    service.rightGateSn = result.rightGateSn;
    service._activeFinSn1 = result.activeFinSn1;
    service._activeFinSn2 = result.activeFinSn2;
    service._frozenFin1 = result.frozenFin1;
    service._frozenFin2 = result.frozenFin2;
    service._fleetFinishTs = nullIfNaN(result.fleetFinishTs);
    service._finLineFrozen1 = result.finLineFrozen1;
    service._finLineFrozen2 = result.finLineFrozen2;
    service._gateOrdinalBySn = result.gateOrdinalBySn ? Object.fromEntries(result.gateOrdinalBySn) : null;
    service.courseWalkCourse = result.courseWalkCourse ?? [];
    service.roundingZones = result.roundingZones;
    service.raceLegCount = result.legCountInfo.legs;
    service.raceLegCountInfo = result.legCountInfo;
    service._screenedAwayKeys = new Set(result.screenedAwayKeys);

    const milestones = result.milestones;
    const snapshot: BuiltRaceSnapshot = {
      boatTracks: tracks,
      fields,
      timeRange: store.get('timeRange'),
      raceInfo: store.get('raceInfo'),
      raceMilestones: milestones,
      leftGateSn: service.leftGateSn,
      rightGateSn: service.rightGateSn,
      frozenCoursePositions: store.get('frozenCoursePositions'),
      build: {
        minTs: service.minTs,
        maxTs: service.maxTs,
        activeFinSn1: service._activeFinSn1,
        activeFinSn2: service._activeFinSn2,
        frozenFin1: service._frozenFin1,
        frozenFin2: service._frozenFin2,
        fleetFinishTs: service._fleetFinishTs,
        finLineFrozen1: service._finLineFrozen1,
        finLineFrozen2: service._finLineFrozen2,
        raceLegCount: service.raceLegCount,
        raceLegCountInfo: service.raceLegCountInfo,
        courseWalkCourse: service.courseWalkCourse,
        roundingZones: service.roundingZones,
        courseWarnings: store.get('courseWarnings'),
        baseMilestones: milestones.filter((m) => m.kind !== 'session' && !(m.name === 'Session start')),
        isVkx: isDeviceSessionEvent(eventId),
      },
    };
    service.analyticsCache.set(raceIndex, snapshot);
    service.isLoaded = true;
    store.set('apiStatus', 'idle');
    store.set('isCourseVerified', true);
    service.seek(playbackStartTs(result.gunTs, result.minTs, fetchStart));
    service.stop();
    store.set('connectionStatus', 'connected');
    service._fastOverridesCache = null;
    service._fastFrozenCache = null;
    if (store.get('engineV2')) service._runEngineV2?.();
    return true;
  } catch (err) {
    if (err instanceof SupersededBuild || !stillCurrent()) return false;
    console.error('Failed to load race:', err);
    service.lastBuildError = err;
    store.set('loadingMessage', `❌ Race ${raceIndex + 1} could not be loaded: ${err instanceof Error ? err.message : String(err)}`);
    service._fastOverridesCache = null;
    service._fastFrozenCache = null;
    store.set('apiStatus', 'error');
    store.set('connectionStatus', 'disconnected');
    return false;
  }
}
