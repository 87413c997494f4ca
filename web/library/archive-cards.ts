// Cards of the local-files browser, made from exported race files: which files count, and the card's title,
// place, thumbnail tile, date, race count, fleet size and race durations. Pure: the file's parsed JSON in, a card out.
import { knownEvent, locationNameAt } from '../core/constants';
import { isInRangeLatLon, type LatLon } from '../core/geo';
import { IMAGERY_TILE_PATH, imageryOrigin } from '../map/map-style';

/** What the card keeps of the picked file. */
export interface ScannedFile {
  name: string;
  /** The path the folder picker reports (beginning with the chosen folder's name); empty when none. */
  webkitRelativePath?: string;
  lastModified?: number;
}

export interface ArchiveCard<F extends ScannedFile = ScannedFile> {
  file: F;
  eventId: string;
  data: unknown;
  badge: string;
  title: string;
  location: string;
  lat: number | null;
  lon: number | null;
  mapUrl: string | null;
  date: string;
  raceCount: number;
  fleetSize: number;
  duration: string;
  path: string;
}

type Rec = Record<string, unknown>;
const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const rec = (v: unknown): Rec => (isRecord(v) ? v : {});
const present = (v: unknown): boolean => v !== undefined && v !== null && v !== '';
const nonEmpty = (v: unknown): boolean =>
  Array.isArray(v) ? v.length > 0 : isRecord(v) ? Object.keys(v).length > 0 : present(v);
const firstPresent = (...vs: unknown[]): unknown => vs.find(present);
// A name read from a file: text, or a number written as text; anything else (a record, a list) is left out, so a
// card never shows "[object Object]".
const nameText = (v: unknown): string | undefined =>
  typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : undefined;
const firstText = (...vs: unknown[]): string | undefined => vs.map(nameText).find(present);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** A ".json" file that is not a resource-fork companion ("._name.json"). */
export function isScannableName(name: string): boolean {
  return name.endsWith('.json') && !name.startsWith('._');
}

/** The meta block: `meta`, else `metadata`, else none. */
export function metaBlock(data: unknown): Rec | null {
  const d = rec(data);
  if (isRecord(d.meta)) return d.meta;
  if (isRecord(d.metadata)) return d.metadata;
  return null;
}

/** Whether a parsed file looks like exported race data. */
export function isArchiveData(data: unknown): boolean {
  if (!isRecord(data)) return false;
  const meta = metaBlock(data);
  if (meta && (nonEmpty(meta.eventId) || nonEmpty(meta.regatta))) return true;
  return ['boatAnalysis', 'allRaces', 'sessions', 'boats'].some((k) => nonEmpty(data[k]));
}

/** Title from a file name: ".json", copy and race suffixes removed, underscores as blanks. */
export function titleFromFileName(name: string): string {
  return name
    .replace('.json', '')
    .replace(/_FULL|_all_races|_copy|-2|race\d+/gi, '')
    .replace(/_+/g, ' ')
    .trim();
}

/** The zoom-13 web-map tile holding the position. */
export function tileAt(lat: number, lon: number, zoom = 13): { z: number; x: number; y: number } {
  const n = 2 ** zoom;
  const phi = (lat * Math.PI) / 180;
  const x = Math.floor(((lon + 180) / 360) * n);
  const y = Math.floor(((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * n);
  return { z: zoom, x, y };
}

export function tileUrl(lat: number, lon: number, origin: string = imageryOrigin()): string {
  const { z, x, y } = tileAt(lat, lon);
  return `${origin}${IMAGERY_TILE_PATH.replace('{z}', String(z)).replace('{y}', String(y)).replace('{x}', String(x))}`;
}

const num = (v: unknown): number | null => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
};

function pointOf(p: unknown): LatLon | null {
  const r = rec(p);
  const lat = num(r.lat ?? r.latitude);
  const lon = num(r.lon ?? r.longitude);
  return lat !== null && lon !== null && isInRangeLatLon(lat, lon) ? { lat, lon } : null;
}

/** The boats of a file: `boatAnalysis`, else that of the first of `allRaces`, else `boats`. */
export function boatsOf(data: unknown): unknown[] {
  const d = rec(data);
  const pick = isRecord(d.boatAnalysis) || Array.isArray(d.boatAnalysis)
    ? d.boatAnalysis
    : isRecord(rec(list(d.allRaces)[0]).boatAnalysis)
      ? rec(list(d.allRaces)[0]).boatAnalysis
      : d.boats;
  return isRecord(pick) ? Object.values(pick) : list(pick);
}

/** The first position the file holds: a boat's first fix, else a course mark, else the first telemetry row. */
export function firstPosition(data: unknown): LatLon | null {
  for (const b of boatsOf(data)) {
    const boat = rec(b);
    const wps = list(boat.waypoints);
    const track = list(boat.track);
    const first = wps.length ? wps[0] : track.length ? track[0] : undefined;
    const p = first === undefined ? null : pointOf(first);
    if (p) return p;
  }
  const d = rec(data);
  const mark = list(rec(d.course).marks)[0];
  const fromMark = mark === undefined ? null : pointOf(mark);
  if (fromMark) return fromMark;
  const raw = rec(d.rawTelemetry);
  const fields = list(raw.fields);
  const latAt = fields.indexOf('latitude');
  const lonAt = fields.indexOf('longitude');
  const row = list(raw.rows)[0];
  if (latAt >= 0 && lonAt >= 0 && Array.isArray(row)) {
    const lat = num(row[latAt]);
    const lon = num(row[lonAt]);
    if (lat !== null && lon !== null && isInRangeLatLon(lat, lon)) return { lat, lon };
  }
  return null;
}

const US_DATE: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' };
const pad2 = (n: number) => String(n).padStart(2, '0');

/**
 * The card's date. A text beginning with a calendar date shows that date ("Sun, Jun 28, 2026"); a date-only text
 * keeps its own calendar day wherever the user is. Other values that give a time show the local date, numbers
 * (times in ms) followed by " @ " and the local time of day. Nothing usable gives "-".
 */
export function formatCardDate(value: unknown): string {
  if (!present(value)) return '-';
  if (typeof value === 'string' && /^\d{4}-\d{2}-\d{2}/.test(value)) {
    const dateOnly = /^\d{4}-\d{2}-\d{2}$/.test(value);
    const t = new Date(value);
    if (Number.isNaN(t.getTime())) return '-';
    return t.toLocaleDateString('en-US', dateOnly ? { ...US_DATE, timeZone: 'UTC' } : US_DATE);
  }
  if (typeof value !== 'string' && typeof value !== 'number') return '-';
  const t = new Date(value);
  if (Number.isNaN(t.getTime())) return '-';
  const shown = t.toLocaleDateString('en-US', US_DATE);
  return typeof value === 'number' ? `${shown} @ ${pad2(t.getHours())}:${pad2(t.getMinutes())}` : shown;
}

/** "1h5m", "2h", "45m". */
export function raceLengthText(minutes: number): string {
  if (minutes < 60) return `${minutes}m`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h}h${m}m` : `${h}h`;
}

const timeOf = (v: unknown): number | null => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v !== '') {
    const t = Date.parse(v);
    return Number.isNaN(t) ? null : t;
  }
  return null;
};

/** "R1: 1h5m | R2: 45m" for races of 1 to 599 minutes; else the file's time span; else "-". */
export function durationText(data: unknown): string {
  const d = rec(data);
  let races: { start: number | null; end: number | null }[];
  const own = list(d.races);
  const summary = list(rec(d.racingSummary).races);
  if (own.length || summary.length) {
    races = (own.length ? own : summary).map((r) => ({ start: timeOf(rec(r).start), end: timeOf(rec(r).end) }));
  } else {
    races = list(d.allRaces).map((r) => {
      const range = rec(rec(r).timeRange);
      return { start: timeOf(rec(rec(r).raceInfo).gunTs) ?? timeOf(range.min), end: timeOf(range.max) };
    });
  }
  const parts: string[] = [];
  races.forEach((r, i) => {
    if (r.start === null || r.end === null || !(r.end > r.start)) return;
    const minutes = Math.round((r.end - r.start) / 60000);
    if (minutes >= 1 && minutes <= 599) parts.push(`R${i + 1}: ${raceLengthText(minutes)}`);
  });
  if (parts.length) return parts.join(' | ');
  const range = rec(d.timeRange);
  const min = timeOf(range.min);
  const max = timeOf(range.max);
  if (min === null || max === null || !(max > min)) return '-';
  const minutes = Math.round((max - min) / 60000);
  return minutes >= 60 ? `${Math.floor(minutes / 60)}h ${minutes % 60}m` : `${minutes} mins`;
}

/** The card of an accepted file. */
export function makeArchiveCard<F extends ScannedFile>(file: F, data: unknown): ArchiveCard<F> {
  const d = rec(data);
  const meta = metaBlock(data) ?? {};
  const summary = rec(d.racingSummary);
  const course = rec(d.course);

  const badge = String(firstPresent(meta.division, d.division) ?? 'Fleet Regatta');
  const eventId = firstText(meta.eventId, meta.regatta) ?? file.name.replace('.json', '');
  let title: unknown = firstText(
    meta.eventName, meta.regatta, meta.name, summary.name, summary.eventName, rec(summary.event).name, course.eventName, course.name,
  );
  let location: unknown = nameText(meta.location);
  const known = knownEvent(eventId);
  if (known) {
    title = known.name;
    location = known.location;
  } else if (!present(title)) {
    const fromName = titleFromFileName(file.name);
    title = fromName.length > 3 ? fromName : `Regatta Archive (${eventId.slice(0, 8)})`;
  }

  const pos = firstPosition(data);
  if (pos) location = locationNameAt(pos.lat, pos.lon) ?? `${pos.lat.toFixed(2)}°N, ${pos.lon.toFixed(2)}°E`;
  else if (!present(location)) location = 'GPS Track Archive';

  const allRaces = list(d.allRaces);
  const summaryRaces = list(summary.races);
  const sessions = list(d.sessions);
  const raceCount = allRaces.length || summaryRaces.length || sessions.length || 1;

  const boats = boatsOf(data);
  let fleetSize = boats.filter((b) => !rec(b).isMark && !rec(b).isRC).length;
  if (fleetSize === 0 && d.boats != null && typeof d.boats === 'object') fleetSize = Object.keys(d.boats).length;

  const date = formatCardDate(
    firstPresent(
      meta.date,
      rec(d.raceInfo).gunTs,
      rec(list(d.races)[0]).start,
      rec(rec(allRaces[0]).raceInfo).gunTs,
      rec(summaryRaces[0]).start,
      file.lastModified,
    ),
  );

  return {
    file,
    eventId,
    data,
    badge,
    title: String(title),
    location: String(location),
    lat: pos?.lat ?? null,
    lon: pos?.lon ?? null,
    mapUrl: pos ? tileUrl(pos.lat, pos.lon) : null,
    date,
    raceCount,
    fleetSize,
    duration: durationText(data),
    path: file.webkitRelativePath || file.name,
  };
}

/**
 * One card per event (by title when the id is empty), in order of first appearance. A later card replaces the kept
 * one when it has more races, or when its path says "all_races" and the kept one's does not.
 */
export function dedupeCards<F extends ScannedFile>(cards: readonly ArchiveCard<F>[]): ArchiveCard<F>[] {
  const kept = new Map<string, ArchiveCard<F>>();
  for (const c of cards) {
    const key = c.eventId || c.title;
    const old = kept.get(key);
    if (!old) kept.set(key, c);
    else if (c.raceCount > old.raceCount || (c.path.includes('all_races') && !old.path.includes('all_races'))) kept.set(key, c);
  }
  return [...kept.values()];
}
