// A track's fixes as columns: one Float64Array per numeric field, made once per build, handed to engine calls and
// read back as fix records through a view.
import type { TrackColumns } from './fix-columns';
import type { BoatTrack, Waypoint } from './race-records';

export type { MotionColumns, TrackColumns } from './fix-columns';

export const TRACK_COLUMN_NAMES = ['ts', 'lat', 'lon', 'cog', 'sog', 'heel', 'trim', 'status', 'leg'] as const;
export type TrackColumnName = (typeof TRACK_COLUMN_NAMES)[number];

const num = (v: number | null | undefined): number => (typeof v === 'number' ? v : NaN);

/** The columns of a list of fixes. */
export function columnsFromWaypoints(wps: readonly Waypoint[]): TrackColumns {
  const n = wps.length;
  const c = {
    n,
    ts: new Float64Array(n),
    lat: new Float64Array(n),
    lon: new Float64Array(n),
    cog: new Float64Array(n),
    sog: new Float64Array(n),
    heel: new Float64Array(n),
    trim: new Float64Array(n),
    status: new Float64Array(n),
    leg: new Float64Array(n),
  };
  for (let i = 0; i < n; i++) {
    const w = wps[i];
    c.ts[i] = num(w.ts);
    c.lat[i] = num(w.lat);
    c.lon[i] = num(w.lon);
    c.cog[i] = num(w.cog);
    c.sog[i] = num(w.sog);
    c.heel[i] = num(w.heel);
    c.trim[i] = num(w.trim);
    c.status[i] = num(w.status);
    c.leg[i] = num(w.leg);
  }
  return c;
}

// ---------------------------------------------------------------------------------------------------------------
// Fixes held as columns. A built track keeps its fixes in its typed columns only, and its `waypoints` is a view that
// reads as the list of fix records: a record is made when a fix is read, so a race of millions of fixes holds no
// record per fix. A write to the view (a push, a replaced fix) turns it into a plain list of records first.

/** What a view of built fixes needs beside the numeric columns. */
export interface FixForm {
  /** Race stage of each fix, a code into `stages`; a code with no text reads "Unknown". */
  readonly stage: Int32Array;
  readonly stages: readonly string[];
  /** The rows had a `status` column; without one every fix's `status` is null. */
  readonly hasStatus: boolean;
  /** The fixes carry their leg state (a mark's do not). */
  readonly withLeg: boolean;
  /** A mark placed by hand: `ts`, `lat` and `lon` only. */
  readonly positionsOnly: boolean;
}

/**
 * Fix `i` as its record. Each record is made whole in one literal (one per set of the optional fields, in the
 * fields' order) instead of field by field: a literal's record holds all its fields in place.
 */
export function fixRecord(c: TrackColumns, form: FixForm, i: number): Waypoint {
  const ts = c.ts[i];
  const lat = c.lat[i];
  const lon = c.lon[i];
  if (form.positionsOnly) return { ts, lat, lon };
  const cog = c.cog[i];
  const sog = c.sog[i];
  const heel = c.heel[i];
  const trim = c.trim[i];
  const state = form.stages[form.stage[i]] ?? 'Unknown';
  const status = form.hasStatus ? c.status[i] : null;
  const leg = c.leg[i];
  const shape = (Number.isNaN(heel) ? 0 : 1) | (Number.isNaN(trim) ? 0 : 2) | (form.withLeg && !Number.isNaN(leg) ? 4 : 0);
  switch (shape) {
    case 0:
      return { ts, lat, lon, cog, sog, state, status };
    case 1:
      return { ts, lat, lon, cog, sog, heel, state, status };
    case 2:
      return { ts, lat, lon, cog, sog, trim, state, status };
    case 3:
      return { ts, lat, lon, cog, sog, heel, trim, state, status };
    case 4:
      return { ts, lat, lon, cog, sog, state, status, leg };
    case 5:
      return { ts, lat, lon, cog, sog, heel, state, status, leg };
    case 6:
      return { ts, lat, lon, cog, sog, trim, state, status, leg };
    default:
      return { ts, lat, lon, cog, sog, heel, trim, state, status, leg };
  }
}

/**
 * Fix i read into `w`, a record kept by the caller for reads within one pass: the fields `fixRecord` gives, those
 * it leaves out set to undefined, and no status. It spares a record per read on the hot path.
 */
export function fillFixRecord(c: TrackColumns, form: FixForm, i: number, w: Waypoint): Waypoint {
  w.ts = c.ts[i];
  w.lat = c.lat[i];
  w.lon = c.lon[i];
  if (form.positionsOnly) {
    w.cog = w.sog = w.heel = w.trim = w.leg = w.state = undefined;
    return w;
  }
  w.cog = c.cog[i];
  w.sog = c.sog[i];
  const heel = c.heel[i];
  const trim = c.trim[i];
  const leg = c.leg[i];
  w.heel = Number.isNaN(heel) ? undefined : heel;
  w.trim = Number.isNaN(trim) ? undefined : trim;
  w.state = form.stages[form.stage[i]] ?? 'Unknown';
  w.leg = form.withLeg && !Number.isNaN(leg) ? leg : undefined;
  return w;
}

// The index a property key names ("0", "17"; not "017", "1e3" or "-1"), or -1.
function fixIndex(key: string | symbol, n: number): number {
  if (typeof key !== 'string') return -1;
  const len = key.length;
  if (len === 0 || len > 10 || (len > 1 && key.charCodeAt(0) === 48)) return -1;
  let i = 0;
  for (let k = 0; k < len; k++) {
    const d = key.charCodeAt(k) - 48;
    if (d < 0 || d > 9) return -1;
    i = i * 10 + d;
  }
  return i < n ? i : -1;
}

/** The fixes of `cols` as a list of records that holds none of them (see above). */
export function waypointView(cols: TrackColumns, form: FixForm): Waypoint[] {
  const n = cols.n;
  // The view's own list: empty slots until a write fills it with the records.
  const list: Waypoint[] = [];
  list.length = n;
  let plain = false;
  const toPlain = (): void => {
    if (plain) return;
    for (let i = 0; i < n; i++) list[i] = fixRecord(cols, form, i);
    plain = true;
  };
  const handler: ProxyHandler<Waypoint[]> = {
    get(target, key, receiver) {
      if (!plain) {
        const i = fixIndex(key, n);
        if (i >= 0) return fixRecord(cols, form, i);
      }
      return Reflect.get(target, key, receiver);
    },
    has(target, key) {
      return (!plain && fixIndex(key, n) >= 0) || Reflect.has(target, key);
    },
    getOwnPropertyDescriptor(target, key) {
      if (!plain) {
        const i = fixIndex(key, n);
        if (i >= 0) return { value: fixRecord(cols, form, i), writable: true, enumerable: true, configurable: true };
      }
      return Reflect.getOwnPropertyDescriptor(target, key);
    },
    ownKeys(target) {
      if (plain) return Reflect.ownKeys(target);
      const keys: (string | symbol)[] = new Array(n);
      for (let i = 0; i < n; i++) keys[i] = String(i);
      return keys.concat(Reflect.ownKeys(target));
    },
    set(target, key, value, receiver) {
      toPlain();
      return Reflect.set(target, key, value, receiver);
    },
    defineProperty(target, key, desc) {
      toPlain();
      return Reflect.defineProperty(target, key, desc);
    },
    deleteProperty(target, key) {
      toPlain();
      return Reflect.deleteProperty(target, key);
    },
    preventExtensions(target) {
      toPlain();
      return Reflect.preventExtensions(target);
    },
    setPrototypeOf(target, proto) {
      toPlain();
      return Reflect.setPrototypeOf(target, proto);
    },
  };
  const view = new Proxy(list, handler);
  sources.set(view, { cols, form, isView: () => !plain });
  return view;
}

const sources = new WeakMap<object, { cols: TrackColumns; form: FixForm; isView: () => boolean }>();

/** The columns and form a view of built fixes reads, while it is one (a write makes it a plain list); else null. */
export function viewSource(waypoints: readonly Waypoint[]): { cols: TrackColumns; form: FixForm } | null {
  const src = sources.get(waypoints);
  return src && src.isView() ? src : null;
}

// Columns ride beside the track rather than on it, so that the record stays what files and the mirror channel see.
// They belong to one waypoint list: replacing the list (a file load, a hand edit) makes them stale.
const columnsByTrack = new WeakMap<BoatTrack, { waypoints: Waypoint[]; cols: TrackColumns }>();

/** Attaches columns made by a build to its track. */
export function setTrackColumns(track: BoatTrack, cols: TrackColumns): void {
  columnsByTrack.set(track, { waypoints: track.waypoints, cols });
}

/** The track's columns; made from its fixes when none are attached or the fix list was replaced since. */
export function trackColumns(track: BoatTrack): TrackColumns {
  const held = columnsByTrack.get(track);
  if (held && held.waypoints === track.waypoints && held.cols.n === track.waypoints.length) return held.cols;
  const cols = columnsFromWaypoints(track.waypoints);
  setTrackColumns(track, cols);
  return cols;
}
