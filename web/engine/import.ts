// Typed wrappers of engine/import: the device session file reader. Samples come back as columns.
import { getModule } from './engine';

/** Position samples sorted by time, one Float64Array per field. */
export interface SampleColumns {
  ts: Float64Array;
  lat: Float64Array;
  lon: Float64Array;
  sog: Float64Array;
  cog: Float64Array;
  heading: Float64Array;
  heel: Float64Array;
  trim: Float64Array;
  altitude: Float64Array;
}

export interface TimerEvent {
  ts: number;
  /** "RESET", "START", "SYNC", "RACE_START", "RACE_END", or the code itself when it has no name. */
  event: string | number;
  value: number;
}

export interface LinePing {
  ts: number;
  end: 'pin' | 'boat';
  lat: number;
  lon: number;
}

export interface WindRecord {
  ts: number;
  directionDeg: number;
  speedMs: number;
}

export interface SessionMeta {
  formatVersion?: number;
  formatName?: string;
  logRateHz?: number | null;
  actualRateHz: number | null;
  sampleCount: number;
  startTs: number | null;
  endTs: number | null;
  strayBytes?: number;
  unknownKeys?: number[];
  unsafeVersion?: boolean;
  source?: string;
  [extra: string]: unknown;
}

export interface VkxParse {
  samples: SampleColumns;
  timerEvents: TimerEvent[];
  linePositions: LinePing[];
  wind: WindRecord[];
  meta: SessionMeta;
}

export interface Attitude {
  heading: number;
  trim: number;
  heel: number;
}

interface ImportModule {
  parseVkx(bytes: Uint8Array): VkxParse;
  quaternionToAttitude(w: number, x: number, y: number, z: number): Attitude;
}

/** Reads a .vkx file's bytes; never throws on content. */
export function parseVkx(bytes: Uint8Array | ArrayBuffer): VkxParse {
  return getModule<ImportModule>().parseVkx(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
}

export function quaternionToAttitude(w: number, x: number, y: number, z: number): Attitude {
  return getModule<ImportModule>().quaternionToAttitude(w, x, y, z);
}
