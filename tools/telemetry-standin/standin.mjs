// The telemetry service's local stand-in: serves generated events (or events in files) on 127.0.0.1 under the
// service's three routes, with switches that make it misbehave the way a remote service does, and a request log.
//
//   GET /telemetry/racing-summary/{id}
//   GET /telemetry/event/{id}?after&before&division&limit   rows with after < ts <= before, time order, <= limit
//   GET /courses/{id}?division
//   GET /races.php  /news.php                   the race library's list and news feeds (of the served events)
//   GET  /__standin/log        the request log          DELETE /__standin/log   empties it
//   GET  /__standin/switches   the switches             POST   /__standin/switches   merges a JSON body into them
//
// An event folder holds summary.json, courses.json, fields.json and rows.ndjson (one row per line, time order), as
// tools/regatta-gen writes them.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, renameSync, rmSync, statSync, utimesSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { allowedOrigin, APP_ORIGIN, listenOnLoopback } from '../standin-kit/serve.mjs';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
/** The largest page the service hands out, whatever `limit` asks. */
export const MAX_PAGE_ROWS = 100000;
/** The host page's origin inside the desktop host. */
export { APP_ORIGIN };

/** @returns {import('./standin').Switches} */
export function defaultSwitches() {
  return {
    rateLimit: 0,
    problem: 0,
    problemStatus: 503,
    problemTitle: 'Service Unavailable',
    problemDetail: 'The telemetry store is being restarted.',
    problemJson: true,
    notJson: 0,
    drop: 0,
    slowMs: 0,
    only: '',
  };
}

/** The division names a reader would take for the same: blanks, underscores and hyphens alike, any case. */
export function normaliseDivision(name) {
  return String(name ?? '')
    .trim()
    .replace(/[\s_-]+/g, '_')
    .toLowerCase();
}

/** How much the event cache keeps by default: generated events are 5 to 400 MB, and every rebuilt generator makes
 * new ones (its build time is part of their key). */
export const CACHE_BYTES = 4 * 1024 ** 3;
/** An event handed out this recently is kept whatever the cache's size: its reader may not have read it yet. */
export const CACHE_GRACE_MS = 2 * 60 * 1000;

function bytesUnder(path) {
  const st = statSync(path, { throwIfNoEntry: false });
  if (!st) return 0;
  if (!st.isDirectory()) return st.size;
  let n = 0;
  for (const name of readdirSync(path)) n += bytesUnder(join(path, name));
  return n;
}

// Removes the least recently used events until the cache holds at most `limit` bytes, sparing `keep` and the events
// handed out within the grace period. Another process may prune at the same time: whatever vanishes is skipped.
function pruneCache(cacheDir, limit, keep) {
  const now = Date.now();
  const entries = [];
  for (const name of readdirSync(cacheDir)) {
    const path = join(cacheDir, name);
    const st = statSync(path, { throwIfNoEntry: false });
    if (st?.isDirectory()) entries.push({ path, used: st.mtimeMs, bytes: bytesUnder(path) });
  }
  let total = entries.reduce((n, e) => n + e.bytes, 0);
  entries.sort((a, b) => a.used - b.used);
  for (const e of entries) {
    if (total <= limit) break;
    if (e.path === keep || now - e.used < CACHE_GRACE_MS) continue;
    rmSync(e.path, { recursive: true, force: true });
    total -= e.bytes;
  }
}

/**
 * Generates an event with tools/regatta-gen into a cache folder (once per set of arguments) and returns the folder.
 * The cache keeps the events used last, at most `cacheBytes` (CACHE_BYTES) of them besides those in use.
 * @param {{ preset?: string, seed?: number, eventId?: string, args?: string[], cacheDir?: string, binary?: string,
 *   cacheBytes?: number }} spec
 */
export function generateEvent(spec = {}) {
  const args = [];
  if (spec.preset) args.push('--preset', spec.preset);
  if (spec.seed !== undefined) args.push('--seed', String(spec.seed));
  if (spec.eventId) args.push('--event-id', spec.eventId);
  args.push(...(spec.args ?? []));
  const binary = spec.binary ?? process.env.SELVANE_REGATTA_GEN ?? join(REPO, 'build/tools/regatta-gen/regatta-gen');
  // A rebuilt generator writes new events: its build time is part of the key.
  const built = existsSync(binary) ? String(statSync(binary).mtimeMs) : '';
  const key = createHash('sha1').update([...args, built].join('\u0000')).digest('hex').slice(0, 12);
  const cacheDir = spec.cacheDir ?? join(REPO, 'build/standin-events');
  const dir = join(cacheDir, key);
  if (existsSync(join(dir, 'truth.json'))) {
    // The folder's time is when it was used last.
    const now = new Date();
    utimesSync(dir, now, now);
  } else {
    if (!existsSync(binary)) throw new Error(`regatta-gen not built at ${binary} (run make build first)`);
    // Test files run in parallel and may ask for the same event: each writes its own folder and moves it into place
    // whole, so nobody reads an event that is still being written.
    const part = `${dir}.part-${process.pid}-${Math.random().toString(36).slice(2)}`;
    try {
      execFileSync(binary, [...args, '--out', part], { stdio: ['ignore', 'ignore', 'pipe'] });
      // A folder left half-written by an interrupted run is replaced.
      if (existsSync(dir) && !existsSync(join(dir, 'truth.json'))) rmSync(dir, { recursive: true, force: true });
      try {
        renameSync(part, dir);
      } catch (err) {
        if (!existsSync(join(dir, 'truth.json'))) throw err;
      }
    } finally {
      rmSync(part, { recursive: true, force: true });
    }
    // Only a new event grows the cache: a folder used again is not worth a walk over every event's files.
    pruneCache(cacheDir, spec.cacheBytes ?? CACHE_BYTES, dir);
  }
  return dir;
}

class EventStore {
  /** @param {import('./standin').EventSource} source */
  constructor(source) {
    this.generate = source.generate;
    if (source.generate) source = { dir: generateEvent(source.generate) };
    this.source = source;
    if (source.dir) {
      const read = (name) => JSON.parse(readFileSync(join(source.dir, name), 'utf8'));
      this.summary = read('summary.json');
      this.courses = read('courses.json');
      this.fields = read('fields.json');
    } else {
      this.summary = source.summary;
      this.courses = source.courses ?? { courses: [] };
      this.fields = source.fields ?? [];
    }
    this.loaded = false;
  }

  // Rows are read on the first page request: a large event is about 2 million lines.
  load() {
    if (this.loaded) return;
    const tsAt = this.fields.indexOf('ts');
    const divAt = this.fields.indexOf('division');
    let lines;
    if (this.source.dir) {
      // The cache may have let a generated event go before its first page was asked for: it is made again, the same.
      if (this.generate && !existsSync(join(this.source.dir, 'rows.ndjson'))) this.source = { dir: generateEvent(this.generate) };
      const text = readFileSync(join(this.source.dir, 'rows.ndjson'), 'utf8');
      lines = text.split('\n').filter((l) => l.length > 0);
    } else {
      lines = (this.source.rows ?? []).map((r) => JSON.stringify(r));
    }
    const ts = new Float64Array(lines.length);
    const division = new Uint16Array(lines.length);
    const names = new Map();
    // The generator's own layout starts [ts,sn,"division",...: read those cells without parsing the whole line.
    const fast = tsAt === 0 && divAt === 2;
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      let t, d;
      if (fast) {
        const c1 = line.indexOf(',');
        const c2 = line.indexOf(',', c1 + 1);
        t = Number(line.slice(1, c1));
        const q = line.indexOf('"', c2 + 2);
        d = line[c2 + 1] === '"' && line.indexOf('\\', c2 + 2) < 0 ? line.slice(c2 + 2, q) : null;
        if (d === null) d = JSON.parse(line)[divAt];
      } else {
        const row = JSON.parse(line);
        t = Number(row[tsAt]);
        d = divAt >= 0 ? row[divAt] : '';
      }
      const key = normaliseDivision(d);
      if (!names.has(key)) names.set(key, names.size);
      ts[i] = t;
      division[i] = names.get(key);
    }
    this.lines = lines;
    this.ts = ts;
    this.division = division;
    this.divisionIds = names;
    this.loaded = true;
  }

  page({ after, before, division, limit }) {
    this.load();
    const wanted = division ? this.divisionIds.get(normaliseDivision(division)) : undefined;
    if (division && wanted === undefined) return { rows: [] };
    // First row after `after`: binary search on time.
    let lo = 0;
    let hi = this.ts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.ts[mid] <= after) lo = mid + 1;
      else hi = mid;
    }
    const rows = [];
    for (let i = lo; i < this.ts.length && rows.length < limit; i++) {
      if (before !== undefined && this.ts[i] > before) break;
      if (wanted !== undefined && this.division[i] !== wanted) continue;
      rows.push(this.lines[i]);
    }
    return { rows };
  }

  coursesFor(division) {
    if (!division) return this.courses;
    const want = normaliseDivision(division);
    return { ...this.courses, courses: (this.courses.courses ?? []).filter((c) => normaliseDivision(c.division) === want) };
  }
}

const dayOf = (ms) => (Number.isFinite(ms) ? new Date(ms).toISOString().slice(0, 10) : '');

/** The race library's list feed: one entry per served event, one division per division of its summary. */
export function libraryFeed(events) {
  const races = [];
  for (const [id, ev] of events) {
    const divisions = Array.isArray(ev.summary?.divisions) ? ev.summary.divisions : [];
    const begins = divisions.flatMap((d) => (Array.isArray(d.races) ? d.races.map((r) => Number(r.begin)) : []));
    const first = begins.length ? Math.min(...begins) : NaN;
    races.push({
      eventId: id,
      eventName: String(ev.summary?.name ?? id),
      year: Number.isFinite(first) ? String(new Date(first).getUTCFullYear()) : '',
      venue: 'Stand-in Bay',
      date: dayOf(first),
      divisions: divisions.map((d) => ({ division: String(d.division), class: String(d.division) })),
    });
  }
  return { schemaVersion: 1, generated: dayOf(Date.now()), source: 'telemetry stand-in', races };
}

/** The news feed: one library notice per served event. */
export function newsFeed(events) {
  const items = [...events.entries()].map(([id, ev]) => ({
    title: `New in library: ${String(ev.summary?.name ?? id)}`,
    url: '',
    date: dayOf(Date.now()),
    source: 'Race Library',
  }));
  return { schemaVersion: 1, generated: dayOf(Date.now()), items };
}

/**
 * Starts the stand-in. Resolves once it listens.
 * @param {import('./standin').StandinOptions} [options]
 * @returns {Promise<import('./standin').Standin>}
 */
export async function startTelemetryStandin(options = {}) {
  const events = new Map();
  for (const [id, source] of Object.entries(options.events ?? {})) events.set(id, new EventStore(source));
  const switches = { ...defaultSwitches(), ...(options.switches ?? {}) };
  const allowed = new Set([APP_ORIGIN, ...(options.allowOrigins ?? [])]);
  const log = [];

  const corsHeaders = (req) => {
    const origin = req.headers.origin;
    const allow = allowedOrigin(origin, allowed);
    return {
      'Access-Control-Allow-Origin': allow,
      'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
      'Access-Control-Allow-Headers': 'Accept, Content-Type',
      'Access-Control-Expose-Headers': 'Retry-After',
      Vary: 'Origin',
    };
  };

  // One request per connection: a test process that blocks its event loop (generating an event) must not find the
  // server closing an idle kept-alive socket just as it reuses it.
  const send = (req, res, status, body, type = 'application/json', extra = {}) => {
    res.writeHead(status, {
      'Content-Type': type,
      'Cache-Control': 'no-store',
      Connection: 'close',
      ...corsHeaders(req),
      ...extra,
    });
    res.end(body);
  };
  const problem = (req, res, status, title, detail) =>
    send(req, res, status, JSON.stringify({ type: 'about:blank', title, status, detail }), 'application/problem+json');

  // A count switch fires while it is above 0 (Infinity stays on) and counts down each time it fires.
  const fire = (name) => {
    if (!(switches[name] > 0)) return false;
    switches[name] -= 1;
    return true;
  };

  const answer = (req, res, url, entry) => {
    const q = url.searchParams;
    let m;
    if ((m = /^\/telemetry\/racing-summary\/([^/]+)$/.exec(url.pathname))) {
      const ev = events.get(decodeURIComponent(m[1]));
      if (!ev) return problem(req, res, 404, 'Not Found', `No event with id ${decodeURIComponent(m[1])}.`);
      return send(req, res, 200, JSON.stringify(ev.summary));
    }
    if ((m = /^\/telemetry\/event\/([^/]+)$/.exec(url.pathname))) {
      const ev = events.get(decodeURIComponent(m[1]));
      if (!ev) return problem(req, res, 404, 'Not Found', `No event with id ${decodeURIComponent(m[1])}.`);
      const after = Number(q.get('after'));
      if (!q.has('after') || !Number.isFinite(after)) {
        return problem(req, res, 400, 'Bad Request', 'The query needs a numeric after (ms since the epoch).');
      }
      const before = q.has('before') ? Number(q.get('before')) : undefined;
      const limit = Math.min(MAX_PAGE_ROWS, q.has('limit') ? Math.max(0, Number(q.get('limit')) || 0) : MAX_PAGE_ROWS);
      const { rows } = ev.page({ after, before, division: q.get('division') ?? '', limit });
      entry.rows = rows.length;
      return send(req, res, 200, `{"Fields":${JSON.stringify(ev.fields)},"Rows":[${rows.join(',')}]}`);
    }
    if ((m = /^\/courses\/([^/]+)$/.exec(url.pathname))) {
      const ev = events.get(decodeURIComponent(m[1]));
      if (!ev) return problem(req, res, 404, 'Not Found', `No event with id ${decodeURIComponent(m[1])}.`);
      return send(req, res, 200, JSON.stringify(ev.coursesFor(q.get('division') ?? '')));
    }
    if (url.pathname === '/races.php') return send(req, res, 200, JSON.stringify(options.library?.races ?? libraryFeed(events)));
    if (url.pathname === '/news.php') return send(req, res, 200, JSON.stringify(options.library?.news ?? newsFeed(events)));
    return problem(req, res, 404, 'Not Found', `No route for ${url.pathname}.`);
  };

  const control = async (req, res, url) => {
    if (url.pathname === '/__standin/log') {
      if (req.method === 'DELETE') log.length = 0;
      return send(req, res, 200, JSON.stringify(log));
    }
    if (url.pathname === '/__standin/switches') {
      if (req.method === 'POST') {
        let body = '';
        for await (const chunk of req) body += chunk;
        try {
          Object.assign(switches, JSON.parse(body || '{}'));
        } catch {
          return problem(req, res, 400, 'Bad Request', 'The switches must be a JSON object.');
        }
      }
      return send(req, res, 200, JSON.stringify(switches));
    }
    return problem(req, res, 404, 'Not Found', `No route for ${url.pathname}.`);
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (req.method === 'OPTIONS') return send(req, res, 204, '', 'text/plain');
    if (url.pathname.startsWith('/__standin/')) return control(req, res, url);
    const entry = {
      time: Date.now(),
      method: req.method ?? 'GET',
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      origin: req.headers.origin ?? null,
      accept: req.headers.accept ?? null,
      outcome: 'ok',
      status: 0,
    };
    log.push(entry);
    res.on('finish', () => (entry.status = res.statusCode));
    if (req.method !== 'GET') return problem(req, res, 405, 'Method Not Allowed', 'Only GET is served.');
    const affected = !switches.only || url.pathname.includes(switches.only);
    if (affected && fire('drop')) {
      entry.outcome = 'dropped';
      req.socket.destroy();
      return;
    }
    if (affected && switches.slowMs > 0) await new Promise((ok) => setTimeout(ok, switches.slowMs));
    if (affected && fire('rateLimit')) {
      entry.outcome = 'rate-limited';
      return send(req, res, 429, JSON.stringify({ title: 'Too Many Requests', status: 429 }), 'application/json', {
        'Retry-After': '2',
      });
    }
    if (affected && fire('problem')) {
      entry.outcome = 'problem';
      if (!switches.problemJson) return send(req, res, switches.problemStatus, 'upstream failure', 'text/plain');
      return problem(req, res, switches.problemStatus, switches.problemTitle, switches.problemDetail);
    }
    if (affected && fire('notJson')) {
      entry.outcome = 'not-json';
      return send(req, res, 200, '<html><body>Maintenance</body></html>', 'text/html');
    }
    try {
      answer(req, res, url, entry);
    } catch (e) {
      entry.outcome = 'error';
      problem(req, res, 500, 'Internal Server Error', String(e?.message ?? e));
    }
  });
  const { url, port, close } = await listenOnLoopback(server, options.port);
  return {
    url,
    port,
    switches,
    log,
    setSwitches: (s) => Object.assign(switches, s),
    resetSwitches: () => Object.assign(switches, defaultSwitches()),
    addEvent: (id, source) => void events.set(id, new EventStore(source)),
    close,
  };
}
