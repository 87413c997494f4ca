// Types of the telemetry stand-in for the page's tests (Vitest) and the browser tests.

/** Count switches fire on that many requests (Infinity: always) and count down. */
export interface Switches {
  /** Answer the next n requests with 429. */
  rateLimit: number;
  /** Answer the next n requests with an error: a problem-details body, or plain text when problemJson is false. */
  problem: number;
  problemStatus: number;
  problemTitle: string;
  problemDetail: string;
  problemJson: boolean;
  /** Answer the next n requests with 200 and an HTML body. */
  notJson: number;
  /** Close the connection of the next n requests without an answer. */
  drop: number;
  /** Wait this long (ms) before answering every request. */
  slowMs: number;
  /** When not empty, only requests whose path contains this text are affected. */
  only: string;
}

export interface LogEntry {
  time: number;
  method: string;
  path: string;
  query: Record<string, string>;
  origin: string | null;
  accept: string | null;
  outcome: 'ok' | 'dropped' | 'rate-limited' | 'problem' | 'not-json' | 'error';
  status: number;
  /** Rows in a telemetry page. */
  rows?: number;
}

export interface GenerateSpec {
  preset?: 'S' | 'M' | 'L' | 'demo';
  seed?: number;
  eventId?: string;
  /** More regatta-gen arguments, e.g. ['--boats', '8', '--state-column']. */
  args?: string[];
  cacheDir?: string;
  binary?: string;
  /** The cache keeps the events used last, at most this many bytes of them besides those in use (CACHE_BYTES). */
  cacheBytes?: number;
}

export type EventSource =
  | { dir: string }
  | { generate: GenerateSpec }
  | { summary: unknown; courses?: unknown; fields: string[]; rows: unknown[][] };

export interface StandinOptions {
  /** 0 (default): any free port. */
  port?: number;
  events?: Record<string, EventSource>;
  switches?: Partial<Switches>;
  /** Fixed answers of the race library's feeds; by default they list the served events. */
  library?: { races?: unknown; news?: unknown };
  /** Origins answered in Access-Control-Allow-Origin besides selvane://localhost and loopback pages. */
  allowOrigins?: string[];
}

export interface Standin {
  /** http://127.0.0.1:port, no trailing slash: the telemetry base address. */
  url: string;
  port: number;
  switches: Switches;
  log: LogEntry[];
  setSwitches(s: Partial<Switches>): Switches;
  resetSwitches(): Switches;
  addEvent(id: string, source: EventSource): void;
  close(): Promise<void>;
}

export const REPO: string;
export const MAX_PAGE_ROWS: number;
export const CACHE_BYTES: number;
export const CACHE_GRACE_MS: number;
export const APP_ORIGIN: string;
export function defaultSwitches(): Switches;
export function normaliseDivision(name: unknown): string;
/** Generates an event with tools/regatta-gen into a cache folder (once per argument set); returns the folder. */
export function generateEvent(spec?: GenerateSpec): string;
export function startTelemetryStandin(options?: StandinOptions): Promise<Standin>;
