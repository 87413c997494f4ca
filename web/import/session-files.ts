// Device sessions as a one-race fleet: reading session files (.vkx through the engine, tracker sessions from JSON),
// suggesting boat names and turning samples into telemetry rows of the service's column layout.
import { isInRangeLatLon } from '../core/geo';
import { RowStore, type RaceRows } from '../core/row-store';
import type { RaceRecord, TelemetryRow } from '../core/telemetry-records';
import {
  parseVkx,
  type LinePing,
  type SampleColumns as VkxSampleColumns,
  type SessionMeta,
  type TimerEvent,
  type WindRecord,
} from '../engine/import';

/** Position samples as columns, a missing value NaN; tracker sessions carry no altitude. */
export type SampleColumns = Omit<VkxSampleColumns, 'altitude'> & { altitude?: Float64Array };

export interface SessionParse {
  samples: SampleColumns;
  timerEvents: TimerEvent[];
  linePositions: LinePing[];
  wind: WindRecord[];
  meta: SessionMeta;
}

export const SESSION_DIVISION = 'Session';
export const FIRST_SESSION_SN = 900001;
// Knots to metres per second and back, the same factor both ways so a speed survives the round trip.
export const SESSION_KNOTS_PER_MS = 1.94384;

/** The 15 columns of imported rows, in the telemetry service's order. */
export const sessionRowFields = [
  'ts', 'sn', 'division', 'sail_number', 'race_number', 'start_number', 'race_stage', 'role',
  'latitude', 'longitude', 'pitch', 'roll', 'heading', 'sog', 'status',
] as const;

const NOT_TRACKER = 'not an Ostrand Tracker session — no points array with lat/lon/timestamp';
const NO_POSITIONS = 'no usable positions in the file';
const JSON_NOT_TRACKER =
  'a .json here must be an Ostrand Tracker session — Selvane race files open with the header’s 🗄️ Files → 📄 Open File, not this button';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function isTrackerSession(value: unknown): boolean {
  if (!isObject(value) || !Array.isArray(value.points) || value.points.length === 0) return false;
  const first = value.points[0];
  return isObject(first) && 'lat' in first && 'lon' in first && 'timestamp' in first;
}

/** A point's number: JSON numbers as they are, numeric texts by value, "" as 0, anything else none. A null
 * position or course means "no value": it is not taken as 0 (a fix at 0,0 or an invented 0° course). */
function pointNumber(v: unknown): number {
  if (typeof v === 'number') return v;
  if (v === '') return 0;
  if (typeof v === 'string') return Number(v);
  return NaN;
}

/** A point's coordinate: as `pointNumber`, but an empty text is no fix, as null is (not a position at 0). */
function pointCoordinate(v: unknown): number {
  return v === '' || (typeof v === 'string' && v.trim() === '') ? NaN : pointNumber(v);
}

function pointTime(v: unknown): number {
  if (typeof v === 'number') return v;  // a bare number is taken as ms since the epoch
  if (typeof v !== 'string') return NaN;
  return Date.parse(v);
}

const emptyColumns = (n: number): SampleColumns => ({
  ts: new Float64Array(n),
  lat: new Float64Array(n),
  lon: new Float64Array(n),
  sog: new Float64Array(n),
  cog: new Float64Array(n),
  heading: new Float64Array(n).fill(NaN),
  heel: new Float64Array(n).fill(NaN),
  trim: new Float64Array(n).fill(NaN),
});

const round1 = (x: number): number => Math.sign(x) * Math.round(Math.abs(x) * 10) / 10;

/** Last part of a path with a final ".json" (any case) removed. */
function fileStem(fileName: string): string {
  return (fileName.split(/[\\/]/).pop() ?? '').replace(/\.json$/i, '');
}

/** The base name a refused or .vkx file is shown by. */
export function sessionBaseName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  const name = last.replace(/\.(vkx|csv)$/i, '').replace(/ {2,}/g, ' ').trim();
  return name || 'Session';
}

export function suggestBoatName(session: unknown, fileName: string): string {
  const name = isObject(session) && typeof session.name === 'string' ? session.name : '';
  const inName = /\b([A-Z]{2,3})[ -]?(\d{1,4})\b/.exec(name);
  if (inName) return `${inName[1]} ${inName[2]}`;
  const stem = fileStem(fileName || '');
  // In a file name the underscore separates words too, so "atlas_GBR_45" gives GBR 45.
  const inFile = /(?<![A-Za-z0-9])([A-Z]{2,3})[ _-]?(\d{1,4})(?![A-Za-z0-9])/.exec(stem);
  if (inFile) return `${inFile[1]} ${inFile[2]}`;
  const head = name.split(/ [-@] /)[0].trim();
  return (head || stem.trim() || 'Imported').slice(0, 24);
}

export function parseTrackerSession(input: unknown, fileName = ''): SessionParse {
  const value = typeof input === 'string' ? JSON.parse(input) : input;
  if (!isTrackerSession(value)) throw new Error(NOT_TRACKER);
  const session = value as { name?: unknown; type?: unknown; points: unknown[] };
  type Point = { ts: number; lat: number; lon: number; sog: number; cog: number; order: number };
  const kept: Point[] = [];
  let dropped = 0;
  let outOfRange = 0;
  let withoutFix = 0;
  session.points.forEach((raw, order) => {
    const p = isObject(raw) ? raw : {};
    const ts = pointTime(p.timestamp);
    const lat = pointCoordinate(p.lat);
    const lon = pointCoordinate(p.lon);
    if (!Number.isFinite(ts) || !Number.isFinite(lat) || !Number.isFinite(lon)) {
      dropped++;
      return;
    }
    if (!isInRangeLatLon(lat, lon)) {
      outOfRange++;
      return;
    }
    const c = pointNumber(p.cog);
    const hasFix = Number.isFinite(c) && c >= 0;
    if (!hasFix) withoutFix++;
    const s = pointNumber(p.sog);
    kept.push({
      ts, lat, lon, order,
      cog: hasFix ? c % 360 : NaN,
      sog: Number.isFinite(s) ? s / SESSION_KNOTS_PER_MS : 0,
    });
  });
  if (kept.length === 0) throw new Error(NO_POSITIONS);
  kept.sort((a, b) => a.ts - b.ts || a.order - b.order);
  const n = kept.length;
  const cols = emptyColumns(n);
  let longestGap = 0;
  kept.forEach((p, i) => {
    cols.ts[i] = p.ts;
    cols.lat[i] = p.lat;
    cols.lon[i] = p.lon;
    cols.sog[i] = p.sog;
    cols.cog[i] = p.cog;
    if (i > 0) longestGap = Math.max(longestGap, (p.ts - kept[i - 1].ts) / 1000);
  });
  const startTs = cols.ts[0];
  const endTs = cols.ts[n - 1];
  const span = (endTs - startTs) / 1000;
  return {
    samples: cols,
    timerEvents: [],
    linePositions: [],
    wind: [],
    meta: {
      formatVersion: null as unknown as undefined,
      formatName: 'Ostrand Tracker JSON',
      source: 'ostrand',
      sessionName: typeof session.name === 'string' ? session.name : null,
      sessionType: typeof session.type === 'string' ? session.type : null,
      logRateHz: null,
      actualRateHz: span !== 0 ? n / span : null,
      sampleCount: n,
      startTs,
      endTs,
      longestGapSec: round1(longestGap),
      droppedPoints: dropped,
      outOfRangePoints: outOfRange,
      pointsWithoutFix: withoutFix,
      suggestedName: suggestBoatName(session, fileName),
      omitted: ['heel', 'trim', 'wind_shifts', 'compass heading'],
      strayBytes: 0,
      unknownKeys: [],
      unsafeVersion: false,
    },
  };
}

export interface PickedFile {
  name: string;
  buffer: ArrayBuffer | Uint8Array;
}

export function readSessionFile(file: PickedFile): { parsed: SessionParse; suggested: string } {
  const bytes = file.buffer instanceof Uint8Array ? file.buffer : new Uint8Array(file.buffer);
  if (/\.json$/i.test(file.name)) {
    let value: unknown;
    try {
      value = JSON.parse(new TextDecoder('utf-8').decode(bytes));
    } catch (e) {
      throw new Error(`not valid JSON (${(e as Error).message})`);
    }
    if (!isTrackerSession(value)) throw new Error(JSON_NOT_TRACKER);
    const parsed = parseTrackerSession(value, file.name);
    return { parsed, suggested: suggestBoatName(value, file.name) };
  }
  return { parsed: dropOutOfRange(parseVkx(bytes) as SessionParse), suggested: sessionBaseName(file.name) };
}

/**
 * The samples and line pings within the bounds of a position; the others are dropped and counted in
 * `meta.outOfRangePoints` (a flipped bit in a logger's latitude gives 214.7°). Times and counts follow the kept.
 */
export function dropOutOfRange(parsed: SessionParse): SessionParse {
  const s = parsed.samples;
  const n = s.ts.length;
  const keep: number[] = [];
  for (let i = 0; i < n; i++) {
    // A sample without a finite position is the reader's business; only real numbers past the bounds go.
    if (!(Number.isFinite(s.lat[i]) && Number.isFinite(s.lon[i])) || isInRangeLatLon(s.lat[i], s.lon[i])) keep.push(i);
  }
  const pings = parsed.linePositions.filter((p) => isInRangeLatLon(p.lat, p.lon));
  const outOfRange = n - keep.length + parsed.linePositions.length - pings.length;
  if (outOfRange === 0) return { ...parsed, meta: { ...parsed.meta, outOfRangePoints: 0 } };
  const pick = (col: Float64Array): Float64Array => Float64Array.from(keep, (i) => col[i]);
  const samples: SampleColumns = {
    ts: pick(s.ts), lat: pick(s.lat), lon: pick(s.lon), sog: pick(s.sog), cog: pick(s.cog),
    heading: pick(s.heading), heel: pick(s.heel), trim: pick(s.trim),
  };
  if (s.altitude) samples.altitude = pick(s.altitude);
  const k = samples.ts.length;
  return {
    ...parsed,
    samples,
    linePositions: pings,
    meta: {
      ...parsed.meta,
      sampleCount: k,
      startTs: k ? samples.ts[0] : null,
      endTs: k ? samples.ts[k - 1] : null,
      outOfRangePoints: outOfRange,
    },
  };
}

/** Why a readable file is refused, or null when it can be used. */
export function refusalReason(parsed: SessionParse): string | null {
  const m = parsed.meta;
  if (m.unsafeVersion) return `VKX format ${m.formatVersion} predates the spec`;
  if (m.strayBytes) return `${m.strayBytes} unreadable bytes`;
  if (!m.sampleCount && Number(m.outOfRangePoints) > 0) return `all ${m.outOfRangePoints} positions out of range`;
  if (!m.sampleCount) return 'no position records';
  return null;
}

const cell = (v: number): number | null => (Number.isNaN(v) ? null : v);

export function samplesToRaceRows(
  samples: SampleColumns,
  sn: number,
  boatName: string,
  division: string,
  raceNumber: number,
  gunTs: number | null,
): TelemetryRow[] {
  const rows: TelemetryRow[] = new Array(samples.ts.length);
  for (let i = 0; i < samples.ts.length; i++) {
    const ts = samples.ts[i];
    const heading = Number.isNaN(samples.heading[i]) ? samples.cog[i] : samples.heading[i];
    rows[i] = [
      ts, sn, division, boatName, raceNumber, 1,
      gunTs != null && ts < gunTs ? 'starting' : 'in_progress',
      'competitor', samples.lat[i], samples.lon[i], cell(samples.trim[i]), cell(samples.heel[i]), cell(heading),
      samples.sog[i] * SESSION_KNOTS_PER_MS, null,
    ];
  }
  return rows;
}

export interface SessionBoat {
  parsed: SessionParse;
  boatName: string;
  sn: number;
}

/** What the session import writes: the store keys in order and the service's fields. */
export interface SessionFleetService {
  currentEventId: string | null;
  currentDivision: string | null;
  raceRowsCache?: Map<number, RaceRows>;
  raceFieldsCache?: Map<number, string[]>;
  analyticsCache?: Map<number, unknown>;
}

export interface SessionFleetStore {
  set(key: string, value: unknown): void;
}

export interface SessionFleetSummary {
  eventId: string;
  boats: number;
  rows: number;
  gunTs: number | null;
  startTs: number | null;
  endTs: number | null;
}

export function loadSessionFleet(
  service: SessionFleetService,
  store: SessionFleetStore,
  boats: SessionBoat[],
): SessionFleetSummary {
  const usable = boats.filter((b) => b.parsed.samples.ts.length > 0);
  if (usable.length === 0) throw new Error('No position data in any of these files.');
  let gunTs: number | null = null;
  for (const b of usable) {
    const gun = b.parsed.timerEvents.find((e) => e.event === 'RACE_START');
    if (gun) {
      gunTs = gun.ts;
      break;
    }
  }
  const starts = usable.map((b) => b.parsed.meta.startTs).filter((t): t is number => t != null);
  const ends = usable.map((b) => b.parsed.meta.endTs).filter((t): t is number => t != null);
  const startTs = starts.length ? Math.min(...starts) : null;
  const endTs = ends.length ? Math.max(...ends) : null;

  const rows: TelemetryRow[] = [];
  for (const b of usable) {
    const own = samplesToRaceRows(b.parsed.samples, b.sn, b.boatName, SESSION_DIVISION, 1, gunTs);
    for (let i = 0; i < own.length; i++) rows.push(own[i]);
  }
  // Stable: equal times keep the boats' order. Each boat is already sorted, so this merges runs.
  rows.sort((a, b) => (a[0] as number) - (b[0] as number));

  const eventId = `vkxfleet_${usable.length}_${startTs ?? 0}`;
  if (service.currentEventId !== eventId) {
    for (const key of ['markPosOverrides', 'manualOverrides', 'markOverrides', 'frozenCoursePositions']) {
      store.set(key, {});
    }
    // A new event: the previous one's course and official report would be drawn far from these boats.
    store.set('course', null);
    store.set('courseAvailable', null);
    store.set('doroZudedReport', null);
    store.set('reportStartLines', null);
  }
  service.currentEventId = eventId;
  service.currentDivision = SESSION_DIVISION;
  const race: RaceRecord = {
    race_number: 1,
    start_number: 1,
    begin: startTs,
    start: gunTs ?? startTs,
    end: endTs,
  } as RaceRecord;
  store.set('races', [race]);
  store.set('eventId', eventId);
  store.set('division', SESSION_DIVISION);
  store.set('regattaInfo', {
    eventId,
    division: SESSION_DIVISION,
    eventName: usable.length > 1 ? `Imported fleet — ${usable.length} boats` : usable[0].boatName,
    class: 'Imported session',
    venue: '',
  });
  service.raceRowsCache ??= new Map();
  service.raceFieldsCache ??= new Map();
  service.analyticsCache ??= new Map();
  // Held as columns: the per-row lists are let go here.
  service.raceRowsCache.set(0, RowStore.of(rows));
  service.raceFieldsCache.set(0, [...sessionRowFields]);
  service.analyticsCache.delete(0);
  return { eventId, boats: usable.length, rows: rows.length, gunTs, startTs, endTs };
}
