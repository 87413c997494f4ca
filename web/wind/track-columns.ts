// A track's fixes as engine columns. The race build keeps one Float64Array per numeric field; a track that carries
// none (a hand-made fixture, a restored file) gets them built once from its waypoints and kept with them.
import type { FixColumns } from '../engine/wind';

interface WithColumns {
  columns?: Partial<FixColumns> | null;
  waypoints?: ArrayLike<{ ts: number; lat: number; lon: number; cog?: number | null; sog?: number | null }>;
}

const built = new WeakMap<object, FixColumns>();
const num = (v: unknown): number => (typeof v === 'number' ? v : NaN);

function complete(c: Partial<FixColumns> | null | undefined): c is FixColumns {
  return !!c && c.ts instanceof Float64Array && c.lat instanceof Float64Array && c.lon instanceof Float64Array &&
    c.sog instanceof Float64Array && c.cog instanceof Float64Array;
}

/** The track's fix columns, or null when it has no fixes. */
export function fixColumnsOf(track: WithColumns | null | undefined): FixColumns | null {
  if (!track) return null;
  if (complete(track.columns)) return track.columns.ts.length ? track.columns : null;
  const wps = track.waypoints;
  if (!wps || !wps.length) return null;
  const known = built.get(wps);
  if (known && known.ts.length === wps.length) return known;
  const n = wps.length;
  const c: FixColumns = {
    ts: new Float64Array(n), lat: new Float64Array(n), lon: new Float64Array(n),
    sog: new Float64Array(n), cog: new Float64Array(n),
  };
  for (let i = 0; i < n; i++) {
    const w = wps[i];
    c.ts[i] = num(w.ts);
    c.lat[i] = num(w.lat);
    c.lon[i] = num(w.lon);
    c.sog[i] = num(w.sog);
    c.cog[i] = num(w.cog);
  }
  built.set(wps, c);
  return c;
}
