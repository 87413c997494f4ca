// The page's one caller of the telemetry service: plain GET requests that expect JSON, strictly one at a time in
// the order they were asked for, retried when the service says it is rate-limited.
import type { Engine } from '../engine/engine';
import { warnOnce } from './log';
import { checkCoursesAnswer, checkRacingSummary, checkTelemetryPage } from './telemetry-checks';
import { readTelemetryPage } from './telemetry-page';
import type { CoursesAnswer, DivisionRecord, RacingSummary, TelemetryPage } from './telemetry-records';

declare const __SELVANE_TELEMETRY_BASE_URL__: string | undefined;

/** Where the telemetry stand-in of tools/ listens by default. */
export const LOCAL_TELEMETRY_BASE_URL = 'http://127.0.0.1:8787';

/**
 * The origin of the telemetry service, without a trailing slash. A build setting (SELVANE_TELEMETRY_BASE_URL when
 * the page is bundled); the local stand-in when none is given.
 */
export const TELEMETRY_BASE_URL: string =
  (typeof __SELVANE_TELEMETRY_BASE_URL__ === 'string' && __SELVANE_TELEMETRY_BASE_URL__) || LOCAL_TELEMETRY_BASE_URL;

/** The service's largest page of telemetry rows. */
export const MAX_TELEMETRY_LIMIT = 100000;
/** Retries of a request answered 429; the n-th waits n x 2 s. */
export const MAX_RATE_LIMIT_RETRIES = 3;
export const RATE_LIMIT_WAIT_STEP_MS = 2000;
/** A request whose answer has not ended after this long is aborted: a hung request or a stalled body cannot hang a load. */
export const REQUEST_TIMEOUT_MS = 60000;

export type QueryValue = string | number | boolean | null | undefined;

/**
 * The address with a query string of the pairs whose value is not null, missing or empty text, key and value
 * percent-encoded; unchanged when no pair is left.
 */
export function withQuery(address: string, pairs: readonly (readonly [string, QueryValue])[]): string {
  const kept = pairs.filter(([, v]) => v !== null && v !== undefined && v !== '');
  if (kept.length === 0) return address;
  return `${address}?${kept.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`).join('&')}`;
}

/** Trimmed, runs of blanks, underscores and hyphens made one underscore, lower case: "Open A" ~ "OPEN-a" ~ "open_a". */
export function normaliseDivision(name: unknown): string {
  return (name == null ? '' : String(name))
    .trim()
    .replace(/[\s_-]+/g, '_')
    .toLowerCase();
}

/** The division record of a racing summary that the user asked for (or the only one). Throws the user's message. */
export function pickDivision(divisions: DivisionRecord[] | null | undefined, wanted?: string | null): DivisionRecord {
  if (!divisions || divisions.length === 0) throw new Error('API returned no divisions for this event.');
  const names = divisions.map((d) => d.division).join(', ');
  if (wanted == null || String(wanted).trim() === '') {
    if (divisions.length === 1) return divisions[0];
    throw new Error(`No division specified and the event has ${divisions.length}: ${names}`);
  }
  const key = normaliseDivision(wanted);
  const found = divisions.find((d) => normaliseDivision(d.division) === key);
  if (!found) throw new Error(`Division "${wanted}" not found in this event. Available divisions: ${names}`);
  return found;
}

/** The clock of the client (waits and the request timeout); a test hands in its own. */
export interface TelemetryTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const platformTimers: TelemetryTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface TelemetryClientOptions {
  /** Default `TELEMETRY_BASE_URL`. */
  baseUrl?: string;
  /** Default the platform's fetch. */
  fetch?: typeof fetch;
  /** Default the platform's timers. */
  timers?: TelemetryTimers;
}

class RequestTimeout extends Error {}

/** The message of a failed answer: "HTTP s: text", or from a problem-details body "title (s)" and ": detail". */
async function failureMessage(res: Response): Promise<string> {
  let message = `HTTP ${res.status}: ${res.statusText}`;
  try {
    const body = (await res.json()) as { title?: unknown; detail?: unknown } | null;
    if (body?.title) message = `${body.title} (${res.status})`;
    if (body?.detail) message += `: ${body.detail}`;
  } catch (err) {
    // Not JSON: the status line stands.
    warnOnce('telemetry.failure-body', 'Telemetry: the body of a failed answer is not JSON, its status line is shown', err);
  }
  return message;
}

export class TelemetryClient {
  readonly baseUrl: string;
  private readonly fetchImpl: typeof fetch | undefined;
  private readonly timers: TelemetryTimers;
  /** Settles when the last request asked for has released its slot. */
  private tail: Promise<void> = Promise.resolve();

  constructor(options: TelemetryClientOptions = {}) {
    this.baseUrl = (options.baseUrl ?? TELEMETRY_BASE_URL).replace(/\/+$/, '');
    this.fetchImpl = options.fetch;
    this.timers = options.timers ?? platformTimers;
  }

  /** The event's racing summary: its name, divisions and races, checked (see telemetry-checks.ts). */
  async getRacingSummary(eventId: string): Promise<RacingSummary> {
    const address = `${this.baseUrl}/telemetry/racing-summary/${encodeURIComponent(eventId)}`;
    return checkRacingSummary(await this.fetchBody(address, {}, (res) => readJson(res, 'racing summary')));
  }

  /**
   * One page of telemetry: the rows after `after` up to `before` (0 or null: no end), at most 100000, read from
   * the answer's bytes by the engine (its rows as cells, see telemetry-page.ts), its shape checked.
   */
  async getTelemetry(
    eventId: string,
    after: number | null,
    before?: number | null,
    division: string | null = null,
    limit = MAX_TELEMETRY_LIMIT,
  ): Promise<TelemetryPage> {
    return this.getTelemetryBytes(eventId, after, before, division, limit).then(readCheckedTelemetryPage);
  }

  /** As `getTelemetry`, the answer's bytes unread: the race build asks for the next page before reading these. */
  getTelemetryBytes(
    eventId: string,
    after: number | null,
    before?: number | null,
    division: string | null = null,
    limit = MAX_TELEMETRY_LIMIT,
  ): Promise<Uint8Array> {
    const address = withQuery(`${this.baseUrl}/telemetry/event/${encodeURIComponent(eventId)}`, [
      ['after', after],
      ['before', before ? before : null],
      ['division', division],
      ['limit', Math.min(limit, MAX_TELEMETRY_LIMIT)],
    ]);
    return this.fetchBody(address, {}, async (res) => new Uint8Array(await res.arrayBuffer()));
  }

  /** The course definitions of the event, of one division when given; marks off the earth left out (`dropped`). */
  async getCourses(eventId: string, division: string | null = null): Promise<CoursesAnswer> {
    const address = withQuery(`${this.baseUrl}/courses/${encodeURIComponent(eventId)}`, [['division', division]]);
    return checkCoursesAnswer(await this.fetchBody(address, {}, (res) => readJson(res, 'course')));
  }

  /**
   * GET (or whatever the options say) with `Accept: application/json` (the options' headers win), queued behind
   * every earlier call. A 429 is retried up to three times after 2, 4 and 6 s, holding the queue; the slot is
   * released once the final answer's headers are in. Rejects with the platform's error on a network failure, with
   * the answer's message on a failure status, and with the parse error on a success that is not JSON. The timeout
   * covers the whole answer, its body too.
   */
  fetchJson(address: string, options: RequestInit = {}): Promise<unknown> {
    return this.fetchBody(address, options, (res) => res.json());
  }

  /** As `fetchJson`, the successful answer read by `read` before the timeout. */
  private async fetchBody<T>(address: string, options: RequestInit, read: (res: Response) => Promise<T>): Promise<T> {
    const previous = this.tail;
    let release!: () => void;
    this.tail = new Promise<void>((resolve) => {
      release = resolve;
    });
    await previous;
    let attempt: Attempt;
    try {
      const headers = new Headers({ Accept: 'application/json' });
      new Headers(options.headers).forEach((value, name) => headers.set(name, value));
      const init: RequestInit = { ...options, headers };
      for (let retry = 0; ; retry++) {
        attempt = await this.send(address, init);
        if (attempt.res.status !== 429 || retry >= MAX_RATE_LIMIT_RETRIES) break;
        attempt.done();
        const n = retry + 1;
        const waitMs = n * RATE_LIMIT_WAIT_STEP_MS;
        console.warn(`Rate limited (429). Retrying in ${waitMs / 1000}s... (attempt ${n}/${MAX_RATE_LIMIT_RETRIES})`);
        await new Promise<void>((resolve) => this.timers.setTimeout(resolve, waitMs));
      }
    } finally {
      release();
    }
    const { res } = attempt;
    try {
      if (!res.ok) throw new Error(await failureMessage(res));
      return await read(res);
    } catch (err) {
      throw attempt.timedOut() ? timeoutError(address) : err;
    } finally {
      attempt.done();
    }
  }

  /** One attempt, aborted when its answer has not ended within the timeout; `done` stops the clock. */
  private async send(address: string, init: RequestInit): Promise<Attempt> {
    const controller = new AbortController();
    const outer = init.signal;
    if (outer) {
      if (outer.aborted) controller.abort(outer.reason);
      else outer.addEventListener('abort', () => controller.abort(outer.reason), { once: true });
    }
    const timer = this.timers.setTimeout(() => controller.abort(new RequestTimeout()), REQUEST_TIMEOUT_MS);
    const done = (): void => this.timers.clearTimeout(timer);
    const timedOut = (): boolean => controller.signal.reason instanceof RequestTimeout;
    try {
      const res = await (this.fetchImpl ?? globalThis.fetch)(address, { ...init, signal: controller.signal });
      return { res, done, timedOut };
    } catch (err) {
      done();
      if (timedOut()) throw timeoutError(address);
      // The platform says only "Failed to fetch" (or "fetch failed") of a refused or dropped connection.
      if (err instanceof TypeError) throw new Error(`The telemetry service could not be reached (${err.message}): ${address}`);
      throw err;
    }
  }
}

interface Attempt {
  res: Response;
  done(): void;
  timedOut(): boolean;
}

/** The words for an answer that is not JSON: empty, or cut short or not JSON at all (markup, say). */
const notJson = (answer: string, length: number, err: unknown): Error =>
  new Error(
    length === 0
      ? `The ${answer} answer is empty.`
      : `The ${answer} answer is not JSON (${err instanceof Error ? err.message : String(err)}).`,
  );

/** A named answer's JSON, refused in words when its text is not JSON. */
async function readJson(res: Response, answer: string): Promise<unknown> {
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch (err) {
    throw notJson(answer, text.length, err);
  }
}

/** A telemetry page read from its bytes and checked; refused in words when it is not JSON or not a page. */
export function readCheckedTelemetryPage(bytes: Uint8Array, engine?: Engine): TelemetryPage {
  let page: TelemetryPage;
  try {
    page = readTelemetryPage(bytes, engine);
  } catch (err) {
    throw notJson('telemetry page', bytes.length, err);
  }
  return checkTelemetryPage(page);
}

const timeoutError = (address: string): Error =>
  new Error(`Telemetry request timed out after ${REQUEST_TIMEOUT_MS / 1000} s: ${address}`);

/** The page's one client: one queue for every caller. */
export const telemetryClient = new TelemetryClient();
