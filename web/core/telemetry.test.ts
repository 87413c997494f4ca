import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DivisionRecord } from './telemetry-records';
import {
  normaliseDivision,
  pickDivision,
  TelemetryClient,
  withQuery,
  type TelemetryTimers,
} from './telemetry';

// A small stand-in of the service: each request is logged and answered by the next scripted handler for its path
// (or a default 200 {"ok": true}).
type Handler = (req: IncomingMessage, res: ServerResponse) => void;
const json = (status: number, body: unknown, statusText?: string): Handler => (_req, res) => {
  res.writeHead(status, statusText, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
};
const text = (status: number, body: string): Handler => (_req, res) => {
  res.writeHead(status, { 'content-type': 'text/plain' });
  res.end(body);
};

let server: Server;
let base: string;
let log: { url: string; accept: string | undefined; custom: string | undefined }[] = [];
let script: Map<string, Handler[]> = new Map();
const hanging: ServerResponse[] = [];

function answer(path: string, ...handlers: Handler[]) {
  script.set(path, [...(script.get(path) ?? []), ...handlers]);
}

beforeAll(async () => {
  server = createServer((req, res) => {
    log.push({ url: req.url!, accept: req.headers.accept, custom: req.headers['x-custom'] as string | undefined });
    const path = req.url!.split('?')[0];
    const next = script.get(path)?.shift();
    (next ?? json(200, { ok: true, url: req.url }))(req, res);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(async () => {
  for (const res of hanging) res.destroy();
  server.closeAllConnections();
  await new Promise<void>((r) => server.close(() => r()));
});

/** Timers that only move when the test says so; the delays asked for are recorded. */
class ManualTimers implements TelemetryTimers {
  private pending: { fn: () => void; at: number; id: number }[] = [];
  private now = 0;
  private nextId = 1;
  readonly delays: number[] = [];
  setTimeout(fn: () => void, ms: number): unknown {
    this.delays.push(ms);
    const id = this.nextId++;
    this.pending.push({ fn, at: this.now + ms, id });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.pending = this.pending.filter((p) => p.id !== handle);
  }
  advance(ms: number): void {
    this.now += ms;
    const due = this.pending.filter((p) => p.at <= this.now).sort((a, b) => a.at - b.at);
    this.pending = this.pending.filter((p) => p.at > this.now);
    for (const p of due) p.fn();
  }
  /** The waits between retries (the request timeouts are all 60000). */
  get waits(): number[] {
    return this.delays.filter((d) => d !== 60000);
  }
}

/** Real time passes until the condition holds (network answers are real). */
async function until(cond: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 400; i++) {
    if (cond()) return;
    await new Promise((r) => setImmediate(r));
    if (i > 50) await new Promise((r) => globalThis.setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

let timers: ManualTimers;
let client: TelemetryClient;
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  log = [];
  script = new Map();
  timers = new ManualTimers();
  client = new TelemetryClient({ baseUrl: base, timers });
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('withQuery', () => {
  it.each([
    ['drops null, missing and empty values, keeps 0 and false', [['a', null], ['b', undefined], ['c', ''], ['d', 0], ['e', false]], '/x?d=0&e=false'],
    ['leaves the address unchanged when nothing is left', [['a', null]], '/x'],
    ['percent-encodes keys and values', [['k y', 'a&b=c/d'], ['n', 1.5]], '/x?k%20y=a%26b%3Dc%2Fd&n=1.5'],
    ['writes times as decimal text', [['after', 1760000000000]], '/x?after=1760000000000'],
  ] as const)('%s', (_name, pairs, want) => {
    expect(withQuery('/x', pairs)).toBe(want);
  });
});

describe('TelemetryClient requests', () => {
  it.each([
    ['all four keys in order, limit capped', (c: TelemetryClient) => c.getTelemetry('E1', 1000, 2000, 'Open A', 250000),
      '/telemetry/event/E1?after=1000&before=2000&division=Open%20A&limit=100000'],
    ['no before when it is 0, no division when empty', (c: TelemetryClient) => c.getTelemetry('E1', 1000, 0, ''),
      '/telemetry/event/E1?after=1000&limit=100000'],
    ['no before when it is null', (c: TelemetryClient) => c.getTelemetry('E1', 5, null, null, 500),
      '/telemetry/event/E1?after=5&limit=500'],
    ['the summary of an id with a slash and a blank, one path segment', (c: TelemetryClient) => c.getRacingSummary('a/b c'),
      '/telemetry/racing-summary/a%2Fb%20c'],
    ['courses without a division have no query string', (c: TelemetryClient) => c.getCourses('E1'), '/courses/E1'],
    ['courses of a division', (c: TelemetryClient) => c.getCourses('E1', 'Open A'), '/courses/E1?division=Open%20A'],
  ])('%s', async (_name, call, want) => {
    // An answer each of the three can take: no divisions, no courses, no rows.
    answer(want.split('?')[0], json(200, { Rows: [] }));
    await call(client);
    expect(log.map((r) => r.url)).toEqual([want]);
    expect(log[0].accept).toBe('application/json');
  });

  it('lets the caller\'s headers win over Accept', async () => {
    await client.fetchJson(`${base}/x`, { headers: { accept: 'text/plain', 'X-Custom': '1' } });
    expect(log[0]).toMatchObject({ accept: 'text/plain', custom: '1' });
  });
});

describe('TelemetryClient#fetchJson failures', () => {
  it.each([
    ['a problem-details body with title and detail', json(400, { title: 'Bad event', detail: 'no such id' }), 'Bad event (400): no such id'],
    ['a title only', json(403, { title: 'Forbidden here' }), 'Forbidden here (403)'],
    ['a detail only', json(404, { detail: 'gone' }, 'Not Found'), 'HTTP 404: Not Found: gone'],
    ['a body that is not JSON', text(500, '<html>oops</html>'), 'HTTP 500: Internal Server Error'],
    ['a JSON null body', json(502, null, 'Bad Gateway'), 'HTTP 502: Bad Gateway'],
  ])('builds the message from %s', async (_name, handler, message) => {
    answer('/x', handler);
    await expect(client.fetchJson(`${base}/x`)).rejects.toThrow(new Error(message));
  });

  it('rejects a success that is not JSON with the parse error', async () => {
    answer('/x', text(200, 'not json'));
    await expect(client.fetchJson(`${base}/x`)).rejects.toBeInstanceOf(SyntaxError);
  });

  it('says a network failure in words and moves the queue on', async () => {
    const dead = createServer();
    await new Promise<void>((r) => dead.listen(0, '127.0.0.1', r));
    const port = (dead.address() as AddressInfo).port;
    await new Promise<void>((r) => dead.close(() => r()));
    const failed = client.fetchJson(`http://127.0.0.1:${port}/x`);
    const next = client.fetchJson(`${base}/after`);
    await expect(failed).rejects.toThrow(`The telemetry service could not be reached (fetch failed): http://127.0.0.1:${port}/x`);
    await expect(next).resolves.toMatchObject({ ok: true });
  });

  it('aborts a request whose answer has not begun after 60 s and serves the next one', async () => {
    answer('/hang', (_req, res) => hanging.push(res));
    const hung = client.fetchJson(`${base}/hang`);
    const next = client.fetchJson(`${base}/after`);
    await until(() => log.length === 1, 'the hanging request');
    timers.advance(59999);
    expect(log).toHaveLength(1);
    timers.advance(1);
    await expect(hung).rejects.toThrow(`Telemetry request timed out after 60 s: ${base}/hang`);
    await expect(next).resolves.toMatchObject({ ok: true });
  });
});

describe('TelemetryClient queue and rate limiting', () => {
  const tooMany = json(429, { title: 'Too Many Requests' }, 'Too Many Requests');

  it('sends calls made in the same instant one after the other; the second waits out the first one\'s 429', async () => {
    answer('/a', tooMany);
    const a = client.fetchJson(`${base}/a`);
    const b = client.fetchJson(`${base}/b`);
    await until(() => timers.waits.length === 1, 'the first retry wait');
    expect(log.map((r) => r.url)).toEqual(['/a']);
    expect(warn).toHaveBeenCalledWith('Rate limited (429). Retrying in 2s... (attempt 1/3)');
    timers.advance(2000);
    await expect(a).resolves.toMatchObject({ url: '/a' });
    await expect(b).resolves.toMatchObject({ url: '/b' });
    expect(log.map((r) => r.url)).toEqual(['/a', '/a', '/b']);
  });

  it('gives up after three retries with waits of 2, 4 and 6 s and reports the fourth 429', async () => {
    answer('/a', tooMany, tooMany, tooMany, tooMany);
    const a = client.fetchJson(`${base}/a`);
    for (const [i, wait] of [2000, 4000, 6000].entries()) {
      await until(() => timers.waits.length === i + 1, `wait ${i + 1}`);
      timers.advance(wait);
    }
    await expect(a).rejects.toThrow(new Error('Too Many Requests (429)'));
    expect(timers.waits).toEqual([2000, 4000, 6000]);
    expect(log).toHaveLength(4);
    expect(warn.mock.calls.map((c: unknown[]) => c[0])).toEqual([
      'Rate limited (429). Retrying in 2s... (attempt 1/3)',
      'Rate limited (429). Retrying in 4s... (attempt 2/3)',
      'Rate limited (429). Retrying in 6s... (attempt 3/3)',
    ]);
  });

  it('releases the slot once the headers are in, before the body has arrived', async () => {
    let finish!: () => void;
    answer('/slow-body', (_req, res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.write('{"part":');
      res.flushHeaders();
      finish = () => res.end('1}');
    });
    const slow = client.fetchJson(`${base}/slow-body`);
    const next = client.fetchJson(`${base}/b`);
    await until(() => log.length === 2, 'the second request while the first body is open');
    finish();
    await expect(slow).resolves.toEqual({ part: 1 });
    await expect(next).resolves.toMatchObject({ url: '/b' });
  });
});

describe('normaliseDivision and pickDivision', () => {
  const div = (name: string): DivisionRecord => ({ division: name, races: [] });
  const three = [div('Open_A'), div('Women'), div('J 70')];

  it.each([
    ['Open A', 'open_a'],
    ['  OPEN--a ', 'open_a'],
    ['open _- a', 'open_a'],
    [null, ''],
    [undefined, ''],
  ])('normalises %j as %j', (name, want) => {
    expect(normaliseDivision(name)).toBe(want);
  });

  it.each([
    ['the only division when none is asked for', [div('Open')], undefined, 'Open'],
    ['the only division for a blank name', [div('Open')], '  ', 'Open'],
    ['two words with a blank match an underscore', three, 'open a', 'Open_A'],
    ['and a hyphen, in any case', [div('J-70'), div('OPEN-A')], 'Open A', 'OPEN-A'],
  ])('picks %s', (_name, list, wanted, want) => {
    expect(pickDivision(list, wanted).division).toBe(want);
  });

  it.each([
    ['no list', undefined, 'Open', 'API returned no divisions for this event.'],
    ['an empty list', [], undefined, 'API returned no divisions for this event.'],
    ['several and none asked for', three, '', 'No division specified and the event has 3: Open_A, Women, J 70'],
    ['an unknown name', three, 'Men', 'Division "Men" not found in this event. Available divisions: Open_A, Women, J 70'],
  ])('throws for %s', (_name, list, wanted, message) => {
    expect(() => pickDivision(list, wanted)).toThrow(new Error(message));
  });
});

describe('TelemetryClient answers checked where they enter', () => {
  const GUN = Date.UTC(2026, 5, 1, 12);
  const race = (more: Record<string, unknown> = {}) => ({ race_number: 1, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + 3600000, ...more });
  const summaryWith = (races: unknown, division: unknown = 'J/70 Open') => ({ name: 'Cup', divisions: [{ division, races }] });
  const summary = (body: unknown) => {
    answer('/telemetry/racing-summary/ev1', json(200, body));
    return client.getRacingSummary('ev1');
  };

  it('passes a sound summary through as it came', async () => {
    const body = { ...summaryWith([race(), race({ begin: null, end: null, id: 'r2' })]), extra: { kept: 1 } };
    await expect(summary(body)).resolves.toEqual(body);
  });

  it.each([
    ['a list', [], 'the answer is a list, not a record'],
    ['divisions as a text', { divisions: 'J/70 Open' }, '`divisions` is a text ("J/70 Open"), not a list'],
    ['a division as a number', { divisions: [7] }, 'division 1 of `divisions` is the number 7, not a record'],
    ['a division without its name', { divisions: [{ races: [] }] }, '`division` of division 1 is a undefined, not a text'],
    ['races as a record', summaryWith({ 1: race() }), '`races` of division "J/70 Open" is a record, not a list'],
    ['a start as a text', summaryWith([race({ start: String(GUN) })]), `\`start\` of race 1 of division "J/70 Open" is a text ("${GUN}"), not a finite number`],
    ['an end of 1e308', summaryWith([race({ end: 1e308 })]), '`end` of race 1 of division "J/70 Open" is 1e+308: not a time between the years 2000 and 2100'],
    ['times in seconds', summaryWith([race({ begin: GUN / 1000 - 300, start: GUN / 1000, end: GUN / 1000 + 3600 })]), `\`begin\` of race 1 of division "J/70 Open" is ${GUN / 1000 - 300}: seconds, where milliseconds`],
    ['an end before the begin', summaryWith([race(), race({ end: GUN - 600000 })]), '`end` of race 2 of division "J/70 Open" is not after its `start`'],
    ['a start before the begin', summaryWith([race({ begin: GUN + 1000 })]), '`start` of race 1 of division "J/70 Open" is before its `begin`'],
    ['no begin and no start', summaryWith([race({ begin: null, start: null })]), 'race 1 of division "J/70 Open" has neither `begin` nor `start`'],
    ['a race number as a text', summaryWith([race({ race_number: 'one' })]), '`race_number` of race 1 of division "J/70 Open" is a text ("one")'],
    ['an event name as a record', { name: { first: 'x' }, divisions: [] }, '`name` is a record, not a text'],
  ])('refuses a summary with %s, naming the field', async (_what, body, words) => {
    const got = summary(body);
    await expect(got).rejects.toThrow('The racing summary answer cannot be used: ');
    await expect(got).rejects.toThrow(words);
  });

  it.each([
    ['an empty body', '', 'The racing summary answer is empty.'],
    ['a cut-short body', '{"name":"Cup","divi', 'The racing summary answer is not JSON ('],
    ['a page of markup', '<html><body>Bad Gateway</body></html>', 'The racing summary answer is not JSON ('],
  ])('refuses a summary of %s in words', async (_what, body, words) => {
    answer('/telemetry/racing-summary/ev1', text(200, body));
    await expect(client.getRacingSummary('ev1')).rejects.toThrow(words);
    answer('/courses/ev1', text(200, body));
    await expect(client.getCourses('ev1')).rejects.toThrow(words.replace('racing summary', 'course'));
    answer('/telemetry/event/ev1', text(200, body));
    await expect(client.getTelemetry('ev1', 0)).rejects.toThrow(words.replace('racing summary', 'telemetry page'));
  });

  const courses = (body: unknown) => {
    answer('/courses/ev1', json(200, body));
    return client.getCourses('ev1');
  };

  it('leaves course mark positions off the earth out of their marks and says so', async () => {
    const marks = [
      { sn: 5, achievement_type: 'start_line', mark_index: 0, lat: 55.7, lon: 12.6 },
      { sn: 6, achievement_type: 'start_line', mark_index: 1, lat: 95, lon: 200 },
      { sn: 7, achievement_type: 'gate_zone', mark_index: 0, lat: '55.7', lon: '12.6' },
      { sn: '8', achievement_type: 'finish_line', mark_index: 0 },
    ];
    const got = await courses({ courses: [{ division: 'Open', marks }] });
    expect(got.courses[0].marks).toEqual([
      marks[0],
      { sn: 6, achievement_type: 'start_line', mark_index: 1 },
      { sn: 7, achievement_type: 'gate_zone', mark_index: 0 },
      marks[3],
    ]);
    const note = 'Course answer: 2 positions outside ±90° latitude or ±180° longitude dropped from its marks.';
    expect(got.notes).toEqual([note]);
    expect(warn).toHaveBeenCalledWith(note);
    await expect(courses({ courses: [{ division: 'Open', marks: [marks[0]] }] })).resolves.toEqual({ courses: [{ division: 'Open', marks: [marks[0]] }] });
  });

  it.each([
    ['marks as a record', { courses: [{ division: 'Open', marks: { 0: {} } }] }, '`marks` of course 1 is a record, not a list'],
    ['courses as a text', { courses: 'none' }, '`courses` is a text ("none"), not a list'],
    ['a mark as a text', { courses: [{ division: 'Open', marks: ['pin'] }] }, 'mark 1 of course 1 is a text ("pin"), not a record'],
    ['a mark index as a text', { courses: [{ division: 'Open', marks: [{ sn: 1, mark_index: '0' }] }] }, '`mark_index` of mark 1 of course 1 is a text ("0")'],
  ])('refuses a course answer with %s, naming the field', async (_what, body, words) => {
    const got = courses(body);
    await expect(got).rejects.toThrow('The course answer cannot be used: ');
    await expect(got).rejects.toThrow(words);
  });

  const FIELDS = ['ts', 'sn', 'latitude', 'longitude'];
  const page = (body: unknown) => {
    answer('/telemetry/event/ev1', json(200, body));
    return client.getTelemetry('ev1', 0);
  };

  it('passes sound pages through, an empty one without its columns too', async () => {
    await expect(page({ Fields: FIELDS, Rows: [[GUN, 1, 55.7, 12.6]] })).resolves.toEqual({ Fields: FIELDS, Rows: [[GUN, 1, 55.7, 12.6]] });
    await expect(page({ Rows: [] })).resolves.toEqual({ Rows: [] });
  });

  it.each([
    ['no Fields', { Rows: [[GUN, 1, 55.7, 12.6]] }, '`Fields` (the column names) is missing'],
    ['Fields as a record', { Fields: { ts: 0 }, Rows: [[GUN, 1, 55.7, 12.6]] }, '`Fields` is a record, not a list'],
    ['a column name as a number', { Fields: [...FIELDS, 3], Rows: [[GUN, 1, 55.7, 12.6]] }, 'column 5 of `Fields` is the number 3, not a text'],
    ['no position columns', { Fields: ['ts', 'sn'], Rows: [[GUN, 1]] }, '`Fields` has no "latitude", "longitude" column'],
    ['no Rows', { Fields: FIELDS }, '`Rows` is missing'],
    ['Rows as a record', { Fields: FIELDS, Rows: { 0: [] } }, '`Rows` is a record, not a list'],
    ['a row as a number', { Fields: FIELDS, Rows: [[GUN, 1, 55.7, 12.6], 5] }, 'row 2 of `Rows` is the number 5, not a list'],
  ])('refuses a page with %s, naming the field', async (_what, body, words) => {
    const got = page(body);
    await expect(got).rejects.toThrow('The telemetry page answer cannot be used: ');
    await expect(got).rejects.toThrow(words);
  });

  it('times out a body that stalls after the headers and serves the next request', async () => {
    answer('/stall', (_req, res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.write('{"Rows": [');
      res.flushHeaders();
      hanging.push(res);
    });
    const stalled = client.fetchJson(`${base}/stall`);
    const next = client.fetchJson(`${base}/after`);
    // The slot is free once the headers are in: the next request is served while the body stalls.
    await expect(next).resolves.toMatchObject({ ok: true });
    timers.advance(59999);
    await new Promise((r) => setImmediate(r));
    let settled = false;
    void stalled.catch(() => {}).finally(() => (settled = true));
    await new Promise((r) => globalThis.setTimeout(r, 20));
    expect(settled).toBe(false);
    timers.advance(1);
    await expect(stalled).rejects.toThrow(`Telemetry request timed out after 60 s: ${base}/stall`);
  });
});
