// `loadRace`: builds one race of the loaded event into the playback service. It pages the race's telemetry (or takes
// it from the service's cache), turns the rows into columns once, lets the engine build every track with its legs,
// finishes and results, applies the engine's effects in order (state values, course store, console) and turns the
// engine's tracks into the page's `BoatTrack` records. A race built before is restored from its snapshot instead.
import { AppConstants } from '../core/constants';
import { warnOnce } from '../core/log';
import { RowStore, type RaceRows } from '../core/row-store';
import { readCheckedTelemetryPage } from '../core/telemetry';
import { CellRows } from '../core/cell-rows';
import { jsonOf, outlineTelemetryPage, type PageOutline } from '../core/telemetry-page';
import type { TelemetryPageReaders } from '../core/telemetry-page-readers';
import type { StateKey, StateValues } from '../core/state-keys';
import type { RaceRecord, TelemetryPage } from '../core/telemetry-records';
import type { RoundingZoneScan } from '../engine/course';
import type { Engine } from '../engine/engine';
import {
  buildEngine,
  buildRace,
  RaceRowFeed,
  rowsToColumns,
  type BuiltTrack,
  type RaceBuildRequest,
  type RaceBuildResult,
} from '../engine/playback';
import { emptyRace, sessionBounds, type LoadedRace } from './loaded-race';
import type { OffThreadBuild } from './off-thread-build';
import { isDeviceSessionEvent } from './storage-keys';
import type { PlaybackStreamService } from './stream-service';
import {
  createKeyedMap,
  createTrackTable,
  type BoatTrack,
  type FrozenPositions,
  type LegWindow,
  type RaceAnalyticsSnapshot,
  type RaceMilestone,
  type TelemetryRow,
} from '../core/race-records';
import type { LatLon } from '../core/geo';
import { setTrackColumns, waypointView, type FixForm, type TrackColumns } from '../core/track-columns';

/** Rows asked for per telemetry page. */
export const TELEMETRY_PAGE_ROWS = 100000;
/** Pause between two telemetry pages (ms). */
export const TELEMETRY_PAGE_PAUSE_MS = 15;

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

/** The service a build fills; it takes the built race as one record (`applyRace`). */
type RaceBuildService = PlaybackStreamService;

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
    return hasFirst ? Math.max(gun - AppConstants.PRE_START_OFFSET_MS, first) : gun - AppConstants.PRE_START_OFFSET_MS;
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
 * timestamp across a page boundary all arrive, once. The pages are read off the page's thread by the service's
 * page readers where it has them, else (or where those cannot) in `reader` where given, else in the page's engine.
 * Each page's columns go to `builder` as they are stored, where given (`offThread`: it had every page); else, or from
 * the first page it cannot take, the rows are fed to `reader` where given (`feed`, null where they could not be), so
 * that the race can be built there without taking them in again.
 */
export async function fetchRaceRows(
  service: RaceBuildService,
  raceIndex: number,
  from: number,
  to: number | null,
  stillCurrent: () => boolean = () => true,
  pageRows: number = TELEMETRY_PAGE_ROWS,
  reader?: Promise<Engine | undefined>,
  builder?: OffThreadBuild | null,
): Promise<RaceDownload> {
  const { telemetry } = service.deps;
  if (!telemetry.getTelemetry) throw new Error('Telemetry paging is not available');
  const getBytes = telemetry.getTelemetryBytes;
  // Off the page's thread where the platform allows, so that reading a page overlaps the next one's arrival.
  const readers = getBytes ? (service.deps.pageReaders?.() ?? null) : null;
  try {
    return await pageThrough(service, raceIndex, from, to, stillCurrent, pageRows, reader, readers, builder ?? null);
  } finally {
    readers?.close();
  }
}

/** A race's rows as downloaded, with where they were fed on the way. */
interface RaceDownload {
  rows: RowStore;
  fields: string[] | null;
  feed: RaceRowFeed | null;
  offThread: boolean;
}

/** A page as it came: its bytes' outline, and their read begun off the page's thread (null where it is not). */
interface Arrival {
  answer: TelemetryPage | Uint8Array;
  outline: PageOutline | null;
  read: Promise<TelemetryPage | null> | null;
  /** The next page, asked for from this one's outline as it arrived (with readers only). */
  next: { after: number; arrival: Promise<Arrival> } | null;
}

/** Pages asked for past the one being stored, at most, while readers read them. */
const AHEAD_PAGES = 2;

async function pageThrough(
  service: RaceBuildService,
  raceIndex: number,
  from: number,
  to: number | null,
  stillCurrent: () => boolean,
  pageRows: number,
  reader: Promise<Engine | undefined> | undefined,
  readers: TelemetryPageReaders | null,
  builder: OffThreadBuild | null,
): Promise<RaceDownload> {
  const { store, telemetry } = service.deps;
  const getPage = telemetry.getTelemetry!.bind(telemetry);
  const getBytes = telemetry.getTelemetryBytes?.bind(telemetry);
  const sleep = service.deps.sleep ?? defaultSleep;
  const eventId = service.currentEventId ?? store.get('eventId') ?? '';
  const division = service.currentDivision ?? store.get('division');
  // With readers, each page's arrival asks for the next one from its outline (the boundary being the time the page
  // was asked after, plus one), up to AHEAD pages past the one being stored: the loop below takes that ask where it
  // agrees with its own reading, and drops the chain (its `chain` moves on) where it does not.
  let chain = 0;
  let storing = 0;
  const waiting = new Set<() => void>();
  const wake = (): void => {
    for (const w of waiting) w();
    waiting.clear();
  };
  const ask = (after: number, index: number, boundary: number | null): Promise<Arrival> =>
    (getBytes ? getBytes(eventId, after, to, division, pageRows) : getPage(eventId, after, to, division, pageRows)).then((answer) => {
      if (!(answer instanceof Uint8Array)) return { answer, outline: null, read: null, next: null };
      let outline: PageOutline | null = null;
      try {
        outline = outlineTelemetryPage(answer);
      } catch {
        // Not a page: the checked read below says why in words.
      }
      if (!readers) return { answer, outline, read: null, next: null };
      // Begun as soon as the bytes are in, while the pages before this one are still being stored.
      const read = readers.read(answer);
      const nextAfter = outline ? nextPageAfter(outline, fields, boundary, to, pageRows) : null;
      if (nextAfter === null) return { answer, outline, read, next: null };
      const link = chain;
      const arrival = (async (): Promise<Arrival> => {
        while (index + 1 - storing > AHEAD_PAGES && link === chain) await new Promise<void>((resolve) => waiting.add(resolve));
        await sleep(TELEMETRY_PAGE_PAUSE_MS);
        if (link !== chain || !stillCurrent()) throw new SupersededBuild();
        return ask(nextAfter, index + 1, nextAfter + 1);
      })();
      arrival.catch(() => {});
      return { answer, outline, read, next: { after: nextAfter, arrival } };
    });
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
  let coming: Promise<Arrival> | null = null;
  // The rows fed to the build's engine as they are stored, from its first page on: once the engine is made and the
  // fields known, the pages stored before are fed at once. Undefined until then, null where feeding failed.
  let feedEngine: Engine | undefined;
  let feed: RaceRowFeed | null | undefined;
  let fedChunks = 0;
  reader?.then(
    (e) => {
      feedEngine = e;
    },
    () => {},
  );
  // The builder takes the pages while it can; the feed here takes over from the first it cannot (from the start).
  let offThread = builder !== null;
  const feedStored = (): void => {
    if (offThread || feed === null || !feedEngine || !fields) return;
    try {
      feed ??= new RaceRowFeed(feedEngine, fields);
      if (rows.chunkCount > fedChunks) feed.add(rows.since(fedChunks));
      fedChunks = rows.chunkCount;
    } catch (err) {
      warnOnce('race-build.row-feed', 'Race download: the rows could not be fed to the build as they came, it takes them in after', err);
      feed?.close();
      feed = null;
    }
  };
  try {
    for (let index = 0; ; index++) {
      const arrived: Arrival = await (coming ?? ask(after, index, boundaryTs));
      const { answer, outline, read, next } = arrived;
      coming = null;
      storing = index;
      wake();
      if (!stillCurrent()) throw new SupersededBuild();
      // Where the page's bytes tell what comes next, it is asked for now, so the service answers while these are read.
      let asked: number | null = null;
      if (next) {
        asked = next.after;
        coming = next.arrival;
      } else if (answer instanceof Uint8Array) {
        asked = outline ? nextPageAfter(outline, fields, boundaryTs, to, pageRows) : null;
        if (asked !== null) {
          await sleep(TELEMETRY_PAGE_PAUSE_MS);
          if (!stillCurrent()) throw new SupersededBuild();
          coming = ask(asked, index + 1, asked + 1);
          // Seen by the loop when it awaits it; a read that fails first leaves it unawaited.
          coming.catch(() => {});
          // The request goes out from a later task: yield one, or the read below holds it back to its end.
          await new Promise<void>((resolve) => setTimeout(resolve, 0));
          if (!stillCurrent()) throw new SupersededBuild();
        }
      }
      let page: TelemetryPage;
      if (answer instanceof Uint8Array) {
        const readElsewhere = read ? await read : null;
        if (!stillCurrent()) throw new SupersededBuild();
        page = readElsewhere ?? readCheckedTelemetryPage(answer, reader ? await reader : undefined);
      } else {
        page = answer;
      }
      const got = pageRowsOf(page?.Rows);
      if (got.length === 0) break;
      if (!fields && Array.isArray(page.Fields)) fields = page.Fields;
      const tsAt = fields ? fields.indexOf('ts') : -1;
      const seen = new Map(boundary);
      const dropped = new Set<number>();
      for (let r = 0; r < got.length; r++) {
        const ts = tsAt >= 0 ? got.cell(r, tsAt) : undefined;
        // Rows before the boundary time were not asked for: a service that ignores `after` sends them again.
        if (boundaryTs !== null && tsAt >= 0 && Number(ts) < boundaryTs) {
          dropped.add(r);
          continue;
        }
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
      if (added === 0 && got.length >= pageRows) {
        // A full page would have asked for the next one; the same answer again would never end.
        console.warn(
          `Race ${raceIndex + 1}: the telemetry service answered the page after ${Number.isFinite(after) ? new Date(after).toISOString() : after} with ` +
            `${got.length.toLocaleString()} rows all received before; the download stops at ${rows.length.toLocaleString()} rows.`,
        );
      }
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
      if (asked === null) await sleep(TELEMETRY_PAGE_PAUSE_MS);
      if (!stillCurrent()) throw new SupersededBuild();
      if (more) after = lastTs - 1;
      if (asked !== null && (!more || asked !== after)) {
        // The outline and the read disagree (it cannot tell every page): the read decides.
        coming = null;
        asked = null;
        chain++;
        wake();
      }
      if (more && asked === null) coming = ask(after, index + 1, boundaryTs);
      // Synchronous: a failed request is not seen before the loop awaits it.
      const before = rows.length;
      got.store(rows, dropped);
      if (offThread && rows.length > before) {
        if (rows.chunkCount === 1) builder!.fields(fields ?? []);
        if (!fields || !builder!.page(rowsToColumns(fields, rows.since(rows.chunkCount - 1)))) {
          builder!.close();
          offThread = false;
        }
      }
      feedStored();
      store.set('loadingMessage', `☁️ Race ${raceIndex + 1}: ${rows.length.toLocaleString()} rows downloaded`);
      if (!more) break;
    }
  } catch (err) {
    feed?.close();
    throw err;
  } finally {
    // A chain still waiting to ask stops.
    chain++;
    wake();
  }
  // The engine may come last; a feed that holds fewer rows than the store is not used.
  if (!offThread && feed !== null && reader) {
    feedEngine ??= await reader.catch(() => undefined);
    feedStored();
  }
  if (feed && feed.rows !== rows.length) {
    feed.close();
    feed = null;
  }
  // Left in its pages' chunks: each holds its columns at least as narrowly as one joined column would.
  return { rows, fields, feed: feed ?? null, offThread };
}

/**
 * The `after` of the page following one of the outline's, as the read of its rows would decide it; null where the
 * outline cannot tell (the read then decides): no outline, no `ts` field known, a page short of full, a last time
 * that is the boundary's (its rows may all be repeats) or is past the race.
 */
export function nextPageAfter(
  outline: PageOutline | null,
  fields: string[] | null,
  boundaryTs: number | null,
  to: number | null,
  pageRows: number,
): number | null {
  if (!outline || outline.rows < pageRows || !outline.lastRow) return null;
  const named = fields ?? (outline.fields ? jsonOf(outline.fields) : null);
  if (!Array.isArray(named)) return null;
  const tsAt = named.indexOf('ts');
  const row = jsonOf(outline.lastRow);
  if (tsAt < 0 || !Array.isArray(row)) return null;
  const cell: unknown = row[tsAt];
  const lastTs = Number(cell);
  if (!Number.isFinite(lastTs) || cell === boundaryTs || (to !== null && lastTs > to)) return null;
  return lastTs - 1;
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
  return service.deps.getCourseManager(service.currentEventId ?? service.deps.store.get('eventId')) as unknown as RaceBuildCourseStore;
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
  const extra = snap.build;
  const win = store.get('sessionWindow') ?? service.loadSessionWindow() ?? null;
  const range = snap.timeRange;
  const { effStart, effEnd } = sessionBounds(range, win);
  service.applyRace({
    // A snapshot read from a file carries no build record: the other parts of the race on screen stay.
    ...(extra
      ? {
          ...emptyRace(),
          minTs: extra.minTs,
          maxTs: extra.maxTs,
          activeFinSn1: extra.activeFinSn1,
          activeFinSn2: extra.activeFinSn2,
          frozenFin1: extra.frozenFin1,
          frozenFin2: extra.frozenFin2,
          fleetFinishTs: extra.fleetFinishTs,
          finLineFrozen1: extra.finLineFrozen1,
          finLineFrozen2: extra.finLineFrozen2,
          raceLegCount: extra.raceLegCount,
          raceLegCountInfo: extra.raceLegCountInfo,
          courseWalkCourse: extra.courseWalkCourse,
          roundingZones: extra.roundingZones,
          gateOrdinalBySn: service._gateOrdinalBySn,
          screenedAwayKeys: service._screenedAwayKeys,
        }
      : service.heldRace()),
    tracks: snap.boatTracks,
    fields: snap.fields,
    leftGateSn: snap.leftGateSn,
    rightGateSn: snap.rightGateSn,
    effStart,
    effEnd,
    sessionWindow: win,
  });
  if (extra) store.set('courseWarnings', extra.courseWarnings ?? {});
  store.set('sessionWindow', win);
  // A snapshot built with a window holds its session milestones already: start from the list without them.
  const base = extra ? extra.baseMilestones : snap.raceMilestones;
  store.set('timeRange', range);
  if (win) {
    let ms: RaceMilestone[];
    if (isVkx) {
      ms = base.map((m) => (m.name === 'Vakaros on' ? { name: 'Session start', ts: effStart } : m));
    } else {
      ms = [{ name: 'Session start', ts: effStart, kind: 'session' }, ...base];
    }
    ms.push({ name: 'Session end', ts: effEnd, kind: 'session' });
    store.set('raceMilestones', ms);
    store.set('raceInfo', isVkx ? { ...snap.raceInfo, gunTs: effStart } : snap.raceInfo);
  } else {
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
  // Until the race's rows are in hand nothing of the race on screen changes: a race without telemetry leaves it.
  const statusBefore = store.get('apiStatus');
  let switched = false;
  // The download's builder off the page's thread, where it has one; let go at the end whatever happens.
  let builder: OffThreadBuild | null = null;
  try {
    store.set('apiStatus', 'loading');
    store.set('loadingMessage', `Loading Race ${raceIndex + 1}...`);
    const eventId = service.currentEventId ?? store.get('eventId') ?? '';
    const snap = service.analyticsCache.get(raceIndex) as BuiltRaceSnapshot | undefined;
    let race: RaceRecord | undefined;
    let fetchStart = 0;
    let rows: RaceRows | undefined;
    let fields: string[] | null = null;
    let cached = false;
    let engine: Engine | undefined;
    // The rows as fed to `engine` while they downloaded, where they were; or to a builder off the page's thread.
    let feed: RaceRowFeed | null = null;
    let offThread: OffThreadBuild | null = null;
    if (!snap) {
      // Made as the download starts; the pages are read and the race built in it, and it goes with its memory after.
      // Without an instance of its own (short of memory, say) the load reads and builds in the page's engine.
      const made = buildEngine().catch((err: unknown) => {
        warnOnce('own-engine', 'Race build: no engine instance of its own, the page engine reads and builds', err);
        return undefined;
      });
      race = store.get('races')?.[raceIndex];
      if (!race) throw new Error('Invalid race index');
      const begin = race.begin ?? race.start;
      const start = race.start ?? begin;
      fetchStart = (start as number) - AppConstants.FETCH_WINDOW_MS;

      rows = service.raceRowsCache.get(raceIndex);
      fields = service.raceFieldsCache.get(raceIndex) ?? null;
      cached = !!rows;
      if (!rows) {
        store.set('loadingMessage', `☁️ Downloading Race ${raceIndex + 1} from Vakaros...`);
        builder = service.deps.offThreadBuild?.() ?? null;
        const got = await fetchRaceRows(service, raceIndex, fetchStart, race.end, stillCurrent, TELEMETRY_PAGE_ROWS, made, builder);
        rows = got.rows;
        fields = got.fields;
        feed = got.feed;
        if (got.offThread) offThread = builder;
        service.raceRowsCache.set(raceIndex, rows);
        if (fields) service.raceFieldsCache.set(raceIndex, fields);
      }
      if (!rows || rows.length === 0) throw new NoTelemetryError();
      if (!Array.isArray(fields) || fields.length === 0)
        throw new Error(`Telemetry column headers (fields) are missing or invalid in ${cached ? 'cached race data' : 'the telemetry answer'}.`);
      engine = await made;
      if (!stillCurrent()) throw new SupersededBuild();
    }

    // From here the race picked replaces the one on screen.
    switched = true;
    if (service.isPlaying) service.stop();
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
    service.applyRace({ ...service.heldRace(), tracks: createTrackTable(), fields: null, leftGateSn: null, rightGateSn: null });
    store.set('activeRaceIndex', raceIndex);

    service.loadOverridesFromLocalStorage();
    const cm = courseStore(service);
    cm.setEventId(eventId);
    cm.setRaceIndex(raceIndex);
    cm.load(raceIndex);

    if (snap) {
      restoreSnapshot(service, raceIndex, snap);
      return true;
    }
    if (!race || !rows || !fields) throw new Error('Invalid race index');

    if (cached) store.set('loadingMessage', `⚡ Race ${raceIndex + 1} — loaded instantly!`);

    const sessionWindow = store.get('sessionWindow') ?? service.loadSessionWindow();
    const course = store.get('course');
    const record = cm.getCourse(raceIndex);
    store.set('loadingMessage', '⚙️ Calculating boat tracks, legs, and VMG...');
    const request: Omit<RaceBuildRequest, 'rowCount' | 'columns'> = {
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
    };
    // Off the page's thread where every page went there; the page's thread builds where that fails.
    let result = offThread ? await offThread.build(request, rows.length) : null;
    builder?.close();
    builder = null;
    if (!stillCurrent()) throw new SupersededBuild();
    if (!result) {
      // Made for each build rather than kept: the store's own columns are handed on, the rest takes a pass. Rows fed
      // while they downloaded are in the engine already.
      const columns = feed && engine ? feed.rowsOfRequest() : rowsToColumns(fields, rows);
      result = buildRace({ ...request, ...columns }, engine);
    }
    engine = undefined;
    feed?.close();
    feed = null;
    if (!result.ok) throw new Error(result.error ?? 'Race build failed');

    const hasStatus = fields.includes('status');
    const tracks = createTrackTable();
    for (const t of result.tracks) tracks[t.id] = boatTrackOf(t, result.stages, hasStatus);

    const built: LoadedRace = {
      tracks,
      fields,
      minTs: result.minTs ?? 0,
      maxTs: result.maxTs ?? 0,
      effStart: result.effStart ?? 0,
      effEnd: result.effEnd ?? 0,
      sessionWindow: result.sessionWindow,
      leftGateSn: result.leftGateSn,
      rightGateSn: result.rightGateSn,
      activeFinSn1: result.activeFinSn1,
      activeFinSn2: result.activeFinSn2,
      frozenFin1: result.frozenFin1,
      frozenFin2: result.frozenFin2,
      fleetFinishTs: nullIfNaN(result.fleetFinishTs),
      finLineFrozen1: result.finLineFrozen1,
      finLineFrozen2: result.finLineFrozen2,
      gateOrdinalBySn: result.gateOrdinalBySn ? Object.fromEntries(result.gateOrdinalBySn) : null,
      courseWalkCourse: result.courseWalkCourse ?? [],
      roundingZones: result.roundingZones,
      raceLegCount: result.legCountInfo.legs,
      raceLegCountInfo: result.legCountInfo,
      screenedAwayKeys: new Set(result.screenedAwayKeys),
    };
    let applied = false;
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
          service.applyRace(built);
          applied = true;
          break;
      }
    }
    if (!applied) service.applyRace(built);

    const milestones = result.milestones;
    const snapshot: BuiltRaceSnapshot = {
      boatTracks: tracks,
      fields,
      timeRange: store.get('timeRange'),
      raceInfo: store.get('raceInfo'),
      raceMilestones: milestones,
      leftGateSn: built.leftGateSn,
      rightGateSn: built.rightGateSn,
      frozenCoursePositions: store.get('frozenCoursePositions'),
      build: {
        minTs: built.minTs,
        maxTs: built.maxTs,
        activeFinSn1: built.activeFinSn1,
        activeFinSn2: built.activeFinSn2,
        frozenFin1: built.frozenFin1,
        frozenFin2: built.frozenFin2,
        fleetFinishTs: built.fleetFinishTs,
        finLineFrozen1: built.finLineFrozen1,
        finLineFrozen2: built.finLineFrozen2,
        raceLegCount: built.raceLegCount,
        raceLegCountInfo: built.raceLegCountInfo,
        courseWalkCourse: built.courseWalkCourse,
        roundingZones: built.roundingZones,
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
    builder?.close();
    if (err instanceof SupersededBuild || !stillCurrent()) return false;
    console.error('Failed to load race:', err);
    service.lastBuildError = err;
    store.set('loadingMessage', `❌ Race ${raceIndex + 1} could not be loaded: ${err instanceof Error ? err.message : String(err)}`);
    if (!switched) {
      // The race on screen stays, and so does the state of its clock.
      store.set('apiStatus', statusBefore);
      return false;
    }
    service._fastOverridesCache = null;
    service._fastFrozenCache = null;
    store.set('apiStatus', 'error');
    store.set('connectionStatus', 'disconnected');
    return false;
  }
}
