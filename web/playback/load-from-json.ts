// Opening a race file the page exported: one race, the selected boats, the analysis and start-window files, the
// legacy all-races file, or an archive folder through its manifest. The saved analysis is restored as saved
// (tracks with their legs, finishes, distances, debriefs and milestones); nothing is fetched and nothing is rebuilt.
// Every race the file holds is cached, so switching races needs no network, and playing starts at once.
import { isInRangeLatLon } from '../core/geo';
import { hostFs, inHost } from '../core/host';
import { isNum } from '../core/numbers';
import { parseRaceFile } from '../core/read-race-file';
import { partnerRightEnd } from '../course/gate-ends';
import type { RaceRows } from '../core/row-store';
import type { CourseSchema, RaceRecord } from '../core/telemetry-records';
import type { StateKey, StateValues } from '../core/state-keys';
import { emptyRace, type LoadedRace } from './loaded-race';
import {
  createTrackTable,
  type BoatTrack,
  type DeviceId,
  type RaceAnalyticsSnapshot,
  type RaceMilestone,
  type TelemetryRow,
  type TimeRange,
  type TrackTable,
  type Waypoint,
} from '../core/race-records';

/** Reading the race files beside an archive manifest (as bytes: one race file may be more text than a string holds). */
export interface ArchiveFiles {
  inHost(): boolean;
  readBytes(path: string): Promise<Uint8Array>;
}

export const pageArchiveFiles: ArchiveFiles = { inHost, readBytes: (p) => hostFs.readFile(p) };

export const TRACKER_SESSION_REJECTION =
  'This is a Ostrand Tracker session, not a Selvane export.\n\n' +
  'Open it with the Session button instead — it takes Ostrand .json and Vakaros .vkx, one file or several at once.';
export const ARCHIVE_REJECTION =
  'This looks like an "Export All Races" archive, but the race files could not be read.\n\n' +
  'Pick the manifest.json inside the archive folder, and keep the race_N.json files beside it.';
export const NOT_AN_EXPORT_REJECTION =
  'Not a Selvane export file.\n\n' +
  'The Files button opens JSON written by "Export This Race" or "Export All Races". For a Vakaros .vkx or a ' +
  'Ostrand Tracker session, use the Session button.';
/** In a plain browser the page cannot read the race files beside a manifest: the archive opens in the app only. */
export const BROWSER_ARCHIVE_REJECTION =
  'This is part of an "Export All Races" archive, which opens only in the Selvane desktop app: there the Files ' +
  'button reads the race files beside its manifest.\n\n' +
  'In this browser the Files button opens JSON written by "Export This Race".';
export const BROWSER_NOT_AN_EXPORT_REJECTION =
  'Not a Selvane export file.\n\n' +
  'In this browser the Files button opens JSON written by "Export This Race"; an "Export All Races" archive opens ' +
  'in the Selvane desktop app. For a Vakaros .vkx or a Ostrand Tracker session, use the Session button.';

/** An archive manifest that gives only a race count reads at most this many race files. */
export const MAX_ARCHIVE_RACES = 500;

type Json = Record<string, unknown>;

/** The state a reading writes while it reads an archive: the loading read-out. */
export interface LoadingStore {
  set<K extends StateKey>(key: K, value: StateValues[K]): void;
}

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const numOr = <T>(v: unknown, fallback: T): number | T => (isNum(v) ? v : fallback);
const nonZeroOrNull = (v: unknown): number | null => (isNum(v) && v !== 0 ? v : null);

// ---------------------------------------------------------------------------------------------------------------
// Fields a file may carry damaged: each is dropped with a warning rather than reaching the state.

/** `meta.eventId` or `meta.division`: text (a number is taken as its text), else left out. */
function metaText(meta: Json, field: 'eventId' | 'division'): string | null {
  const v = meta[field];
  if (v === undefined || v === null) return null;
  if (typeof v === 'string') return v;
  if (isNum(v)) return String(v);
  console.warn(`Race file: meta.${field} is not text (${Array.isArray(v) ? 'a list' : typeof v}) — left out.`);
  return null;
}

/** `meta.activeRaceIndex`: a whole number from 0, else 0 (the first race). */
function activeRaceIndexOf(meta: unknown): number {
  const v = isObject(meta) ? meta.activeRaceIndex : undefined;
  if (v === undefined || v === null) return 0;
  if (Number.isInteger(v) && (v as number) >= 0) return v as number;
  console.warn(`Race file: meta.activeRaceIndex ${isNum(v) ? v : `(${typeof v})`} is not a race index — race 1 is shown.`);
  return 0;
}

/** Saved milestones with a name and a numeric time; the others are left out, so a click never seeks to NaN. */
function restoredMilestones(saved: unknown): RaceMilestone[] | null {
  if (!Array.isArray(saved)) return null;
  const kept = saved.filter((m): m is RaceMilestone => isObject(m) && typeof m.name === 'string' && isNum(m.ts));
  if (kept.length < saved.length)
    console.warn(`Race file: ${saved.length - kept.length} milestone(s) without a name or a numeric time left out.`);
  return kept;
}

// ---------------------------------------------------------------------------------------------------------------
// Tracks.

// Colours reach style attributes: only colour values are taken.
const COLOUR = /^(#[0-9a-fA-F]{3,8}|(rgb|rgba|hsl|hsla)\(\s*[-0-9.%,\s/deg]+\)|[a-zA-Z]{3,20})$/;
const FALLBACK_COLOUR = '#888888';

function restoredColour(v: unknown): string {
  return typeof v === 'string' && COLOUR.test(v.trim()) ? v.trim() : FALLBACK_COLOUR;
}

const badNumber = (f: Json, k: string): boolean => k in f && !isNum(f[k]);
const badNumberOrNull = (f: Json, k: string): boolean => k in f && f[k] !== null && !isNum(f[k]);

function isCleanFix(f: Json): boolean {
  return !badNumber(f, 'cog') && !badNumber(f, 'sog') && !badNumberOrNull(f, 'heel') && !badNumberOrNull(f, 'trim') &&
    !badNumberOrNull(f, 'leg') && !('state' in f && typeof f.state !== 'string');
}

/** A copy of the fix without the values that are not what their fields hold. */
function cleanedFix(f: Json): Json {
  const w = { ...f };
  for (const k of ['cog', 'sog'] as const) if (badNumber(w, k)) delete w[k];
  for (const k of ['heel', 'trim', 'leg'] as const) if (badNumberOrNull(w, k)) delete w[k];
  if ('state' in w && typeof w.state !== 'string') delete w.state;
  return w;
}

/** What a load dropped on the way in, for its summary. */
export interface DroppedCounts {
  /** Fixes outside ±90° latitude or ±180° longitude. */
  outOfRange: number;
}

/** Fixes with numeric times and positions, in time order; values that are not numbers are left out. `dropZero`
 * also leaves out fixes at 0, 0 (archive race files). Positions out of range are left out and counted. */
export function restoredFixes(saved: unknown, dropZero: boolean, dropped?: DroppedCounts): Waypoint[] {
  if (!Array.isArray(saved)) return [];
  const out: Waypoint[] = [];
  let sorted = true;
  for (const f of saved) {
    if (!isObject(f) || !isNum(f.ts) || !isNum(f.lat) || !isNum(f.lon)) continue;
    if (dropZero && f.lat === 0 && f.lon === 0) continue;
    if (!isInRangeLatLon(f.lat, f.lon)) {
      if (dropped) dropped.outOfRange++;
      continue;
    }
    // A clean fix is taken as it is: a large file holds millions, and a copy of each doubles the reading's memory.
    const w = isCleanFix(f) ? f : cleanedFix(f);
    if (out.length > 0 && (w.ts as number) < out[out.length - 1].ts) sorted = false;
    out.push(w as unknown as Waypoint);
  }
  if (!sorted) out.sort((a, b) => a.ts - b.ts);
  return out;
}

const mapOrEmpty = (v: unknown): Record<number, number> => (isObject(v) ? (v as Record<number, number>) : {});

/** Fields of a boat record that the page reads, checked as they are restored; each only when the file has it, so
 * that a mark does not gain a boat's results. */
const RESULT_FIELDS: Record<string, (v: unknown) => unknown> = {
  isOCS: (v) => v === true,
  ocsClearTs: (v) => (isNum(v) ? v : Infinity),
  // 0 is "none" for a finish time, place or position.
  finishTs: (v) => (isNum(v) && v !== 0 ? v : null),
  finishLat: (v) => (isNum(v) && v !== 0 ? v : null),
  finishLon: (v) => (isNum(v) && v !== 0 ? v : null),
  finishRank: (v) => (isNum(v) && v !== 0 ? v : null),
  // The winner's margin is 0.
  finishDeltaMeters: (v) => (isNum(v) ? v : null),
  finishDeltaSeconds: (v) => (isNum(v) ? v : null),
  coveragePct: (v) => (isNum(v) ? v : null),
  longestGapSec: (v) => (isNum(v) ? v : null),
  isDNF: (v) => v === true,
  mVmg: (v) => numOr(v, 0),
  legVmg: mapOrEmpty,
  totalDistMeters: (v) => numOr(v, 0),
  legDistMeters: mapOrEmpty,
  legDebrief: (v) => (Array.isArray(v) ? v : null),
  legWindows: (v) => (isObject(v) ? v : null),
};

/** A saved boat record as a track: every field the file carries comes back, so the next export writes it again. */
export function restoreTrack(saved: Json, id: string, dropZero: boolean, dropped?: DroppedCounts): BoatTrack {
  const track: Record<string, unknown> = { ...saved };
  delete track.sn;
  for (const k in RESULT_FIELDS) if (k in saved) track[k] = RESULT_FIELDS[k](saved[k]);
  track.sailNum = typeof saved.sailNum === 'string' ? saved.sailNum : String(saved.sailNum ?? id);
  track.color = restoredColour(saved.color);
  track.semanticRole = saved.semanticRole as string;
  track.isMark = saved.isMark === true;
  track.isRC = saved.isRC === true;
  track.currentWpIdx = 0;
  track.waypoints = restoredFixes(saved.waypoints, dropZero, dropped);
  return track as unknown as BoatTrack;
}

function restoreTracks(boatAnalysis: unknown, dropZero: boolean, dropped?: DroppedCounts): TrackTable {
  const tracks = createTrackTable();
  if (!isObject(boatAnalysis)) return tracks;
  for (const id of Object.keys(boatAnalysis)) {
    const saved = boatAnalysis[id];
    if (isObject(saved)) tracks[id] = restoreTrack(saved, id, dropZero, dropped);
  }
  return tracks;
}

/** The races a file holds, read aside first so that a refused file leaves the loaded event as it was. */
interface RaceCaches {
  raceRowsCache: Map<number, RaceRows>;
  raceFieldsCache: Map<number, string[]>;
  analyticsCache: Map<number, RaceAnalyticsSnapshot>;
  fields: string[] | null;
  dropped: DroppedCounts;
}

const holdsTracks = (v: unknown): boolean => isObject(v) && Object.keys(v).length > 0;

// The first left gate end, and the first right end of the same numbered gate (else of any gate).
function gateIds(tracks: TrackTable, withRoles: boolean): { left: DeviceId | null; right: DeviceId | null } {
  let left: DeviceId | null = null;
  const rights: DeviceId[] = [];
  for (const id in tracks) {
    const t = tracks[id];
    const label = String(t.sailNum ?? '');
    if (left === null && ((withRoles && t.semanticRole === 'left_gate') || label.includes('Left'))) left = id;
    if ((withRoles && t.semanticRole === 'right_gate') || label.includes('Right')) rights.push(id);
  }
  const labelOf = (id: DeviceId) => String(tracks[id].sailNum ?? '');
  return { left, right: partnerRightEnd(left ?? undefined, rights, labelOf, 'first') ?? null };
}

function snapshotOf(entry: Json, dropZero: boolean, knownFields: string[] | null, dropped?: DroppedCounts): RaceAnalyticsSnapshot {
  const tracks = restoreTracks(entry.boatAnalysis, dropZero, dropped);
  const info = isObject(entry.raceInfo) ? entry.raceInfo : {};
  const range = isObject(info.timeRange) ? info.timeRange : null;
  const timeRange: TimeRange = { min: numOr(range?.min, 0), max: numOr(range?.max, 0) };
  const raw = isObject(entry.rawTelemetry) ? entry.rawTelemetry : null;
  const fields = Array.isArray(raw?.fields) ? (raw!.fields as string[]) : knownFields;
  const gates = gateIds(tracks, false);
  return {
    boatTracks: tracks,
    fields: fields ?? [],
    timeRange,
    raceInfo: { currentTs: timeRange.min || 0, gunTs: numOr(info.gunTs, null) },
    raceMilestones: restoredMilestones(info.milestones) ?? [],
    leftGateSn: gates.left,
    rightGateSn: gates.right,
  };
}

// ---------------------------------------------------------------------------------------------------------------
// The load.

function isManifest(data: Json): boolean {
  const meta = data.meta;
  if (!isObject(meta)) return false;
  if (meta.exportVersion === '3.0-dir-archive' || meta.exportVersion === '3.1-dir-archive') return true;
  if ('allRaces' in data || 'boatAnalysis' in data) return false;
  const races = (data.racingSummary as Json | undefined)?.races;
  return (Array.isArray(races) && races.length > 0) || (isNum(meta.totalRaces) && meta.totalRaces > 0);
}

/** The race files of a manifest: the names it lists (browser all-races manifests), else race_1.json, race_2.json… */
function raceFileNames(data: Json): string[] {
  const meta = data.meta as Json;
  const listed = Array.isArray(meta.files) ? meta.files : null;
  if (listed && listed.every((n) => typeof n === 'string' && n !== '' && !/[\\/]|^\.\.?$/.test(n)))
    return listed as string[];
  const races = (data.racingSummary as Json | undefined)?.races;
  const count = Array.isArray(races) && races.length > 0 ? races.length : Math.min(numOr(meta.totalRaces, 0), MAX_ARCHIVE_RACES);
  return Array.from({ length: Math.max(0, Math.floor(count)) }, (_, i) => `race_${i + 1}.json`);
}

function putRows(service: RaceCaches, index: number, raw: unknown): void {
  if (!isObject(raw) || !Array.isArray(raw.rows)) return;
  const fields = Array.isArray(raw.fields) ? (raw.fields as string[]) : (service.fields ?? []);
  service.raceRowsCache.set(index, raw.rows as TelemetryRow[]);
  service.raceFieldsCache.set(index, fields);
  service.fields = fields;
}

async function readArchive(
  s: LoadingStore,
  service: RaceCaches,
  data: Json,
  active: number,
  path: string | null,
  files: ArchiveFiles,
): Promise<void> {
  const cut = path ? Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) : -1;
  const folder = path && cut >= 0 ? path.slice(0, cut) : null;
  if (!folder || !files.inHost()) return;
  const names = raceFileNames(data);
  s.set('loadingMessage', `📂 Loading ${names.length} races from SSD directory archive...`);
  for (let k = 1; k <= names.length; k++) {
    try {
      const entry = parseRaceFile(await files.readBytes(`${folder}/${names[k - 1]}`));
      if (!isObject(entry)) throw new Error('not a race file');
      const ri = entry.raceIndex;
      const index = Number.isInteger(ri) && (ri as number) >= 0 ? (ri as number) : k - 1;
      putRows(service, index, entry.rawTelemetry);
      if (holdsTracks(entry.boatAnalysis))
        service.analyticsCache.set(index, snapshotOf(entry, true, service.fields, service.dropped));
      if (k - 1 === active) {
        data.boatAnalysis = entry.boatAnalysis;
        if (!data.rawTelemetry) data.rawTelemetry = entry.rawTelemetry;
        if (!data.course) data.course = entry.course;
        data.raceInfo = entry.raceInfo;
        data.fromArchive = true;
      }
    } catch (err) {
      console.warn(`Could not load race_${k}.json from ${folder}:`, err);
    }
  }
  const snap = service.analyticsCache.get(active);
  if (!data.boatAnalysis && snap) {
    data.restored = snap.boatTracks;
    data.raceInfo = { gunTs: snap.raceInfo.gunTs, timeRange: snap.timeRange, milestones: snap.raceMilestones };
  }
}

function readLegacy(service: RaceCaches, data: Json, active: number): void {
  const all = data.allRaces as unknown[];
  for (const e of all) {
    if (!isObject(e) || !Number.isInteger(e.raceIndex)) continue;
    const index = e.raceIndex as number;
    putRows(service, index, e.rawTelemetry);
    if (holdsTracks(e.boatAnalysis)) service.analyticsCache.set(index, snapshotOf(e, false, service.fields, service.dropped));
  }
  const pick = (isObject(all[active]) ? all[active] : all[0]) as Json | undefined;
  if (!pick) return;
  data.boatAnalysis = pick.boatAnalysis;
  if (!data.rawTelemetry) data.rawTelemetry = pick.rawTelemetry;
  if (!data.raceInfo) data.raceInfo = pick.raceInfo;
}

function rejection(data: Json, path: string | null, inHost: boolean): string {
  const points = data.points;
  if (Array.isArray(points) && points.length > 0 && isObject(points[0]) && 'lat' in points[0] && 'timestamp' in points[0])
    return TRACKER_SESSION_REJECTION;
  if (!inHost) {
    // A manifest, or one race file of an archive (its race index and boats, no meta of its own).
    const raceFile = !isObject(data.meta) && Number.isInteger(data.raceIndex) && isObject(data.boatAnalysis);
    if (isManifest(data) || raceFile) return BROWSER_ARCHIVE_REJECTION;
  }
  if (Array.isArray(data.allRaces) || (path !== null && /archive/i.test(path))) return ARCHIVE_REJECTION;
  return inHost ? NOT_AN_EXPORT_REJECTION : BROWSER_NOT_AN_EXPORT_REJECTION;
}

/** The file's legs block back as the race's leg count (and walked course), so that the next export writes it again. */
function restoredLegs(legs: unknown): Pick<LoadedRace, 'raceLegCount' | 'raceLegCountInfo' | 'courseWalkCourse'> {
  // Tracks of the last built race must not describe this file's legs.
  const none = { raceLegCount: 0, raceLegCountInfo: null, courseWalkCourse: [] };
  if (!isObject(legs) || !isNum(legs.count)) return none;
  if (legs.fromCourseWalk === true && Array.isArray(legs.roundingOrder)) {
    return {
      raceLegCount: legs.count,
      courseWalkCourse: legs.roundingOrder.map((name) => ({ name })),
      raceLegCountInfo: { legs: legs.count, fleetSize: legs.fleetSize },
    };
  }
  return {
    ...none,
    raceLegCount: legs.count,
    raceLegCountInfo: {
      legs: legs.count,
      assumed: legs.countedFromTracks !== true,
      sourceLegs: legs.sourceLegs,
      boatsPerLeg: legs.boatsPerLeg,
      fleetSize: legs.fleetSize,
      note: legs.note,
    },
  };
}

/** An exported race file, read and judged: everything the service puts on screen when the file is opened. */
export interface RaceFile {
  eventId: string | null;
  division: string | null;
  eventName: string | null;
  /** The event as the file names it: the names, the class (which picks the polar) and the venue. */
  regattaInfo: NonNullable<StateValues['regattaInfo']>;
  races: RaceRecord[];
  /** The race shown. */
  index: number;
  course: CourseSchema | null;
  gunTs: number | null;
  /** The saved time range as the file gives it; an end it does not give is left out. */
  savedRange: { min?: number; max?: number };
  milestones: RaceMilestone[] | null;
  /** The race shown, without its window (the service reads the window in force when it opens the file). */
  race: Omit<LoadedRace, 'effStart' | 'effEnd' | 'sessionWindow'>;
  /** Every race the file holds, for switching races without the network. */
  caches: Pick<RaceCaches, 'raceRowsCache' | 'raceFieldsCache' | 'analyticsCache'>;
  /** Fixes outside ±90° latitude or ±180° longitude left out. */
  droppedOutOfRange: number;
}

/**
 * Reads an exported race file (`input` parsed; `path` the file's path when the host's picker was used) without
 * touching the race on screen; throws with the reason when the file is refused.
 */
export async function readRaceFile(
  s: LoadingStore,
  input: unknown,
  path: string | null = null,
  files: ArchiveFiles = pageArchiveFiles,
): Promise<RaceFile> {
  const data: Json = isObject(input) ? { ...input } : {};
  const read: RaceCaches = {
    raceRowsCache: new Map(),
    raceFieldsCache: new Map(),
    analyticsCache: new Map(),
    fields: null,
    dropped: { outOfRange: 0 },
  };
  const index = activeRaceIndexOf(data.meta);
  if (isManifest(data)) {
    s.set('apiStatus', 'loading');
    await readArchive(s, read, data, index, path, files);
  } else if (Array.isArray(data.allRaces) && data.allRaces.length > 0) readLegacy(read, data, index);
  if (!isObject(data.meta) || (!isObject(data.boatAnalysis) && !data.restored))
    throw new Error(rejection(data, path, files.inHost()));

  const meta = data.meta;
  const summary = isObject(data.racingSummary) ? data.racingSummary : {};
  const info = isObject(data.raceInfo) ? data.raceInfo : {};
  const saved = isObject(info.timeRange) ? info.timeRange : {};
  const restored = data.restored as TrackTable | undefined;
  const tracks = restored ?? restoreTracks(data.boatAnalysis, data.fromArchive === true, read.dropped);
  let fields = read.fields;
  const raw = data.rawTelemetry;
  if (isObject(raw) && Array.isArray(raw.rows) && raw.rows.length > 0) {
    fields = Array.isArray(raw.fields) ? (raw.fields as string[]) : [];
    read.raceRowsCache.set(index, raw.rows as TelemetryRow[]);
    read.raceFieldsCache.set(index, fields);
  }
  let first = Infinity;
  let last = -Infinity;
  for (const id in tracks) {
    const w = tracks[id].waypoints;
    if (w.length === 0) continue;
    first = Math.min(first, w[0].ts);
    last = Math.max(last, w[w.length - 1].ts);
  }
  const savedRange = { ...(isNum(saved.min) ? { min: saved.min } : {}), ...(isNum(saved.max) ? { max: saved.max } : {}) };
  // A file without a range takes the span of its fixes.
  const span = !savedRange.min && first <= last ? { min: first, max: last } : null;
  const gates = gateIds(tracks, true);
  const eventName = typeof meta.eventName === 'string' && meta.eventName ? meta.eventName : null;
  const eventId = metaText(meta, 'eventId');
  const division = metaText(meta, 'division');
  const named = (v: unknown): string => (typeof v === 'string' ? v : '');
  return {
    eventId,
    division,
    eventName,
    regattaInfo: {
      eventId: eventId ?? '',
      division: division ?? '',
      eventName: eventName ?? '',
      class: named(meta.class) || (division ?? ''),
      venue: named(meta.venue),
    },
    races: Array.isArray(summary.races) ? (summary.races as RaceRecord[]) : [],
    index,
    course: isObject(data.course) ? (data.course as unknown as CourseSchema) : null,
    gunTs: nonZeroOrNull(info.gunTs),
    savedRange,
    milestones: restoredMilestones(info.milestones),
    race: {
      ...emptyRace(),
      ...restoredLegs(data.legs),
      tracks,
      fields,
      minTs: (span ?? savedRange).min || (Number.isFinite(first) ? first : 0),
      maxTs: (span ? span.max : (savedRange.max ?? 0)) || (Number.isFinite(last) ? last : 0),
      leftGateSn: gates.left,
      rightGateSn: gates.right,
    },
    caches: read,
    droppedOutOfRange: read.dropped.outOfRange,
  };
}
