// @vitest-environment happy-dom
// Generated damaged and hostile input through the page's readers of untrusted JSON and workbooks: the race file
// loader, the tracker-session reader, the report import and the telemetry answers (summary, courses, pages, paging
// across pages). Each input must end in a clear message or a clean load, within a time limit (a hang guard, not a
// speed test); a refused file leaves the page's state as it was; no markup becomes live. Every reader also gets large
// inputs. `make test` runs a few dozen inputs per reader, `make fuzz` many more (SELVANE_PROPERTY_RUNS). The table
// of what was tried and how it ended is in hostile-inputs.md beside this file.
import fc from 'fast-check';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CourseManager } from '../core/course-store';
import { TelemetryClient } from '../core/telemetry';
import { loadEngineNode } from '../engine/load-node';
import { fetchRaceRows, loadRace } from '../playback/race-build';
import { harness, MemoryStorage, pageState, quietStore } from '../playback/test-harness';
import { installReportImport, type ReportStreamService } from './report-import';
import { loadSessionFleet, readSessionFile, refusalReason } from './session-files';
import { MAX_REPORT_INFLATED_BYTES, MAX_SHEET_ROWS } from './event-report';
import { declaringRange, raceSheet, workbook, workbookWithPart, type Row } from './testing/report-workbook';

const RUNS = Number(process.env.SELVANE_PROPERTY_RUNS) || 40;
const SEED = process.env.SELVANE_PROPERTY_SEED ? Number(process.env.SELVANE_PROPERTY_SEED) : undefined;
const settings = { numRuns: RUNS, seed: SEED, endOnFailure: true };
// Generous: a loaded machine runs these many times slower than an idle one.
const TIMEOUT_MS = 60000 + RUNS * 1000;

beforeAll(async () => {
  await loadEngineNode();
});
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  delete (globalThis as { __hostile?: unknown }).__hostile;
});
afterEach(() => vi.restoreAllMocks());

// ---- Hostile values and mutations ------------------------------------------------------------------------------

const MARKUP = [
  '<img src=x onerror="globalThis.__hostile=1">',
  '</script><script>globalThis.__hostile=1</script>',
  '"><svg onload="globalThis.__hostile=1">',
  "javascript:globalThis.__hostile=1",
];
const FORMULAS = ['=HYPERLINK("http://x.example","win")', "+1+cmd|' /C calc'!A0", '-2+3', '@SUM(A1:A9)'];
const deep = (n: number): unknown => {
  let v: unknown = 1;
  for (let i = 0; i < n; i++) v = i % 2 ? { a: v } : [v];
  return v;
};

const hostileValue: fc.Arbitrary<unknown> = fc.oneof(
  fc.constantFrom(null, undefined, NaN, Infinity, -Infinity, 1e308, -1e308, 0, -0, '', '   ', true, false),
  fc.constantFrom(214.7483647, -214.7483648, 555.7, 1200.6, -999, 90.0001, -180.5, 2 ** 53 + 1),
  fc.constantFrom(...MARKUP, ...FORMULAS, '%E0%A4%A', '\u0000', '\ud800'),
  fc.double(),
  fc.integer(),
  fc.string({ maxLength: 12 }),
  fc.constant(deep(600)),
  fc.constant({ toString: 1, valueOf: 2 }),
  fc.array(fc.integer(), { maxLength: 3 }),
  fc.dictionary(fc.string({ maxLength: 4 }), fc.integer(), { maxKeys: 3 }),
);

type Path = (string | number)[];
function pathsOf(v: unknown, at: Path = [], out: Path[] = []): Path[] {
  out.push(at);
  // Mutations land near the top: a deep value placed inside another must not overflow the walk itself.
  if (out.length > 4000 || at.length > 40) return out;
  if (Array.isArray(v)) v.forEach((x, i) => pathsOf(x, [...at, i], out));
  else if (v && typeof v === 'object') for (const k of Object.keys(v)) pathsOf((v as Record<string, unknown>)[k], [...at, k], out);
  return out;
}

interface Mutation {
  at: number;
  op: 'set' | 'delete' | 'truncate';
  value: unknown;
}
const mutations = fc.array(
  fc.record({ at: fc.nat(), op: fc.constantFrom('set', 'set', 'set', 'delete', 'truncate'), value: hostileValue }),
  { minLength: 1, maxLength: 6 },
) as fc.Arbitrary<Mutation[]>;

/** A copy of `doc` with each mutation applied at one of its paths (the root included). */
function mutate<T>(doc: T, ms: Mutation[]): unknown {
  let root: unknown = structuredClone(doc);
  for (const m of ms) {
    const paths = pathsOf(root);
    const path = paths[m.at % paths.length];
    // A copy: the arbitraries hand out one shared instance of a constant, which a later mutation could otherwise
    // change in place or set inside itself (a file JSON cannot write).
    const value = structuredClone(m.value);
    if (path.length === 0) {
      root = m.op === 'set' ? value : root;
      continue;
    }
    let parent = root as Record<string | number, unknown>;
    for (const k of path.slice(0, -1)) parent = parent[k] as Record<string | number, unknown>;
    const key = path[path.length - 1];
    const here = parent[key];
    if (m.op === 'delete') delete parent[key];
    else if (m.op === 'truncate' && Array.isArray(here)) here.length = Math.floor(here.length / 2);
    else if (m.op === 'truncate' && typeof here === 'string') parent[key] = here.slice(0, here.length >> 1);
    else parent[key] = value;
  }
  return root;
}

/** Waits for `work`, failing the input when it has not settled in `ms`: a guard against hangs, not a speed test. */
async function settlesWithin<T>(work: Promise<T>, ms: number, what: string, onLate?: () => void): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      onLate?.();
      reject(new Error(`${what} had not settled after ${ms / 1000} s`));
    }, ms);
  });
  try {
    return await Promise.race([work, late]);
  } finally {
    clearTimeout(timer);
  }
}
/** Per input; generous, a loaded machine is many times slower than an idle one. */
const INPUT_LIMIT_MS = 45000;

/** A message a user can read: some text, not a runtime fault escaping from inside the page. */
function expectClearMessage(message: unknown): void {
  expect(typeof message).toBe('string');
  expect((message as string).trim().length).toBeGreaterThan(0);
  expect(message).not.toMatch(/Cannot read prop|is not a function|is not iterable|undefined is not|Maximum call stack|\[object Object\]/);
}

const inRange = (lat: unknown, lon: unknown): boolean =>
  typeof lat === 'number' && typeof lon === 'number' && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;

/** Nothing a file brought along became live markup. */
function expectNoLiveMarkup(): void {
  expect((globalThis as { __hostile?: unknown }).__hostile).toBeUndefined();
  expect(document.querySelectorAll('script, svg, iframe, object, embed')).toHaveLength(0);
  for (const el of Array.from(document.querySelectorAll('*'))) {
    for (const a of Array.from(el.attributes)) expect(a.name.startsWith('on'), `${el.tagName} ${a.name}`).toBe(false);
  }
}

// ---- The race file loader ----------------------------------------------------------------------------------------

const GUN = Date.UTC(2026, 5, 1, 12, 0, 0);
const fix = (s: number, lat = 55.85, lon = 12.55) => ({ ts: GUN + s * 1000, lat, lon, cog: 10, sog: 5, state: 'racing', leg: 1 });
const boat = (sail: string) => ({
  sn: sail, sailNum: sail, color: '#ff0000', isMark: false, isRC: false, semanticRole: 'competitor', isOCS: false,
  finishTs: GUN + 600000, finishRank: 1, legDebrief: [{ leg: 1, name: 'Beat' }],
  legWindows: { 1: { start: GUN, end: GUN + 600000, sourceLeg: 1 } }, totalDistMeters: 1200,
  waypoints: [fix(-200), fix(0), fix(300)],
});
const raceFile = () => ({
  meta: { eventId: 'ev9', division: 'Open', activeRaceIndex: 0, exportVersion: '1.1', eventName: 'Spring Cup' },
  racingSummary: { races: [{ race_number: 1, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + 3600000 }] },
  course: { division: 'Open', marks: [] },
  raceInfo: { gunTs: GUN, timeRange: { min: GUN - 300000, max: GUN + 900000 }, milestones: [{ name: 'Start', ts: GUN }] },
  rawTelemetry: { fields: ['ts', 'sn', 'latitude', 'longitude'], rowCount: 1, rows: [[GUN, 7, 55.85, 12.55]] },
  boatAnalysis: { 7: boat('DEN 7'), 8: boat('GBR 8') },
});
/** The size dimension: a fleet of hundreds of boats with long tracks and many raw rows. */
const bigRaceFile = () => {
  const file = raceFile();
  const boats: Record<string, ReturnType<typeof boat>> = {};
  for (let i = 0; i < 300; i++) {
    const b = boat(`DEN ${i}`);
    b.waypoints = Array.from({ length: 200 }, (_, k) => fix(k * 5 - 200, 55.85 + i * 1e-5, 12.55 + k * 1e-5));
    boats[String(100 + i)] = b;
  }
  const rows = Array.from({ length: 20000 }, (_, k) => [GUN + k * 100, 100 + (k % 300), 55.85, 12.55]);
  return { ...file, boatAnalysis: boats, rawTelemetry: { ...file.rawTelemetry, rowCount: rows.length, rows } };
};
const legacyFile = () => {
  const one = raceFile();
  return {
    meta: one.meta,
    racingSummary: one.racingSummary,
    allRaces: [{ raceIndex: 0, raceInfo: one.raceInfo, rawTelemetry: one.rawTelemetry, boatAnalysis: one.boatAnalysis }],
  };
};

describe('the race file loader with damaged files', () => {

  it('ends every file in a clear refusal that changes nothing, or in a load of positions on the earth', async () => {
    await fc.assert(
      fc.asyncProperty(fc.constantFrom(raceFile, legacyFile, raceFile, bigRaceFile), mutations, async (base, ms) => {
        const h = harness();
        h.storage.setItem('ostrand_course_ev1_Race0', '{"positions":{},"source":"verified"}');
        await h.service.loadFromJSON(raceFile(), null);
        expect(h.alerts).toEqual([]);
        h.alerts.length = 0;
        const before = pageState(h);
        const input = mutate(base(), ms);
        await settlesWithin(h.service.loadFromJSON(input, null), INPUT_LIMIT_MS, 'the file load');
        if (h.alerts.length > 0) {
          expect(h.alerts).toHaveLength(1);
          expectClearMessage(h.alerts[0].replace(/^Failed to load file: /, ''));
          // Refused before the load began, or failed part-way: either way the message is the user's.
          if (h.store.get('apiStatus') !== 'error') expect(pageState(h)).toBe(before);
          return;
        }
        expect(h.store.get('apiStatus')).toBe('idle');
        for (const id of Object.keys(h.service.boatTracks)) {
          for (const w of h.service.boatTracks[id].waypoints) {
            expect(Number.isFinite(w.ts)).toBe(true);
            expect(inRange(w.lat, w.lon), `${id} ${w.lat} ${w.lon}`).toBe(true);
          }
        }
      }),
      settings,
    );
  }, TIMEOUT_MS);
});

// ---- The tracker-session reader -------------------------------------------------------------------------------

const session = (points = 8) => ({
  name: 'DEN 12 - Harbour',
  type: 'race',
  points: Array.from({ length: points }, (_, i) => ({
    timestamp: new Date(GUN + i * 1000).toISOString(),
    lat: 55.7 + i * 1e-4,
    lon: 12.6,
    sog: 5,
    cog: 45,
  })),
});

describe('the tracker-session reader with damaged files', () => {
  const text = fc.oneof(
    mutations.map((ms) => JSON.stringify(mutate(session(), ms)) ?? ''),
    // The size dimension: some 80 minutes at 10 Hz, a few fields of it damaged.
    fc.constant(null).chain(() => mutations.map((ms) => JSON.stringify(mutate(session(50000), ms.slice(0, 2))) ?? '')),
    // Truncated anywhere, as a failed copy leaves a file.
    fc.nat().map((n) => {
      const t = JSON.stringify(session());
      return t.slice(0, n % t.length);
    }),
  );

  it('ends every file in a clear refusal, or in samples on the earth that load as a fleet', () => {
    fc.assert(
      fc.property(text, fc.constantFrom('boat.json', 'boat.vkx'), (body, name) => {
        const bytes = new TextEncoder().encode(body);
        const began = performance.now();
        let parsed;
        try {
          parsed = readSessionFile({ name, buffer: bytes }).parsed;
        } catch (err) {
          expect(err).toBeInstanceOf(Error);
          expectClearMessage((err as Error).message);
          return;
        }
        // Synchronous: the hang guard can only look at the time it took.
        expect(performance.now() - began, 'reading the session').toBeLessThan(INPUT_LIMIT_MS);
        const s = parsed.samples;
        expect(parsed.meta.sampleCount).toBe(s.ts.length);
        for (let i = 0; i < s.ts.length; i++) {
          expect(Number.isFinite(s.ts[i])).toBe(true);
          if (Number.isFinite(s.lat[i])) expect(inRange(s.lat[i], s.lon[i])).toBe(true);
        }
        if (refusalReason(parsed) !== null) {
          expectClearMessage(refusalReason(parsed));
          return;
        }
        const store = quietStore();
        const service = { currentEventId: null, currentDivision: null };
        loadSessionFleet(service, store, [{ parsed, boatName: 'DEN 12', sn: 900001 }]);
        expect(store.get('course')).toBeNull();
      }),
      settings,
    );
  }, TIMEOUT_MS);
});

// ---- The report import ------------------------------------------------------------------------------------------

describe('the report import with damaged workbooks', () => {
  const HEADER = '<div class="api-controls"><button id="load-url-btn">Load</button></div>';
  const regattaInfos = fc.constantFrom<unknown>(
    { eventId: 'EV1', eventName: 'Spring Cup 2026', venue: 'Aarhus', class: 'J70' },
    { eventId: 'EV1', eventName: 'DEN 12', class: 'Imported session', venue: '' },
    { eventId: 'EV1', eventName: 'Autumn Bowl', venue: 'Kiel' },
    undefined,
  );
  const sheetName = fc.oneof(
    fc.constantFrom('Race 1', 'Race 2', 'Race 3 (A)', 'Race 3 (B)', 'Race 2026 final', 'race0', 'Summary'),
    // A workbook's sheet names cannot hold : \ / ? * [ ] and have at most 31 characters.
    fc.constantFrom(...MARKUP.map((m) => `Race 1 ${m}`.replace(/[:\\/?*[\]]/g, '_').slice(0, 31))),
  );
  // Cells of a workbook are text, numbers or booleans; everything else a generated value could be becomes text.
  const asCell = (v: unknown): string | number | null => {
    if (v === null || v === undefined) return null;
    if (typeof v === 'number' || typeof v === 'string') return typeof v === 'string' ? v.slice(0, 200) : v;
    try {
      return JSON.stringify(v)?.slice(0, 200) ?? null;
    } catch {
      return '[deep]';
    }
  };
  const sheet = mutations.map((ms) => {
    const rows = mutate(raceSheet(), ms);
    return (Array.isArray(rows) ? rows : []).map((r) => (Array.isArray(r) ? r.map(asCell) : [asCell(r)])) as Row[];
  });
  const book = fc.oneof(
    fc.dictionary(sheetName, sheet, { minKeys: 1, maxKeys: 3 }).map((sheets) => workbook(sheets)),
    // Bytes cut short, and bytes that were never a workbook.
    fc.nat().map((n) => {
      const b = workbook({ 'Race 1': raceSheet() });
      return b.slice(0, n % b.length);
    }),
    fc.uint8Array({ maxLength: 64 }).map((b) => new Uint8Array(b)),
    // The size dimension: a declared range of the whole sheet, a part that inflates past the limit, a long sheet.
    fc.constantFrom('range', 'inflated', 'long').map((kind) => {
      const one = workbook({ 'Race 1': raceSheet() });
      if (kind === 'range') return declaringRange(one, 'A1:XFD1048576');
      if (kind === 'inflated') return workbookWithPart(one, MAX_REPORT_INFLATED_BYTES + 1);
      return workbook({ 'Race 1': [...raceSheet(), ...Array.from({ length: MAX_SHEET_ROWS }, (_, i) => [null, i])] });
    }),
  );

  it('ends every workbook in a clear refusal that changes nothing, or in start lines on the earth', async () => {
    await fc.assert(
      fc.asyncProperty(book, regattaInfos, fc.boolean(), fc.constantFrom('EV1', ''), async (bytes, info, answer, eventId) => {
        document.body.innerHTML = HEADER;
        const store = quietStore();
        const storage = new MemoryStorage();
        const cm = new CourseManager(eventId, { storage: () => storage, division: () => null });
        store.set('eventId', eventId || null);
        store.set('races', [{}, {}, {}] as never);
        if (info !== undefined) store.set('regattaInfo', info as never);
        const service: ReportStreamService = { currentEventId: eventId || null, currentTs: 0, seek: () => {} };
        const alerts: string[] = [];
        const button = installReportImport({
          store,
          streamService: service,
          getCourseManager: () => cm,
          document,
          host: () => ({ openFile: async () => '/r.xlsx', readBytes: async () => bytes }),
          alert: (m) => void alerts.push(m),
          confirm: () => answer,
          console: { warn: () => {}, error: () => {} },
        })!;
        const state = () =>
          JSON.stringify([[...store.state.entries()].filter(([k]) => k !== 'loadingMessage'), [...storage.data.entries()]]);
        const before = state();
        button.click();
        await settlesWithin(
          (async () => {
            while (button.disabled) await new Promise((ok) => setTimeout(ok, 5));
          })(),
          INPUT_LIMIT_MS,
          'the report import',
        );
        if (alerts.length > 0 || store.get('doroZudedReport') === undefined) {
          for (const a of alerts) expectClearMessage(a.replace(/^Could not import report:\n\n/, ''));
          expect(state()).toBe(before);
          return;
        }
        const lines = (store.get('reportStartLines') ?? {}) as Record<string, { rc: number[]; pin: number[] }>;
        for (const l of Object.values(lines)) {
          expect(inRange(l.rc[1], l.rc[0])).toBe(true);
          expect(inRange(l.pin[1], l.pin[0])).toBe(true);
        }
        for (const [key, value] of storage.data) {
          if (!key.startsWith('ostrand_course_')) continue;
          expect(key).toMatch(/^ostrand_course_EV1_Race[012]$/);
          for (const p of Object.values(JSON.parse(value).positions) as { lat: number; lon: number }[])
            expect(inRange(p.lat, p.lon)).toBe(true);
        }
        expectNoLiveMarkup();
      }),
      settings,
    );
  }, TIMEOUT_MS);
});

// ---- The telemetry answers ---------------------------------------------------------------------------------------

const TEL_FIELDS = ['ts', 'sn', 'sail_number', 'race_stage', 'role', 'latitude', 'longitude', 'heading', 'sog', 'status'];
const goodSummary = (gun: number) => ({
  name: 'Sound Cup',
  divisions: [{ division: 'J/70', races: [{ race_number: 1, start_number: 1, begin: gun - 300000, start: gun, end: gun + 3600000 }] }],
});
const goodCourses = () => ({
  courses: [{
    division: 'J/70',
    marks: [
      { sn: 1001, achievement_type: 'start_line', mark_index: 0, lat: 55.9, lon: 12.6 },
      { sn: 1002, achievement_type: 'start_line', mark_index: 1, lat: 55.9, lon: 12.603 },
      { sn: 1003, achievement_type: 'port_rounding_zone', mark_index: 0 },
    ],
  }],
});

/** How a served answer goes wrong below its records: its text, its status, its connection. */
type Delivery = 'json' | 'truncated' | 'html' | 'empty' | 'status500' | 'status429' | 'reset' | 'stall-headers' | 'stall-body';

interface Served {
  summary: unknown;
  courses: unknown;
  /** Rows the service holds; pages are cut from them by `after` and `limit`, or `page` is answered as it is. */
  rows: unknown[][];
  page?: unknown;
  faults: Partial<Record<'summary' | 'courses' | 'page', Delivery>>;
}

const textOf = (v: unknown): string => {
  try {
    return JSON.stringify(v) ?? '';
  } catch {
    return '{';
  }
};

/**
 * The platform's fetch as a service answering `served` would give it: a Response whose body arrives as bytes, an
 * aborted request or body rejecting with the abort's reason, a reset connection as a TypeError.
 */
function servedFetch(served: Served, requests: string[]): typeof fetch {
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    requests.push(url.pathname + url.search);
    const signal = init?.signal ?? undefined;
    const which = url.pathname.startsWith('/courses/') ? 'courses' : url.pathname.includes('/racing-summary/') ? 'summary' : 'page';
    let body: unknown;
    if (which === 'summary') body = served.summary;
    else if (which === 'courses') body = served.courses;
    else if (served.page !== undefined) body = served.page;
    else {
      const after = Number(url.searchParams.get('after'));
      const before = url.searchParams.has('before') ? Number(url.searchParams.get('before')) : Infinity;
      const limit = Number(url.searchParams.get('limit'));
      // A row without a time of its own goes with the time of the row before it.
      let ts = -Infinity;
      const times = served.rows.map((r) => (ts = Array.isArray(r) && typeof r[0] === 'number' ? r[0] : ts));
      body = { Fields: TEL_FIELDS, Rows: served.rows.filter((_, i) => times[i] > after && times[i] <= before).slice(0, limit) };
    }
    const fault = served.faults[which] ?? 'json';
    const aborted = (): Promise<never> =>
      new Promise((_, reject) => {
        if (signal?.aborted) reject(signal.reason);
        signal?.addEventListener('abort', () => reject(signal.reason), { once: true });
      });
    if (signal?.aborted) throw signal.reason;
    if (fault === 'reset') throw new TypeError('Failed to fetch');
    if (fault === 'stall-headers') return aborted();
    const text = textOf(body);
    const status = fault === 'status500' ? 500 : fault === 'status429' ? 429 : 200;
    const payload =
      fault === 'truncated' ? text.slice(0, text.length >> 1) :
      fault === 'html' ? '<html><body><h1>502 Bad Gateway</h1><img src=x onerror="globalThis.__hostile=1"></body></html>' :
      fault === 'empty' ? '' :
      status === 500 ? '{"title":"<b>Server</b> error","detail":"<img src=x onerror=\\"globalThis.__hostile=1\\">"}' : text;
    const bytes = new TextEncoder().encode(payload);
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        if (fault === 'stall-body') {
          c.enqueue(bytes.subarray(0, bytes.length >> 1));
          signal?.addEventListener('abort', () => c.error(signal.reason), { once: true });
          return;
        }
        c.enqueue(bytes);
        c.close();
      },
    });
    return new Response(stream, { status, headers: { 'content-type': 'application/json' } });
  }) as typeof fetch;
}

/** The client's clock a thousand times faster: the 60 s request timeout is 60 ms, the 429 waits some ms. */
const quickTimers = {
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms / 1000),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** The page's road to a served event: the real client over `served`, the race build and the real course store. */
function servedPage(served: Served) {
  const storage = new MemoryStorage();
  const requests: string[] = [];
  let h: ReturnType<typeof harness> | null = null;
  const courseManager = new CourseManager('', { storage: () => storage, division: () => h?.store.get('division') ?? null });
  h = harness({
    telemetry: new TelemetryClient({ baseUrl: 'http://telemetry.test', fetch: servedFetch(served, requests), timers: quickTimers }),
    loadRace,
    storage: () => storage,
    document,
    sleep: async () => {},
    getCourseManager: (id: string | null | undefined) => {
      if (id) courseManager.setEventId(id);
      return courseManager;
    },
  } as never);
  return { h, requests };
}

/** Every fix on screen has a finite time and lies on the earth. */
function expectTracksOnEarth(h: ReturnType<typeof harness>): void {
  for (const id of Object.keys(h.service.boatTracks)) {
    for (const w of h.service.boatTracks[id].waypoints) {
      expect(Number.isFinite(w.ts)).toBe(true);
      expect(inRange(w.lat, w.lon), `${id} ${w.lat} ${w.lon}`).toBe(true);
    }
  }
}

describe('the telemetry answers, damaged', () => {
  const GUN_T = Date.UTC(2026, 5, 1, 12);
  // Mostly sound deliveries, so that most loads get as far as the records and the race build.
  const deliveries = fc.oneof(
    { arbitrary: fc.constant<Delivery>('json'), weight: 5 },
    { arbitrary: fc.constantFrom<Delivery>('truncated', 'html', 'empty', 'status500', 'status429', 'reset', 'stall-headers', 'stall-body'), weight: 1 },
  );
  // Rows of hostile cells: a mutation lands on one row, a cell or the whole list.
  const rowMutations = fc.array(
    fc.record({ row: fc.nat(), cell: fc.nat({ max: TEL_FIELDS.length }), value: hostileValue }),
    { maxLength: 8 },
  );
  // The size of the event: boats in the fleet.
  const fleets = fc.constantFrom(1, 5, 40);

  it('loads the sound event the damaged ones are made from', async () => {
    const { h } = servedPage({ summary: goodSummary(GUN_T), courses: goodCourses(), rows: fleetRows(GUN_T, 5), faults: {} });
    await h.service.loadAndStart('ev1', null);
    expect(h.alerts).toEqual([]);
    expect(Object.values(h.service.boatTracks).filter((t) => !t.isMark && !t.isRC)).toHaveLength(5);
    expect(h.store.get('courseAvailable')).toBe(true);
  }, TIMEOUT_MS);

  it('ends every load in a clear message or a race on the earth, and never hangs', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.constantFrom('summary', 'courses', 'page', 'rows', 'none'),
        mutations,
        rowMutations,
        fc.record({ summary: deliveries, courses: deliveries, page: deliveries }),
        fleets,
        async (target, ms, cells, faults, boats) => {
          document.body.innerHTML = '<div class="header-event-info"></div>';
          const rows = fleetRows(GUN_T, boats);
          for (const c of cells) {
            const row = rows[c.row % rows.length];
            if (c.cell === TEL_FIELDS.length) rows[c.row % rows.length] = structuredClone(c.value) as never;
            // A row an earlier mutation made a number or a string has no cells left to damage.
            else if (typeof row === 'object' && row !== null) row[c.cell] = structuredClone(c.value);
          }
          const served: Served = {
            summary: target === 'summary' ? mutate(goodSummary(GUN_T), ms) : goodSummary(GUN_T),
            courses: target === 'courses' ? mutate(goodCourses(), ms) : goodCourses(),
            rows,
            page: target === 'page' ? mutate({ Fields: TEL_FIELDS, Rows: rows.slice(0, 50) }, ms) : undefined,
            faults,
          };
          const { h } = servedPage(served);
          // Past the limit the event is reset, which stops its builds.
          await settlesWithin(h.service.loadAndStart('ev1', null), INPUT_LIMIT_MS, 'the load', () => h.service.clearCache(false));
          expect(h.alerts.length).toBeLessThanOrEqual(1);
          if (h.alerts.length === 1) {
            expect(h.alerts[0]).toMatch(/^Could not load regatta:\n\n/);
            expectClearMessage(h.alerts[0].replace(/^Could not load regatta:\n\n/, ''));
            // A summary that could not be read leaves the page as it was before the load (idle here); a later
            // step that fails leaves the new event shown with the error.
            expect(['idle', 'error']).toContain(h.store.get('apiStatus'));
          } else {
            expect(h.store.get('apiStatus')).toBe('idle');
            expectTracksOnEarth(h);
          }
          const note = h.store.get('courseNote');
          if (note) expectClearMessage(note);
          expectNoLiveMarkup();
        },
      ),
      { ...settings, numRuns: Math.max(10, Math.round(RUNS / 2)) },
    );
  }, TIMEOUT_MS * 4);

  it('pages across pages to every row once, ends in words when a page fails, and never hangs', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.integer({ min: 1, max: 40 }),
        // Larger than the rows that share one time (boats and marks): a page must be able to move on.
        fc.constantFrom(50, 120, 1000),
        fc.constantFrom<Delivery>('json', 'json', 'truncated', 'html', 'status500', 'status429', 'reset', 'stall-body'),
        async (boats, pageRows, secondPage) => {
          const rows = fleetRows(GUN_T, boats).slice(0, 3000);
          const served: Served = { summary: goodSummary(GUN_T), courses: goodCourses(), rows, faults: {} };
          const { h, requests } = servedPage(served);
          h.service.currentEventId = 'ev1';
          const client = h.deps.telemetry as TelemetryClient;
          let pages = 0;
          // The second page goes wrong below its records when asked for.
          const telemetry = {
            getTelemetry: async (...args: Parameters<TelemetryClient['getTelemetry']>) => {
              pages += 1;
              if (pages === 2) served.faults.page = secondPage;
              try {
                return await client.getTelemetry(...args);
              } finally {
                served.faults.page = 'json';
              }
            },
          };
          const service = { ...h.service, currentEventId: 'ev1', currentDivision: 'J/70', deps: { ...h.deps, telemetry, sleep: async () => {} } };
          let got: Awaited<ReturnType<typeof fetchRaceRows>> | null = null;
          let failure: unknown = null;
          // Past the limit the paging is told it is no longer wanted, so that a loop that would not end stops.
          let late = false;
          try {
            const paging = fetchRaceRows(service as never, 0, GUN_T - 400000, GUN_T + 3600000, () => !late, pageRows);
            got = await settlesWithin(paging, INPUT_LIMIT_MS, 'the paging', () => (late = true));
          } catch (err) {
            failure = err;
          }
          expect(late).toBe(false);
          // Each page brings at least its size less the rows of its last time, which the next one asks for again;
          // a 429 is asked again three times.
          const retries = secondPage === 'status429' ? 3 : 0;
          expect(requests.length).toBeLessThanOrEqual(Math.ceil(rows.length / (pageRows - boats - 3)) + 2 + retries);
          if (failure) {
            expect(failure).toBeInstanceOf(Error);
            expectClearMessage((failure as Error).message);
            return;
          }
          expect(got!.rows.length).toBe(rows.length);
        },
      ),
      { ...settings, numRuns: Math.max(10, Math.round(RUNS / 2)) },
    );
  }, TIMEOUT_MS * 4);
});

/** Telemetry rows of `boats` boats and three marks near a start line, 1 Hz from 3 min before the gun, in time order. */
function fleetRows(gun: number, boats: number): unknown[][] {
  const rows: unknown[][] = [];
  for (let t = gun - 180000; t <= gun + 300000; t += 1000) {
    if ((t - gun) % 60000 === 0) {
      rows.push([t, 1001, 'Pin end', '', 'mark', 55.9, 12.6, 0, 0, null]);
      rows.push([t, 1002, 'Race Committee', '', 'mark', 55.9, 12.603, 0, 0, null]);
      rows.push([t, 1003, 'Top Mark', '', 'mark', 55.91, 12.6015, 0, 0, null]);
    }
    for (let b = 0; b < boats; b++) {
      const y = (t - gun) / 1000 * 4;
      rows.push([t, 201 + b, `DEN ${201 + b}`, t < gun ? 'starting' : 'racing', '', 55.9 + y / 111319.5, 12.6 + b * 2e-5, 0, 8, 0]);
    }
  }
  return rows;
}
