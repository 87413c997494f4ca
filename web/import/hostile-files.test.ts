// @vitest-environment happy-dom
// Generated damaged and hostile files through the page's three readers of untrusted JSON and workbooks: the race
// file loader, the tracker-session reader and the report import. Each input must end in a clear message or a clean
// load; a refused input leaves the page's state as it was; no markup from a file becomes live. `make test` runs a
// few dozen inputs per reader, `make fuzz` many more (SELVANE_PROPERTY_RUNS).
import fc from 'fast-check';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CourseManager } from '../core/course-store';
import { loadEngineNode } from '../engine/load-node';
import { harness, MemoryStorage, pageState, quietStore } from '../playback/test-harness';
import { installReportImport, type ReportStreamService } from './report-import';
import { loadSessionFleet, readSessionFile, refusalReason } from './session-files';
import { raceSheet, workbook, type Row } from './testing/report-workbook';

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
      fc.asyncProperty(fc.constantFrom(raceFile, legacyFile), mutations, async (base, ms) => {
        const h = harness();
        h.storage.setItem('ostrand_course_ev1_Race0', '{"positions":{},"source":"verified"}');
        await h.service.loadFromJSON(raceFile(), null);
        expect(h.alerts).toEqual([]);
        h.alerts.length = 0;
        const before = pageState(h);
        const input = mutate(base(), ms);
        await h.service.loadFromJSON(input, null);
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

const session = () => ({
  name: 'DEN 12 - Harbour',
  type: 'race',
  points: Array.from({ length: 8 }, (_, i) => ({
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
        let parsed;
        try {
          parsed = readSessionFile({ name, buffer: bytes }).parsed;
        } catch (err) {
          expect(err).toBeInstanceOf(Error);
          expectClearMessage((err as Error).message);
          return;
        }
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
        for (let i = 0; i < 2000 && button.disabled; i++) await new Promise((ok) => setTimeout(ok, 5));
        expect(button.disabled).toBe(false);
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
