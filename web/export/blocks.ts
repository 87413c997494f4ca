// The blocks every race file of the family shares: file-name parts, the `meta` block, the legs, derived-wind and
// raw-telemetry blocks and the boat records. They are small records built here and serialised by JSON.stringify;
// the bulk (every fix of every track, every telemetry row) is written by the engine (see json-file.ts).
import { roundTo } from '../core/numbers';
import type { StateKey, StateValues } from '../core/state-keys';
import type { RaceRecord } from '../core/telemetry-records';
import type { BoatTrack, CourseWalk, TelemetryRow, TrackTable } from '../core/race-records';
import type { DerivedWind, Manoeuvre } from '../core/wind-records';

export interface ExportStore {
  get<K extends StateKey>(key: K): StateValues[K];
}

declare const __SELVANE_VERSION__: string;

/** The application's version, from the repository's one VERSION file (the bundle and the tests define it). */
export const APP_VERSION: string = __SELVANE_VERSION__;

/** `exportVersion` of each member of the family. */
export const EXPORT_VERSION = {
  race: '1.1',
  selected: '1.1-selected',
  archive: '3.1-dir-archive',
  multiFile: '2.1-multifile',
  ai: '2.2-ai',
  startWindow: '2.3-ai-startwindow',
} as const;

export const EXPORTED_BY = {
  v2: 'Selvane V2',
  selected: 'Selvane V2 (Selected Fleet)',
  archive: 'Selvane Native macOS',
} as const;

const isText = (v: unknown): v is string => typeof v === 'string';
const present = (v: unknown): boolean => v !== null && v !== undefined;

// ---------------------------------------------------------------------------------------------------------------
// Names.

/** Every character other than A-Z, a-z and 0-9 becomes "_", then lower case. */
export function cleanNamePart(text: string): string {
  return text.replace(/[^A-Za-z0-9]/g, '_').toLowerCase();
}

/** The date part of a file name: the UTC date of `now` as YYYY-MM-DD. */
export function utcDate(now: Date): string {
  return now.toISOString().slice(0, 10);
}

export interface NameParts {
  event: string;
  division: string;
  raceNumber: number | string;
  date: string;
}

/** Name parts of the state's event. The event id goes into file names as it is, but for path separators, which no
 * file name can hold; a folder (`forFolder`) takes the cleaned form, so that it stays inside the picked folder
 * whatever the id holds ("/", ".."). */
export function nameParts(store: ExportStore, now: Date, forFolder = false): NameParts {
  const eventId = store.get('eventId');
  const event = eventId ? String(eventId) : 'event';
  const division = store.get('division');
  return {
    event: forFolder ? cleanNamePart(event) : event.replace(/[\\/]/g, '_'),
    division: cleanNamePart(division ? String(division) : 'unknown'),
    raceNumber: raceNumberAt(store, activeRaceIndex(store)),
    date: utcDate(now),
  };
}

export function activeRaceIndex(store: ExportStore): number {
  const i = store.get('activeRaceIndex');
  return typeof i === 'number' && Number.isFinite(i) ? i : 0;
}

function racesOf(store: ExportStore): RaceRecord[] {
  const races = store.get('races');
  return Array.isArray(races) ? races : [];
}

export function raceNumberAt(store: ExportStore, i: number): number | string {
  const r = racesOf(store)[i];
  if (r && present(r.race_number)) return r.race_number as number;
  return i + 1;
}

export function startNumberAt(store: ExportStore, i: number): number | null {
  const races = racesOf(store);
  const r = races[i];
  if (!r || !present(r.race_number) || !present(r.start_number)) return null;
  const same = races.filter((o) => o && o.race_number === r.race_number).length;
  return same > 1 ? (r.start_number as number) : null;
}

// ---------------------------------------------------------------------------------------------------------------
// meta.

interface RegattaInfoFields {
  eventId?: unknown;
  eventName?: unknown;
  division?: unknown;
  class?: unknown;
  venue?: unknown;
}

const regattaInfo = (store: ExportStore): RegattaInfoFields => (store.get('regattaInfo') ?? {}) as RegattaInfoFields;

const NO_NAMES = new Set(['default', 'unknown', 'untitled']);

export function resolveEventName(store: ExportStore): string | null {
  const summary = (store.get('racingSummary') ?? {}) as Record<string, unknown>;
  const course = (store.get('course') ?? {}) as Record<string, unknown>;
  const event = (summary.event ?? {}) as Record<string, unknown>;
  const candidates: unknown[] = [
    regattaInfo(store).eventName,
    store.get('eventName'),
    summary.name,
    summary.eventName,
    event?.name,
    course.eventName,
    course.name,
  ];
  for (const c of candidates) {
    if (!isText(c)) continue;
    const t = c.trim();
    if (t !== '' && !NO_NAMES.has(t.toLowerCase())) return t;
  }
  return null;
}

const orNull = (...vs: unknown[]): unknown => {
  for (const v of vs) if (present(v) && v !== '') return v;
  return null;
};

/** The `meta` block: the common fields, then the file's own (`exportVersion` and `exportedBy` first). */
export function exportMeta(store: ExportStore, now: Date, own: Record<string, unknown>): Record<string, unknown> {
  const info = regattaInfo(store);
  const index = activeRaceIndex(store);
  return {
    exportTimestamp: now.toISOString(),
    eventId: orNull(store.get('eventId'), info.eventId),
    eventName: resolveEventName(store),
    division: orNull(store.get('division'), info.division),
    class: orNull(info.class, store.get('division')),
    venue: orNull(info.venue),
    activeRaceIndex: index,
    raceNumber: raceNumberAt(store, index),
    startNumber: startNumberAt(store, index),
    appVersion: APP_VERSION,
    ...own,
  };
}

// ---------------------------------------------------------------------------------------------------------------
// raceInfo and racingSummary.

export function raceInfoBlock(store: ExportStore): Record<string, unknown> {
  const info = store.get('raceInfo');
  const gun = info?.gunTs;
  const range = store.get('timeRange');
  const milestones = store.get('raceMilestones');
  return {
    gunTs: typeof gun === 'number' && gun !== 0 ? gun : null,
    timeRange: range ?? null,
    milestones: Array.isArray(milestones) ? milestones : [],
  };
}

export function currentRace(store: ExportStore): RaceRecord | null {
  return racesOf(store)[activeRaceIndex(store)] ?? null;
}

// ---------------------------------------------------------------------------------------------------------------
// legs.

export interface LegCountLike {
  legs: number;
  sourceLegs?: number[];
  boatsPerLeg?: number[];
  fleetSize?: number;
  assumed?: boolean;
  note?: string;
}

export interface LegsSource {
  raceLegCountInfo: unknown;
  courseWalkCourse: unknown;
  boatTracks: TrackTable;
}

export const WALK_FOR_THE_READER =
  "This course was measured by walking an ordered mark list, not by the engine's leg-state ladder, so `count` can " +
  "exceed 4 and there is no `sourceLegs` mapping. Each boat's legWindows are numbered 1..legCount and carry " +
  '`from`/`to` mark names plus `witnessed`: false means the rounding fell in a telemetry gap and the legs either ' +
  'side of it are estimates, not measurements. Ignore the `leg` field on individual waypoints here — it is the old ' +
  'ladder state and does not correspond to these numbers.';

export const LADDER_FOR_THE_READER =
  'legWindows, legVmg, legDistMeters and legDebrief each hold exactly `count` entries, numbered 1..count, with no ' +
  'empty tail. IMPORTANT: the `leg` field on a WAYPOINT is not that number — it is the engine\'s internal state, ' +
  'and on a course with no leeward gate it goes straight from 1 to 4, because 4 means "last leg to the finish". ' +
  '`sourceLegs` maps display leg 1..count onto those states, and every legWindow and legDebrief entry carries its ' +
  'own `sourceLeg`. A leg is a beat when its sourceLeg is odd and a run when it is even. Waypoint leg 5 means ' +
  'finished, not a fifth leg.';

export function legsForExport(service: LegsSource | null | undefined): Record<string, unknown> | null {
  const info = service?.raceLegCountInfo as LegCountLike | null | undefined;
  if (!service || !info || typeof info !== 'object') return null;
  const marks = Array.isArray(service.courseWalkCourse) ? (service.courseWalkCourse as { name?: unknown }[]) : [];
  if (marks.length > 0) {
    const walked: BoatTrack[] = [];
    for (const id in service.boatTracks) {
      const t = service.boatTracks[id];
      if (!t.isMark && !t.isRC && t.courseWalk) walked.push(t);
    }
    const counts = walked
      .map((t) => t.legCount)
      .filter((n): n is number => typeof n === 'number' && Number.isFinite(n))
      .sort((a, b) => a - b);
    const count = counts.length > 0 ? counts[Math.floor(counts.length / 2)] : marks.length + 1;
    const names = marks.map((m) => m?.name as string);
    const every = walked.filter((t) => ((t.courseWalk as CourseWalk).reached ?? 0) >= marks.length).length;
    return {
      count,
      countedFromTracks: true,
      fromCourseWalk: true,
      roundingOrder: names,
      fleetSize: info.fleetSize,
      boatsRoundingEveryMark: every,
      boatsWalked: walked.length,
      note:
        `${count} legs, from the course the fleet actually sailed: ${['Start', ...names, 'Finish'].join(' → ')}. ` +
        `${every} of ${walked.length} tracked boats rounded every mark. A leg runs from one rounding to the next; ` +
        'leg 1 starts at the gun.',
      forTheReader: WALK_FOR_THE_READER,
    };
  }
  return {
    count: info.legs,
    countedFromTracks: !info.assumed,
    sourceLegs: info.sourceLegs,
    boatsPerLeg: info.boatsPerLeg,
    fleetSize: info.fleetSize,
    note: info.note,
    forTheReader: LADDER_FOR_THE_READER,
  };
}

// ---------------------------------------------------------------------------------------------------------------
// derivedWind.

export const HOW_TO_READ_WIND = {
  twd:
    'Direction the wind blows FROM, degrees true. Derived from the bisector of each tack, never from a sensor. Good ' +
    'to roughly plus or minus 6 degrees, checked against a shore station 6 km from the course.',
  tws:
    'Wind strength in knots, from the fleet run back through the class polar two independent ways — boat speed and ' +
    'tack angle. Plus or minus 2 knots. Where twsTrusted is false the two routes disagreed by more than 2 knots, ' +
    'which happens near the windward mark, and the figure should not be quoted.',
  twa:
    'Not stored per boat. Compute it as the signed difference between TWD at that moment and the boat COG. Positive ' +
    'is starboard tack. It is a course angle, so it reads a few degrees wider than an instrument would — about 3 to ' +
    '5 degrees. An absolute TWA is worth plus or minus 5 to 7 degrees, so do not quote one on its own as a target ' +
    'angle. The DIFFERENCE between two boats near each other at the same moment is good to 2 or 3 degrees, because ' +
    'the wind error is shared and cancels: that comparison is the number worth making.',
  localWind:
    'The tacks and gybes arrays carry a position as well as a time, so the wind can be worked out for ONE PATCH OF ' +
    'WATER rather than the whole course. Weight every tack by how near it is to the point of interest in space and ' +
    'in time — a Gaussian in each, scales of 500 m and 4 minutes work well — and take the circular mean of their ' +
    'twd. On race 10 that showed the right-hand side of the beat about 4 degrees veered against the left, which is ' +
    'why the right paid. Refuse to report a local wind built from fewer than about three nearby tacks, or from ' +
    'tacks more than roughly 900 m away: it is the fleet average wearing a disguise.',
  settledCourse:
    'Before using a boat COG for anything, check the boat was not mid-manoeuvre. Compare the mean COG of the older ' +
    'half of a 20 second window against the newer half; more than 12 degrees of difference means it was turning. ' +
    'Do NOT use the min-to-max spread of COG instead — DoroZuded reports COG as a whole number and it jitters, so on ' +
    'this fleet a 15 degree spread test rejected two thirds of boats that were sailing perfectly straight.',
  twdGybes:
    'A second, weaker reading of the same wind, taken from the runs. Never averaged into twdTacks. Where the two ' +
    'disagree by more than about 10 degrees the wind was shifty.',
  angles:
    'tackAngle and gybeAngle are the full angle through the manoeuvre over the ground, so twice the TWA each side.',
};

export const WIND_NOT_CALCULATED = 'not calculated — press Derive Wind in the Live Stream panel before exporting';

function manoeuvreOut(m: Manoeuvre): Record<string, unknown> {
  return {
    ts: m.ts,
    lat: roundTo(m.lat, 6),
    lon: roundTo(m.lon, 6),
    twd: roundTo(m.twd, 1),
    angle: roundTo(m.angle, 1),
    cogIn: Math.round(m.cogIn),
    cogOut: Math.round(m.cogOut),
    sogIn: roundTo(m.sogIn, 2),
    sogOut: roundTo(m.sogOut, 2),
    sail: m.sail,
  };
}

export function derivedWindForExport(store: ExportStore): Record<string, unknown> {
  const dw = store.get('derivedWind') as DerivedWind | null | undefined;
  if (!dw) return { available: false, reason: WIND_NOT_CALCULATED };
  if (!dw.ok) return { available: false, reason: dw.reason || 'could not be derived' };
  const tacks = dw.manoeuvres?.tacks ?? [];
  const gybes = dw.manoeuvres?.gybes ?? [];
  const out: Record<string, unknown> = { available: true };
  for (const key of Object.keys(dw)) {
    if (key === 'manoeuvres') continue;
    if (key === 'tacks') out.tacks = tacks.map(manoeuvreOut);
    else if (key === 'gybes') out.gybes = gybes.map(manoeuvreOut);
    else out[key] = (dw as unknown as Record<string, unknown>)[key];
  }
  out.counts = { tacks: dw.tacks, gybes: dw.gybes };
  out.howToRead = { ...HOW_TO_READ_WIND };
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Boat records.

const LEFT_OUT = new Set(['waypoints', 'history', 'currentWpIdx', 'smoothedCog']);

/** A boat's record without its fixes: `sn`, then the track's fields in the order the track holds them. */
export function boatRecord(track: BoatTrack, deviceId: string): Record<string, unknown> {
  const out: Record<string, unknown> = { sn: String(deviceId) };
  const t = track as unknown as Record<string, unknown>;
  for (const key of Object.keys(t)) {
    if (LEFT_OUT.has(key) || key.startsWith('_')) continue;
    const v = t[key];
    if (typeof v === 'function') continue;
    if (key === 'ocsClearTs' && typeof v === 'number' && !Number.isFinite(v)) out[key] = null;
    else if (key === 'totalDistMeters' && typeof v === 'number') out[key] = Math.round(v);
    else if (key === 'semanticRole' && !v) out[key] = track.isRC ? 'rc' : track.isMark ? 'mark' : 'competitor';
    else out[key] = v;
  }
  if (!('semanticRole' in out)) out.semanticRole = track.isRC ? 'rc' : track.isMark ? 'mark' : 'competitor';
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// rawTelemetry.

export interface RawTelemetry {
  fields: string[];
  rows: TelemetryRow[];
}

export function rawTelemetryOf(fields: string[] | null | undefined, rows: TelemetryRow[] | null | undefined): RawTelemetry {
  return { fields: Array.isArray(fields) ? fields : [], rows: Array.isArray(rows) ? rows : [] };
}

/** Mark-like labels written in the selected-boats file even when not selected. */
export const MARK_LIKE_LABELS = new Set([
  'Race Committee', 'Start Committee', 'Pin end', 'Pin Mark', 'Pin', 'Left Gate', 'Right Gate', 'Top Mark', 'Offset Mark',
]);

export function isMarkLikeLabel(label: string): boolean {
  return (
    MARK_LIKE_LABELS.has(label) ||
    label.startsWith('Mark ') ||
    ['Offset', 'Gate', 'Committee', 'Repeater'].some((w) => label.includes(w))
  );
}
