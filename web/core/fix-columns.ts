// A track's fixes as columns: one Float64Array per numeric field, in time order. The page's one shape of fix
// columns; the engine's calls take it whole or the columns they read. Absent values are NaN (heel, trim, leg), and
// a null status is NaN as well.

export interface TrackColumns {
  /** Number of fixes. */
  readonly n: number;
  readonly ts: Float64Array;
  readonly lat: Float64Array;
  readonly lon: Float64Array;
  readonly cog: Float64Array;
  readonly sog: Float64Array;
  readonly heel: Float64Array;
  readonly trim: Float64Array;
  readonly status: Float64Array;
  readonly leg: Float64Array;
}

/** The columns the engine's course and wind calls read. */
export type MotionColumns = Pick<TrackColumns, 'ts' | 'lat' | 'lon' | 'cog' | 'sog'>;
