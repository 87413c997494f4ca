// Records of the wind and polar subsystem.

export interface PolarRow {
  twsKn?: number;
  upSpdKn?: number;
  tackAngleDeg?: number;
  upTwaGroundDeg?: number;
  upTwaWaterDeg?: number;
  dwnSpdKn?: number;
  gybeAngleDeg?: number;
  dwnTwaDeg?: number;
  orcBeatVmgKn?: number;
  orcRunVmgKn?: number;
  extrapolated?: boolean;
  edited?: boolean;
}

export interface PolarTable {
  class: string;
  rows: PolarRow[];
  source?: string;
  windRangeMeasuredKn?: [number, number] | null;
  edited?: boolean;
  [field: string]: unknown;
}

export interface PolarReading {
  twsKn: number | null;
  outOfRange?: true;
  extrapolated?: boolean;
  ambiguous?: boolean;
  alternatives?: number[] | null;
  sensitivity?: number;
  impliedErrorKn?: number;
  illConditioned?: boolean;
  observed?: number;
  tableRange?: [number, number];
  reason?: string;
  trusted: boolean;
  from: 'boat speed' | 'tack angle' | 'downwind speed';
}

export interface Manoeuvre {
  ts: number;
  lat: number;
  lon: number;
  axis: number;
  angle: number;
  cogIn: number;
  cogOut: number;
  sogIn: number;
  sogOut: number;
  durIn: number;
  durOut: number;
  gapSec: number;
  sail: string;
  twd: number;
}

export interface WindSample {
  tSec: number;
  twdTacks?: number;
  tackAngle?: number;
  nTacks?: number;
  twsFromAngle?: number;
  twsFromAngleExtrap?: boolean;
  twsFromAngleTrusted?: boolean;
  twsFromAngleAlternatives?: number[];
  twsFromAngleErrorKn?: number;
  twsFromAngleUnavailable?: string;
  twdGybes?: number;
  gybeAngle?: number;
  nGybes?: number;
  upSpdP75?: number;
  twsFromSpeed?: number;
  twsFromSpeedExtrap?: boolean;
  twsFromSpeedTrusted?: boolean;
  twsFromSpeedAlternatives?: number[];
  twsFromSpeedErrorKn?: number;
  twsFromSpeedUnavailable?: string;
  twsGapKn?: number;
  twsKn: number | null;
  twsTrusted: boolean;
  twsWhy?: string;
}

export interface DerivedWind {
  ok: boolean;
  reason?: string;
  method?: string;
  twd?: number | null;
  swingDeg?: number | null;
  tackAngleDeg?: number | null;
  gybeAngleDeg?: number | null;
  twsKn?: number | null;
  twsRangeKn?: [number, number] | null;
  twsInsideMeasuredRange?: boolean | null;
  twsMeanInsideMeasuredRange?: boolean | null;
  tacks: number;
  gybes: number;
  tackGybeAgreementDeg?: number | null;
  polar?: { class: string; source: string; edited: boolean; windRangeMeasuredKn: [number, number] | null } | null;
  polarMissing?: boolean;
  series?: WindSample[];
  manoeuvres?: { tacks: Manoeuvre[]; gybes: Manoeuvre[] };
}

export interface LocalWind {
  twd: number;
  weight: number;
  n: number;
  medianDistM: number;
  spreadDeg: number;
  local: boolean;
}

export interface SettledCourse {
  settled: boolean;
  turnDeg: number;
  cog: number;
  n: number;
}

export interface BoatWind {
  twd: number | null;
  tws: number | null;
  cog: number | null;
  twa: number | null;
  tack: 'starboard' | 'port' | null;
  shift: number | null;
}

/** What the wind analyses read of a boat track (the playback service's `BoatTrack` fits). */
export interface WindTrackLike {
  sailNum?: string;
  isMark?: boolean;
  isRC?: boolean;
  semanticRole?: string | null;
  waypoints?: ArrayLike<{ ts: number; lat: number; lon: number; cog?: number | null; sog?: number | null }>;
  legWindows?: Record<string, { start?: number | null; end?: number | null } | null | undefined>;
}
