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
    const answer = (await call(client)) as { url: string };
    expect(answer.url).toBe(want);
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

  it('passes a network failure through and moves the queue on', async () => {
    const dead = createServer();
    await new Promise<void>((r) => dead.listen(0, '127.0.0.1', r));
    const port = (dead.address() as AddressInfo).port;
    await new Promise<void>((r) => dead.close(() => r()));
    const failed = client.fetchJson(`http://127.0.0.1:${port}/x`);
    const next = client.fetchJson(`${base}/after`);
    await expect(failed).rejects.toThrow('fetch failed');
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
