// Hand-made collaborators for the playback service's tests: a store without a mirror, a local storage that can be
// told to fail, a frame clock driven by hand, small tracks on a course off Rungsted, and the fleet entries the
// panels are drawn from.
import { CourseManager } from '../core/course-store';
import type { LatLon } from '../core/geo';
import { StateStore } from '../core/state-store';
import { normaliseDivision, pickDivision, TelemetryClient } from '../core/telemetry';
import type { RaceBuildRequest } from '../engine/playback';
import { loadRace } from './race-build';
import type { KeyValueStorage } from './storage-keys';
import type { FrameClock, PlaybackCourseStore, PlaybackDeps, PlaybackTelemetry } from './stream-service';
import { PlaybackStreamService } from './stream-service';
import { createTrackTable, type BoatTrack, type Fleet, type FleetEntry, type TelemetryRow, type TrackTable, type Waypoint } from '../core/race-records';

export function quietStore(): StateStore {
  return new StateStore({ openChannel: () => ({ postMessage() {}, onmessage: null }) });
}

export class MemoryStorage implements KeyValueStorage {
  readonly data = new Map<string, string>();
  failWrites = false;
  failReads = false;
  get length(): number {
    return this.data.size;
  }
  key(i: number): string | null {
    return [...this.data.keys()][i] ?? null;
  }
  getItem(k: string): string | null {
    if (this.failReads) throw new Error('SecurityError');
    return this.data.has(k) ? this.data.get(k)! : null;
  }
  setItem(k: string, v: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.data.set(k, String(v));
  }
  removeItem(k: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.data.delete(k);
  }
}

/** Animation frames run only when the test says so, at the times it gives. */
export class ManualClock implements FrameClock {
  time = 1000;
  private next = 1;
  readonly pending = new Map<number, (t: number) => void>();
  now(): number {
    return this.time;
  }
  frame(cb: (t: number) => void): number {
    const h = this.next++;
    this.pending.set(h, cb);
    return h;
  }
  cancelFrame(h: number): void {
    this.pending.delete(h);
  }
  /** Advances the wall clock by `ms` and runs the frames that were waiting. */
  advance(ms: number): void {
    this.time += ms;
    const due = [...this.pending.values()];
    this.pending.clear();
    for (const cb of due) cb(this.time);
  }
}

/** An in-memory course store with the calls a build makes. */
export class StubCourseStore implements PlaybackCourseStore {
  courses: Record<string, unknown> = {};
  roles: Record<string, { role?: string; sail?: string }> = {};
  records: Record<number, { source?: string; positions?: Record<string, { lat: number; lon: number; role?: string | null }> }> = {};
  setEventId(): this {
    return this;
  }
  setRaceIndex(): this {
    return this;
  }
  load(): this {
    return this;
  }
  getCourse(i?: number): { source?: string; positions?: Record<string, { lat: number; lon: number; role?: string | null }> } | null {
    return this.records[i ?? 0] ?? null;
  }
  setCourse(i: number, positions: Record<string, { lat: number; lon: number; role?: string | null }>, source = 'auto'): this {
    this.records[i] = { positions, source };
    return this;
  }
  loadRoles(): Record<string, { role?: string; sail?: string }> {
    return this.roles;
  }
  saveRoles(): this {
    return this;
  }
  setRole(sn: string, role: string, sail?: string): this {
    if (sn && role) this.roles[sn] = { role, sail: sail ?? role };
    return this;
  }
  clearRoleFromAllRaces(): this {
    return this;
  }
  _adoptedLegacy: number | null = null;
  startLine: { rc: LatLon | null; pin: LatLon | null } | null = null;
  positions: Record<string, { lat: number; lon: number; role?: string | null }> | null = null;
  saved: number[] = [];
  save(i?: number): this {
    this.saved.push(i ?? -1);
    return this;
  }
  getStartLine(): { rc: LatLon | null; pin: LatLon | null } | null {
    return this.startLine;
  }
  getAllPositions(): Record<string, { lat: number; lon: number; role?: string | null }> | null {
    return this.positions;
  }
}

export const BASE = { lat: 55.85, lon: 12.55 };
const M_PER_DEG = 111194.9; // 6371000 * pi / 180

/** A position `north` and `east` metres from the base. */
export function at(north: number, east: number): LatLon {
  return {
    lat: BASE.lat + north / M_PER_DEG,
    lon: BASE.lon + east / (M_PER_DEG * Math.cos((BASE.lat * Math.PI) / 180)),
  };
}

export const T0 = Date.UTC(2026, 5, 1, 12, 0, 0);

/** Fixes once a second from T0 + startSec along `path(t)` (t in seconds from the first fix). */
export function fixes(
  count: number,
  path: (t: number) => { north: number; east: number },
  extra: (t: number) => Partial<Waypoint> = () => ({}),
  startSec = 0,
): Waypoint[] {
  const out: Waypoint[] = [];
  for (let i = 0; i < count; i++) {
    const p = path(i);
    out.push({ ts: T0 + (startSec + i) * 1000, ...at(p.north, p.east), cog: 0, sog: 5, state: 'racing', status: null, ...extra(i) });
  }
  return out;
}

export function track(sailNum: string, waypoints: Waypoint[], more: Partial<BoatTrack> = {}): BoatTrack {
  return {
    sailNum,
    color: '#fff',
    isMark: false,
    isRC: false,
    semanticRole: 'competitor',
    markSource: null,
    currentWpIdx: 0,
    waypoints,
    ...more,
  };
}

export function markTrack(sailNum: string, role: string, pos: { north: number; east: number }, more: Partial<BoatTrack> = {}): BoatTrack {
  const p = at(pos.north, pos.east);
  return track(sailNum, [{ ts: T0 - 600000, ...p }, { ts: T0 + 7200000, ...p }], {
    isMark: role !== 'rc',
    isRC: role === 'rc',
    semanticRole: role,
    markSource: 'schema',
    ...more,
  });
}

/**
 * The marks of a windward-leeward course: the start line `lineM` wide at the base, the top mark `beatM` upwind
 * with its offset 70 m to the west, and a leeward gate 40 m wide 100 m above the line.
 */
export function windwardLeewardMarks(lineM: number, beatM: number): Record<string, BoatTrack> {
  return {
    '1': markTrack('Pin end', 'pin', { north: 0, east: -lineM / 2 }),
    '2': markTrack('Race Committee', 'rc', { north: 0, east: lineM / 2 }),
    '3': markTrack('Top Mark', 'top', { north: beatM, east: 0 }),
    '4': markTrack('Offset Mark', 'offset', { north: beatM, east: -70 }),
    '5': markTrack('Left Gate', 'left_gate', { north: 100, east: -20 }),
    '6': markTrack('Right Gate', 'right_gate', { north: 100, east: 20 }),
  };
}

/** A boat racing up the first leg, one second since its last fix; `more` sets what a test is about. */
export function fleetEntry(sail: string, sn: string, more: Partial<FleetEntry> = {}): FleetEntry {
  return {
    sail, sn, lat: 55.9, lon: 12.6, cog: 10, sog: 6, state: 'racing', color: '#f87171', isMark: false, isRC: false,
    markSource: null, semanticRole: 'competitor', isOCS: false, leg: 1, targetName: 'Top Mark', dtm: 500, dtlLine: 0,
    dtl: 0, dtldr: 0, progressMeters: NaN, vmc: 5, vmg: 5, legVmg: null, legVmgAll: null, legMadeGoodMeters: null,
    legDebrief: null, overallVmg: 0, mVmg: 0, isDNF: false, totalDistMeters: 0, neverFinished: false, hasData: true,
    isStale: false, secondsSincePing: 1, ...more,
  };
}

/** A race build's request with nothing set by hand: no session window, schema marks, roles, overrides, stored
 * course or race starts; `more` sets the rest. */
export function buildRequest(
  rows: Pick<RaceBuildRequest, 'rowCount' | 'columns' | 'raceIndex' | 'eventId' | 'race'>,
  more: Partial<RaceBuildRequest> = {},
): RaceBuildRequest {
  return {
    ...rows,
    sessionWindow: null,
    schemaMarks: null,
    roleMap: [],
    markOverrides: [],
    markPosOverrides: [],
    manualOverrides: [],
    frozenCoursePositions: [],
    courseLetter: null,
    courseRecord: null,
    overridesFromLegacyKey: false,
    courseFromLegacyKey: false,
    deviceSession: false,
    raceStarts: [],
    ...more,
  };
}

/** The fleet keyed by sail, as the state holds it. */
export function fleetOf(...entries: FleetEntry[]): Fleet {
  return Object.fromEntries(entries.map((e) => [e.sail, e]));
}

export function tableOf(entries: Record<string, BoatTrack>): TrackTable {
  return Object.assign(createTrackTable(), entries);
}

export interface Harness {
  service: PlaybackStreamService;
  store: StateStore;
  storage: MemoryStorage;
  clock: ManualClock;
  courses: StubCourseStore;
  alerts: string[];
  deps: PlaybackDeps;
}

export function harness(over: Partial<PlaybackDeps> = {}): Harness {
  const store = over.store instanceof StateStore ? over.store : quietStore();
  const storage = new MemoryStorage();
  const clock = new ManualClock();
  const courses = new StubCourseStore();
  const alerts: string[] = [];
  const deps: PlaybackDeps = {
    store,
    telemetry: {
      getRacingSummary: () => Promise.reject(new Error('no telemetry in this test')),
      getCourses: () => Promise.resolve({ courses: [] }),
      getTelemetry: () => Promise.resolve({ Fields: [], Rows: [] }),
    },
    getCourseManager: () => courses,
    pickDivision,
    normaliseDivision,
    loadRace: () => Promise.resolve(false),
    storage: () => storage,
    clock,
    alert: (m) => alerts.push(m),
    ...over,
  };
  const service = new PlaybackStreamService(deps);
  return { service, store, storage, clock, courses, alerts, deps };
}

/** The page's own road to a served event: the telemetry client on `baseUrl`, the race build and the real course
 * store, over one memory storage. */
export function servedHarness(baseUrl: string): Harness & { courseManager: CourseManager } {
  const storage = new MemoryStorage();
  let h: Harness | null = null;
  const courseManager = new CourseManager('', { storage: () => storage, division: () => h?.store.get('division') ?? null });
  h = harness({
    telemetry: new TelemetryClient({ baseUrl }),
    loadRace,
    storage: () => storage,
    getCourseManager: (id) => {
      if (id) courseManager.setEventId(id);
      return courseManager;
    },
  });
  return { ...h, storage, courseManager };
}

/** What a user's page holds, as one text: every store value, the storage, the tracks and caches, the event. */
export function pageState(h: Harness): string {
  return JSON.stringify({
    store: [...h.store.state.entries()],
    storage: [...h.storage.data.entries()],
    tracks: h.service.boatTracks,
    caches: [[...h.service.analyticsCache.keys()], [...h.service.raceRowsCache.keys()], h.service.fields],
    event: [h.service.currentEventId, h.service.currentDivision, h.service.isLoaded, h.service.currentTs],
  });
}

/** Puts a built race on the service the way a build leaves it. */
export function showRace(h: Harness, tracks: TrackTable, gunTs = T0, range = { min: T0 - 180000, max: T0 + 3600000 }): void {
  h.service.boatTracks = tracks;
  h.service.minTs = range.min;
  h.service.maxTs = range.max;
  h.service.isLoaded = true;
  h.store.set('timeRange', range);
  h.store.set('raceInfo', { gunTs, currentTs: gunTs });
}

/** The columns of `beatRaceRows`, as the telemetry service names them. */
export const TELEMETRY_FIELDS = ['ts', 'sn', 'sail_number', 'race_stage', 'role', 'latitude', 'longitude', 'heading', 'sog', 'status'];

/** Telemetry rows of one race: five boats 1 Hz up a 1 km beat and back through the line; pin, committee boat and top
 * mark report every minute. */
export function beatRaceRows(gun: number): TelemetryRow[] {
  const rows: TelemetryRow[] = [];
  const at = (x: number, y: number) => [55.9 + y / 111319.5, 12.6 + x / (111319.5 * Math.cos((55.9 * Math.PI) / 180))];
  for (let t = gun - 180000; t <= gun + 900000; t += 60000) {
    rows.push([t, 1001, 'Pin end', '', 'mark', ...at(-100, 0), 0, 0, null]);
    rows.push([t, 1002, 'Race Committee', '', 'mark', ...at(100, 0), 0, 0, null]);
    rows.push([t, 1003, 'Top Mark', '', 'mark', ...at(0, 1000), 0, 0, null]);
  }
  for (let b = 0; b < 5; b++) {
    const sn = 201 + b;
    let t = gun - 150000 + b * 5000;
    let y = -100;
    for (; t < gun; t += 1000) rows.push([t, sn, `DEN ${sn}`, 'starting', '', ...at(-50 + b * 20, y), 90, 2, 0]);
    for (; y < 1100; y += 4.5 + b * 0.1, t += 1000) rows.push([t, sn, `DEN ${sn}`, 'racing', '', ...at(-40 + b * 20, y), 0, 9, 0]);
    for (; y > -100; y -= 5, t += 1000) rows.push([t, sn, `DEN ${sn}`, 'racing', '', ...at(-30 + b * 20, y), 180, 9.7, 0]);
  }
  return rows.sort((a, b) => (a[0] as number) - (b[0] as number));
}

/** A telemetry service for the event "Sound Cup" (division J/70): one race of `beatRaceRows` for each gun given. */
export function beatRaceTelemetry(...guns: number[]): PlaybackTelemetry {
  const races = guns.map((g, i) => ({ race_number: i + 1, start_number: 1, begin: g - 300000, start: g, end: g + 3600000 }));
  const rows = guns.flatMap((g) => beatRaceRows(g)).sort((a, b) => (a[0] as number) - (b[0] as number));
  return {
    getRacingSummary: async () => ({ name: 'Sound Cup', divisions: [{ division: 'J/70', races }] }),
    getCourses: async () => ({ courses: [] }),
    getTelemetry: async (_e, after, before, _d, limit = 100000) => ({
      Fields: TELEMETRY_FIELDS,
      Rows: rows.filter((r) => (r[0] as number) > after && (before == null || (r[0] as number) <= before)).slice(0, limit),
    }),
  };
}
