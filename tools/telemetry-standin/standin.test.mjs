import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { generateEvent, MAX_PAGE_ROWS, startTelemetryStandin } from './standin.mjs';

// A hand-made event: two divisions, rows of three devices, two of them at the same time.
const FIELDS = ['ts', 'sn', 'division', 'sail_number', 'latitude', 'longitude'];
const tinyEvent = {
  summary: { name: 'Tiny Cup', divisions: [{ division: 'J/70 Open', races: [] }, { division: 'ILCA 7', races: [] }] },
  courses: {
    courses: [
      { division: 'J/70 Open', marks: [{ sn: 1, achievement_type: 'start_line', mark_index: 0 }] },
      { division: 'ILCA 7', marks: [{ sn: 2, achievement_type: 'start_line', mark_index: 1 }] },
    ],
  },
  fields: FIELDS,
  rows: [
    [1000, 11, 'J/70 Open', 'A', 54.1, 18.1],
    [1000, 12, 'J/70 Open', 'B', 54.1, 18.1],
    [2000, 21, 'ILCA 7', 'C', 54.2, 18.2],
    [3000, 11, 'J/70 Open', 'A', 54.1, 18.1],
    [4000, 12, 'J/70 Open', 'B', 54.1, 18.1],
  ],
};

let standin;
const get = (path, init) => fetch(standin.url + path, init);

beforeAll(async () => {
  standin = await startTelemetryStandin({ events: { tiny: tinyEvent, 'a b/c': tinyEvent } });
});
afterAll(() => standin.close());
beforeEach(() => {
  standin.resetSwitches();
  standin.log.length = 0;
});

describe('telemetry routes', () => {
  it('serves the racing summary and 404s unknown events with problem details', async () => {
    expect(await (await get('/telemetry/racing-summary/tiny')).json()).toEqual(tinyEvent.summary);
    expect((await get('/telemetry/racing-summary/' + encodeURIComponent('a b/c'))).status).toBe(200);
    const missing = await get('/telemetry/racing-summary/nope');
    expect(missing.status).toBe(404);
    expect(missing.headers.get('content-type')).toBe('application/problem+json');
    expect(await missing.json()).toMatchObject({ title: 'Not Found', status: 404, detail: 'No event with id nope.' });
  });

  it.each([
    ['after is exclusive, before inclusive', '?after=1000&before=3000', [2000, 3000]],
    ['no before runs to the end', '?after=0', [1000, 1000, 2000, 3000, 4000]],
    ['limit cuts the page', '?after=0&limit=2', [1000, 1000]],
    ['the division, blanks as underscores', '?after=0&division=J%2F70_open', [1000, 1000, 3000, 4000]],
    ['an unknown division gives no rows', '?after=0&division=Nacra', []],
  ])('pages telemetry: %s', async (_name, query, times) => {
    const page = await (await get('/telemetry/event/tiny' + query)).json();
    expect(page.Fields).toEqual(FIELDS);
    expect(page.Rows.map((r) => r[0])).toEqual(times);
  });

  it('caps the page at the service maximum and needs a numeric after', async () => {
    await get(`/telemetry/event/tiny?after=0&limit=${MAX_PAGE_ROWS * 3}`);
    expect(standin.log.at(-1).rows).toBe(5);
    const bad = await get('/telemetry/event/tiny?after=soon');
    expect(bad.status).toBe(400);
    expect((await bad.json()).title).toBe('Bad Request');
  });

  it('serves all courses, or those of one division', async () => {
    expect((await (await get('/courses/tiny')).json()).courses).toHaveLength(2);
    const one = await (await get('/courses/tiny?division=ilca-7')).json();
    expect(one.courses.map((c) => c.division)).toEqual(['ILCA 7']);
  });
});

describe('cross-origin answers', () => {
  it.each([
    ['selvane://localhost', 'selvane://localhost'],
    ['http://127.0.0.1:5173', 'http://127.0.0.1:5173'],
    ['https://elsewhere.example', 'selvane://localhost'],
  ])('answers a request from %s with Allow-Origin %s', async (origin, allowed) => {
    const res = await get('/telemetry/racing-summary/tiny', { headers: { Origin: origin } });
    expect(res.headers.get('access-control-allow-origin')).toBe(allowed);
  });

  it('answers a preflight without logging it', async () => {
    const res = await get('/courses/tiny', { method: 'OPTIONS', headers: { Origin: 'selvane://localhost' } });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-methods')).toContain('GET');
    expect(standin.log).toHaveLength(0);
  });
});

describe('switches', () => {
  it('answers 429 the given number of times, then serves', async () => {
    standin.setSwitches({ rateLimit: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await get('/telemetry/racing-summary/tiny')).status);
    expect(statuses).toEqual([429, 429, 200]);
    expect(standin.log.map((e) => e.outcome)).toEqual(['rate-limited', 'rate-limited', 'ok']);
  });

  it('sends a problem-details error, or a plain-text one', async () => {
    standin.setSwitches({ problem: 1, problemStatus: 502, problemTitle: 'Bad Gateway', problemDetail: 'upstream' });
    const res = await get('/courses/tiny');
    expect(res.status).toBe(502);
    expect(await res.json()).toMatchObject({ title: 'Bad Gateway', status: 502, detail: 'upstream' });
    standin.setSwitches({ problem: 1, problemJson: false });
    const plain = await get('/courses/tiny');
    expect(plain.status).toBe(502);
    await expect(plain.clone().json()).rejects.toThrow();
    expect((await get('/courses/tiny')).status).toBe(200);
  });

  it('sends a success whose body is not JSON', async () => {
    standin.setSwitches({ notJson: 1 });
    const res = await get('/telemetry/racing-summary/tiny');
    expect(res.status).toBe(200);
    await expect(res.json()).rejects.toThrow();
  });

  it('drops the connection without an answer', async () => {
    standin.setSwitches({ drop: 1 });
    await expect(get('/telemetry/racing-summary/tiny')).rejects.toThrow();
    expect(standin.log[0].outcome).toBe('dropped');
    expect((await get('/telemetry/racing-summary/tiny')).status).toBe(200);
  });

  it('answers late when slow', async () => {
    standin.setSwitches({ slowMs: 300 });
    const t0 = Date.now();
    await get('/telemetry/racing-summary/tiny');
    expect(Date.now() - t0).toBeGreaterThanOrEqual(290);
  });

  it('affects only matching paths when told, and stays on when always', async () => {
    standin.setSwitches({ rateLimit: Infinity, only: '/telemetry/event/' });
    expect((await get('/courses/tiny')).status).toBe(200);
    expect((await get('/telemetry/event/tiny?after=0')).status).toBe(429);
    expect((await get('/telemetry/event/tiny?after=0')).status).toBe(429);
  });

  it('takes its switches over HTTP and lists the request log', async () => {
    const set = await get('/__standin/switches', { method: 'POST', body: JSON.stringify({ rateLimit: 1 }) });
    expect((await set.json()).rateLimit).toBe(1);
    expect((await get('/courses/tiny', { headers: { Accept: 'application/json' } })).status).toBe(429);
    const log = await (await get('/__standin/log')).json();
    expect(log).toEqual([
      expect.objectContaining({ path: '/courses/tiny', outcome: 'rate-limited', status: 429, accept: 'application/json' }),
    ]);
  });
});

describe('race library feeds', () => {
  it('list every served event with its divisions, and obey the switches', async () => {
    const races = await (await get('/races.php')).json();
    expect(races.schemaVersion).toBe(1);
    expect(races.races.map((r) => [r.eventId, r.eventName, r.divisions.map((d) => d.division)])).toEqual([
      ['tiny', 'Tiny Cup', ['J/70 Open', 'ILCA 7']],
      ['a b/c', 'Tiny Cup', ['J/70 Open', 'ILCA 7']],
    ]);
    const news = await (await get('/news.php')).json();
    expect(news.items).toHaveLength(2);
    standin.setSwitches({ problem: 1, problemStatus: 500, only: '/races.php' });
    expect((await get('/news.php')).status).toBe(200);
    expect((await get('/races.php')).status).toBe(500);
  });
});

describe('generated events', () => {
  let dir;
  beforeAll(() => {
    dir = generateEvent({ seed: 4, eventId: 'gen', args: ['--boats', '5', '--duration', '30'] });
    standin.addEvent('gen', { dir });
  }, 60000);

  it('pages through a generated race in time order, every row once', async () => {
    const lines = readFileSync(join(dir, 'rows.ndjson'), 'utf8').trim().split('\n');
    const summary = await (await get('/telemetry/racing-summary/gen')).json();
    const race = summary.divisions[0].races[0];
    // Page as a client does, restarting at the last row's time and dropping the repeats.
    const seen = new Set();
    let after = race.begin - 1;
    let last = -Infinity;
    for (;;) {
      const page = await (await get(`/telemetry/event/gen?after=${after}&before=${race.end}&limit=20000`)).json();
      for (const row of page.Rows) {
        expect(row[0]).toBeGreaterThanOrEqual(last);
        last = row[0];
        seen.add(JSON.stringify(row));
      }
      if (page.Rows.length < 20000) break;
      after = page.Rows.at(-1)[0] - 1;
    }
    expect(seen.size).toBe(new Set(lines).size);
  });
});

describe('the event cache', () => {
  it('gives processes that ask for the same new event at once a whole event each', async () => {
    const cache = mkdtempSync(join(tmpdir(), 'standin-cache-'));
    try {
      const script = `import { generateEvent } from ${JSON.stringify(new URL('./standin.mjs', import.meta.url).href)};
        import { readdirSync, readFileSync } from 'node:fs';
        import { join } from 'node:path';
        const dir = generateEvent({ seed: 9, eventId: 'same', args: ['--boats', '3', '--duration', '30'], cacheDir: process.argv[1] });
        const rows = () => readFileSync(join(dir, 'rows.ndjson'), 'utf8');
        const first = rows();
        await new Promise((r) => setTimeout(r, 500));
        process.stdout.write(JSON.stringify({ files: readdirSync(dir).sort().join(','), rows: first.length, stable: first === rows() }));`;
      const run = () => promisify(execFile)(process.execPath, ['--input-type=module', '-e', script, cache], { encoding: 'utf8' });
      const seen = await Promise.all([run(), run(), run()]);
      const got = seen.map(({ stdout }) => JSON.parse(stdout));
      for (const g of got) expect(g).toEqual({ files: 'courses.json,fields.json,rows.ndjson,summary.json,truth.json', rows: got[0].rows, stable: true });
      expect(got[0].rows).toBeGreaterThan(0);
      expect(readdirSync(cache)).toHaveLength(1);
    } finally {
      rmSync(cache, { recursive: true, force: true });
    }
  }, 60000);

  it('keeps the events used last within its bound, and serves an event it let go by making it again', async () => {
    const cache = mkdtempSync(join(tmpdir(), 'standin-cache-'));
    const bytesOf = (dir) => readdirSync(dir).reduce((n, f) => n + statSync(join(dir, f)).size, 0);
    const cached = () => readdirSync(cache).map((k) => join(cache, k)).sort();
    const usedAgo = (dir, hours) => {
      const t = new Date(Date.now() - hours * 3600 * 1000);
      utimesSync(dir, t, t);
    };
    let served;
    try {
      const spec = (seed, cacheBytes) => ({ seed, eventId: 'c', args: ['--boats', '5', '--duration', '30'], cacheDir: cache, cacheBytes });
      // Served before any other event is made, its rows not yet asked for.
      const first = generateEvent(spec(1, Infinity));
      const bound = 2.5 * bytesOf(first);
      served = await startTelemetryStandin({ events: { old: { generate: spec(1, bound) } } });
      usedAgo(first, 3);
      const second = generateEvent(spec(2, bound));
      expect(cached()).toEqual([first, second].sort());
      const third = generateEvent(spec(3, bound));
      // Three events are over the bound: the one used longest ago goes, the two just handed out stay.
      expect(cached()).toEqual([second, third].sort());
      // Used last, not made last: the second event is asked for again, so the third goes.
      usedAgo(second, 2);
      usedAgo(third, 1);
      expect(generateEvent(spec(2, bound))).toBe(second);
      const fourth = generateEvent(spec(4, bound));
      expect(cached()).toEqual([second, fourth].sort());
      expect(cached().reduce((n, d) => n + bytesOf(d), 0)).toBeLessThanOrEqual(bound);

      // The served event's folder is gone; its pages still come, every row of it.
      expect(existsSync(first)).toBe(false);
      const summary = await (await fetch(`${served.url}/telemetry/racing-summary/old`)).json();
      const race = summary.divisions[0].races[0];
      const page = await (await fetch(`${served.url}/telemetry/event/old?after=${race.begin - 1}&before=${race.end}`)).json();
      const lines = readFileSync(join(first, 'rows.ndjson'), 'utf8').trim().split('\n');
      const inRace = lines.filter((l) => {
        const ts = JSON.parse(l)[0];
        return ts > race.begin - 1 && ts <= race.end;
      });
      expect(page.Rows.length).toBeGreaterThan(0);
      expect(page.Rows.map((r) => JSON.stringify(r))).toEqual(inRace.map((l) => JSON.stringify(JSON.parse(l))));
    } finally {
      await served?.close();
      rmSync(cache, { recursive: true, force: true });
    }
  }, 60000);
});
