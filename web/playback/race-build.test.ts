import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startTelemetryStandin, type Standin } from '../../tools/telemetry-standin/standin.mjs';
import { StateStore } from '../core/state-store';
import { readCheckedTelemetryPage, TelemetryClient } from '../core/telemetry';
import { pageReaders, replyOfPage, type PageReadReply, type PageWorkerLike } from '../core/telemetry-page-readers';
import type { TelemetryPage } from '../core/telemetry-records';
import { loadEngineNode } from '../engine/load-node';
import { rowsToColumns } from '../engine/playback';
import type { BuiltTrack } from '../engine/playback';
import { buildEngine } from '../engine/playback';
import { offThreadBuild, serveOffThreadBuilds, type BuildWorkerLike, type OffThreadPost, type OffThreadReply } from './off-thread-build';
import { boatTrackOf, fetchRaceRows, loadRace } from './race-build';
import type { PlaybackCourseStore, PlaybackTelemetry } from './stream-service';
import { harness } from './test-harness';
import type { BoatTrack, RaceAnalyticsSnapshot, TelemetryRow } from '../core/race-records';

const FIELDS = ['ts', 'sn', 'sail_number', 'race_stage', 'role', 'latitude', 'longitude', 'heading', 'sog', 'status'];
const GUN = 1717236000000;

// Serves rows strictly after `after`, at most `limit` a page, in time order, as the service does.
function telemetryOf(rows: TelemetryRow[]) {
  const calls: number[] = [];
  return {
    calls,
    async getTelemetry(_e: string, after: number, before?: number | null, _d?: string | null, limit = 100000) {
      calls.push(after);
      const page = rows.filter((r) => (r[0] as number) > after && (before == null || (r[0] as number) <= before));
      return { Fields: FIELDS, Rows: page.slice(0, limit) } as TelemetryPage;
    },
  };
}

function courseStoreStub() {
  const roles: Record<string, { role?: string; sail?: string }> = {};
  return {
    _adoptedLegacy: null as number | null,
    courses: {} as Record<number, unknown>,
    setCourse: vi.fn(),
    setEventId() {},
    setRaceIndex() {},
    load() {},
    getCourse: () => null,
    loadRoles: () => roles,
    saveRoles() {},
    setRole(sn: string, role: string, sail?: string) {
      roles[sn] = { role, sail };
    },
    clearRoleFromAllRaces() {},
  };
}

/** The playback service over a telemetry of `rows` and a course store stub; its seeks are listed. */
function serviceStub(rows: TelemetryRow[], store = new StateStore(), eventId = 'ev1') {
  const telemetry = telemetryOf(rows);
  const cm = courseStoreStub();
  const { service } = harness({
    store,
    telemetry: telemetry as unknown as PlaybackTelemetry,
    getCourseManager: () => cm as unknown as PlaybackCourseStore,
    sleep: async () => {},
  });
  service.currentEventId = eventId;
  const seeks: number[] = [];
  const seek = service.seek.bind(service);
  service.seek = (ts: number) => {
    seeks.push(ts);
    seek(ts);
  };
  return { service: Object.assign(service, { seeks }), telemetry, cm, store };
}

describe('fetchRaceRows', () => {
  // Against the stand-in, which answers as the service does: rows strictly after `after`, at most a page.
  let standin: Standin;
  beforeAll(async () => {
    // The client's pages are then read by the engine, as in the page.
    await loadEngineNode();
    standin = await startTelemetryStandin();
  });
  afterAll(async () => {
    await standin?.close();
  });

  const fetchFromStandin = async (id: string, rows: TelemetryRow[]) => {
    standin.addEvent(id, { summary: {}, fields: FIELDS, rows });
    const { service } = serviceStub([]);
    service.deps.telemetry = new TelemetryClient({ baseUrl: standin.url });
    service.currentEventId = id;
    standin.log.length = 0;
    const got = await fetchRaceRows(service, 0, GUN - 1, null, () => true, PAGE);
    return { got, pages: standin.log.filter((e) => e.path.startsWith('/telemetry/event/')).length };
  };
  const key = (r: TelemetryRow) => JSON.stringify(r);
  // Small pages keep the event small; the service's pages are 100,000 rows.
  const PAGE = 1000;

  it('loses no rows of a timestamp cut by a page boundary, and repeats none', async () => {
    // 30 boats a second: a page of 1,000 rows ends a third of the way through a second.
    const rows: TelemetryRow[] = [];
    for (let s = 0; rows.length < 2 * PAGE + 500; s++)
      for (let d = 0; d < 30; d++) rows.push([GUN + s * 1000, 100 + d, 'S', '', '', 55.9, 12.6, 0, 5, 0]);
    const { got, pages } = await fetchFromStandin('aligned', rows);
    expect(pages).toBe(3);
    expect(got.rows.length).toBe(rows.length);
    expect(new Set(got.rows.rows().map(key)).size).toBe(rows.length);
  });

  it('keeps rows that repeat each other exactly across the boundary', async () => {
    // Two identical rows of one tracker at the boundary time, one on each side of it.
    const rows: TelemetryRow[] = [];
    for (let i = 0; i < PAGE - 1; i++) rows.push([GUN + i, 100, 'S', '', '', 55.9, 12.6, 0, 5, 0]);
    const last = GUN + PAGE;
    rows.push([last, 100, 'S', '', '', 55.9, 12.6, 0, 5, 0], [last, 100, 'S', '', '', 55.9, 12.6, 0, 5, 0]);
    rows.push([last, 101, 'S', '', '', 55.9, 12.6, 0, 5, 0], [last + 1, 100, 'S', '', '', 55.9, 12.6, 0, 5, 0]);
    const { got, pages } = await fetchFromStandin('repeats', rows);
    expect(pages).toBe(2);
    expect(got.rows.rows().map(key)).toEqual(rows.map(key));
  });
});

describe('fetchRaceRows paging order', () => {
  // Pages of two rows; each page's request, each pause and each page stored, in the order they happen. The service
  // hands pages read (`getTelemetry`) or as bytes (`getTelemetryBytes`, as the page's client does).
  const rowsAt = (times: number[]): TelemetryRow[] => times.map((s) => [GUN + s * 1000, 100, 'S', '', '', 55.9, 12.6, 0, 5, 0]);
  const rows = rowsAt([1, 2, 3, 4, 5]);
  const paged = (failAt: number | null, asBytes = false, served = rows, ignoresAfter = false) => {
    const log: string[] = [];
    const store = new StateStore();
    store.subscribe('loadingMessage', (value) => log.push(`stored ${/([\d,]+) rows/.exec(String(value))?.[1]}`));
    const { service } = serviceStub([], store);
    service.deps.sleep = async () => {
      log.push('pause');
    };
    const page = (after: number) => {
      log.push(`ask ${after - GUN}`);
      if (log.filter((e) => e.startsWith('ask')).length === failAt) throw new Error('HTTP 502: Bad Gateway');
      const kept = ignoresAfter ? served : served.filter((r) => (r[0] as number) > after);
      return { Fields: FIELDS, Rows: kept.slice(0, 2) } as TelemetryPage;
    };
    service.deps.telemetry = asBytes
      ? {
          ...service.deps.telemetry,
          getTelemetry: async () => {
            throw new Error('asked for a read page');
          },
          getTelemetryBytes: async (_e: string, after: number) => new TextEncoder().encode(JSON.stringify(page(after))),
        }
      : { ...service.deps.telemetry, getTelemetry: async (_e: string, after: number) => page(after), getTelemetryBytes: undefined };
    return { service, log };
  };

  it('asks for each next page after the pause, resuming a millisecond before the last row', async () => {
    const { service, log } = paged(null);
    const got = await fetchRaceRows(service, 0, GUN, null, () => true, 2);
    expect(got.rows.length).toBe(5);
    // Each page after the first brings the boundary row again, dropped as already kept.
    expect(log).toEqual(['ask 0', 'pause', 'ask 1999', 'stored 2', 'pause', 'ask 2999', 'stored 3', 'pause', 'ask 3999', 'stored 4',
      'pause', 'ask 4999', 'stored 5', 'pause', 'stored 5']);
    expect(got.rows.rows().map((r) => r[0])).toEqual(rows.map((r) => r[0]));
  });

  it("asks for the next page from a page's bytes before storing its rows, the same pages with the same pauses", async () => {
    const { service, log } = paged(null, true);
    const got = await fetchRaceRows(service, 0, GUN, null, () => true, 2);
    expect(log).toEqual(['ask 0', 'pause', 'ask 1999', 'stored 2', 'pause', 'ask 2999', 'stored 3', 'pause', 'ask 3999', 'stored 4',
      'pause', 'ask 4999', 'stored 5', 'pause', 'stored 5']);
    expect(got.rows.rows().map((r) => r[0])).toEqual(rows.map((r) => r[0]));
  });

  // Boundary times repeated across pages, and a full page of the boundary time alone, where paging cannot move on.
  const fleets: [string, number[]][] = [
    ['one row a time', [1, 2, 3, 4, 5]],
    ['a time cut by each boundary', [1, 2, 2, 3, 3, 4, 5, 5]],
    ['a full page of the boundary time', [1, 2, 2, 2, 3]],
    ['a page of one time throughout', [1, 1, 1, 1, 2]],
  ];
  it.each(fleets)('asks for the same pages and keeps the same rows from bytes as from read pages (%s)', async (_n, times) => {
    const read = paged(null, false, rowsAt(times));
    const fromBytes = paged(null, true, rowsAt(times));
    const a = await fetchRaceRows(read.service, 0, GUN, null, () => true, 2);
    const b = await fetchRaceRows(fromBytes.service, 0, GUN, null, () => true, 2);
    expect(fromBytes.log).toEqual(read.log);
    expect(b.rows.rows()).toEqual(a.rows.rows());
  });

  it("asks for the next page before reading a page's bytes; a page that then fails its read fails the paging", async () => {
    const { service, log } = paged(null, true);
    const full = service.deps.telemetry.getTelemetryBytes!;
    // The first page is laid out as a page, but one of its numbers is not a number.
    service.deps.telemetry.getTelemetryBytes = async (...args) => {
      const bytes = await full(...args);
      return log.length > 1 ? bytes : new TextEncoder().encode(new TextDecoder().decode(bytes).replace('55.9', '55.9.1'));
    };
    await expect(fetchRaceRows(service, 0, GUN, null, () => true, 2)).rejects.toThrow(/^The telemetry page answer is not JSON/);
    expect(log).toEqual(['ask 0', 'pause', 'ask 1999']);
  });

  it.each([['read', false], ['as bytes', true]] as const)(
    'ends with a warning when the service ignores `after` and sends its first page again (pages %s)',
    async (_f, asBytes) => {
      const { service, log } = paged(null, asBytes, rows, true);
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const got = await fetchRaceRows(service, 0, GUN, null, () => true, 2);
      expect(got.rows.rows().map((r) => r[0])).toEqual(rows.slice(0, 2).map((r) => r[0]));
      expect(log.filter((e) => e.startsWith('ask'))).toEqual(['ask 0', 'ask 1999']);
      expect(warn).toHaveBeenCalledTimes(1);
      expect(String(warn.mock.calls[0][0])).toMatch(/^Race 1: the telemetry service answered the page after .* with 2 rows all received before; the download stops at 2 rows\.$/);
      warn.mockRestore();
    },
  );

  it.each([['read', false], ['as bytes', true]] as const)('keeps nothing of a paging that fails part-way (pages %s)', async (_f, asBytes) => {
    const { service } = paged(2, asBytes);
    await expect(fetchRaceRows(service, 0, GUN, null, () => true, 2)).rejects.toThrow('HTTP 502');
  });
});

// Readers as the page's workers are, but on this thread: each page is read after a timer by the same checked read,
// and its reply crosses by structured clone with its arrays handed over, as a worker's does.
const threadWorker = (log: string[], fails: (id: number) => boolean = () => false): PageWorkerLike => {
  const w: PageWorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage({ id, bytes }) {
      const copy = structuredClone(bytes);
      setTimeout(() => {
        if (fails(id)) {
          w.onerror?.({ preventDefault() {} } as unknown as ErrorEvent);
          return;
        }
        let out: ReturnType<typeof replyOfPage>;
        try {
          out = replyOfPage(id, readCheckedTelemetryPage(copy));
        } catch {
          w.onmessage?.({ data: { id, failed: true } } as MessageEvent<PageReadReply>);
          return;
        }
        log.push('read');
        w.onmessage?.({ data: structuredClone(out.reply, { transfer: out.transfer }) } as MessageEvent<PageReadReply>);
      }, 2);
    },
    terminate: () => log.push('terminate'),
  };
  return w;
};

describe('fetchRaceRows with page readers', () => {
  const rowsAt = (times: number[]): TelemetryRow[] => times.map((s) => [GUN + s * 1000, 100, 'S', '', '', 55.9, 12.6, 0, 5, 0]);
  const paged = (times: number[], readers: boolean, fails?: (id: number) => boolean) => {
    const log: string[] = [];
    const store = new StateStore();
    store.subscribe('loadingMessage', (value) => log.push(`stored ${/([\d,]+) rows/.exec(String(value))?.[1]}`));
    const { service } = serviceStub([], store);
    service.deps.sleep = async () => {};
    const served = rowsAt(times);
    service.deps.telemetry = {
      ...service.deps.telemetry,
      getTelemetryBytes: async (_e: string, after: number) => {
        log.push(`ask ${after - GUN}`);
        const page = { Fields: FIELDS, Rows: served.filter((r) => (r[0] as number) > after).slice(0, 2) };
        return new TextEncoder().encode(JSON.stringify(page));
      },
    };
    if (readers) service.deps.pageReaders = () => pageReaders(() => threadWorker(log, fails));
    return { service, log };
  };
  const asks = (log: string[]) => log.filter((e) => e.startsWith('ask'));
  beforeAll(async () => {
    await loadEngineNode();
  });

  const fleets: [string, number[]][] = [
    ['one row a time', [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['a time cut by each boundary', [1, 2, 2, 3, 3, 4, 5, 5, 6]],
    ['a full page of the boundary time', [1, 2, 2, 2, 3]],
    ['a page of one time throughout', [1, 1, 1, 1, 2]],
  ];
  it.each(fleets)('asks for the same pages and keeps the same rows as reading on the page thread (%s)', async (_n, times) => {
    const here = paged(times, false);
    const off = paged(times, true);
    const a = await fetchRaceRows(here.service, 0, GUN, null, () => true, 2);
    const b = await fetchRaceRows(off.service, 0, GUN, null, () => true, 2);
    expect(asks(off.log)).toEqual(asks(here.log));
    expect(b.rows.rows()).toEqual(a.rows.rows());
    expect(b.fields).toEqual(a.fields);
    // Every page asked for is read off the thread.
    expect(off.log.filter((e) => e === 'read')).toHaveLength(asks(off.log).length);
    // Both workers are ended with the download.
    expect(off.log.filter((e) => e === 'terminate')).toHaveLength(2);
  });

  it('asks ahead of the page being stored, two pages at most', async () => {
    const { service, log } = paged([1, 2, 3, 4, 5, 6, 7, 8, 9], true);
    await fetchRaceRows(service, 0, GUN, null, () => true, 2);
    const before = (n: number) => asks(log.slice(0, log.indexOf(`stored ${n}`))).length;
    // Page 1 (2 rows) is stored once pages 2 and 3 are asked for, and no later one.
    expect(before(2)).toBe(3);
    for (const [k, n] of [[2, 3], [3, 4], [4, 5]]) expect(before(n)).toBeLessThanOrEqual(k + 2);
  });

  it('reads on the page thread what a worker could not, in the same order', async () => {
    // The first worker fails on its first page and takes no more.
    const { service, log } = paged([1, 2, 3, 4, 5, 6, 7, 8, 9], true, (id) => id === 1);
    const here = paged([1, 2, 3, 4, 5, 6, 7, 8, 9], false);
    const a = await fetchRaceRows(here.service, 0, GUN, null, () => true, 2);
    const b = await fetchRaceRows(service, 0, GUN, null, () => true, 2);
    expect(b.rows.rows()).toEqual(a.rows.rows());
    expect(asks(log)).toEqual(asks(here.log));
    // Half the pages went to the failed worker: the other read the rest.
    expect(log.filter((e) => e === 'read').length).toBeLessThan(asks(log).length);
    expect(log.filter((e) => e === 'read').length).toBeGreaterThan(0);
  });

  it("fails the paging in the page thread's words where a page is not JSON, and ends the workers", async () => {
    const { service, log } = paged([1, 2, 3, 4, 5], true);
    const full = service.deps.telemetry.getTelemetryBytes!;
    service.deps.telemetry.getTelemetryBytes = async (...args) => {
      const bytes = await full(...args);
      return asks(log).length < 2 ? bytes : new TextEncoder().encode(new TextDecoder().decode(bytes).replace('55.9', '55.9.1'));
    };
    await expect(fetchRaceRows(service, 0, GUN, null, () => true, 2)).rejects.toThrow(/^The telemetry page answer is not JSON/);
    expect(log.filter((e) => e === 'terminate')).toHaveLength(2);
  });
});

describe('rowsToColumns', () => {
  it('finds columns by name and keeps JavaScript number rules per column', () => {
    const cols = rowsToColumns(['sn', 'status', 'ts'], [
      [7, '', 1],
      ['7', null, '2'],
      [8, 1, null],
    ]);
    expect(cols.columns.sn!.values).toEqual(['7', '8']);
    expect(Array.from(cols.columns.sn!.codes)).toEqual([0, 0, 1]);
    expect(Array.from(cols.columns.status!)).toEqual([0, 0, 1]);
    expect(Array.from(cols.columns.ts!)).toEqual([1, 2, NaN]);
    expect(cols.columns.latitude).toBeUndefined();
  });
});

describe('loadRace', () => {
  beforeAll(async () => {
    await loadEngineNode();
  });

  // Three boats up a 1 km beat round a top mark and back through the start line; a pin and a committee boat.
  function raceRows(): TelemetryRow[] {
    const rows: TelemetryRow[] = [];
    const at = (x: number, y: number) => [55.9 + y / 111319.5, 12.6 + x / (111319.5 * Math.cos((55.9 * Math.PI) / 180))];
    for (let t = GUN - 60000; t <= GUN + 900000; t += 60000) {
      rows.push([t, 1001, 'P', '', 'mark', ...at(-100, 0), 0, 0, null]);
      rows.push([t, 1002, 'RC', '', 'mark', ...at(100, 0), 0, 0, null]);
      rows.push([t, 1003, 'T', '', 'mark', ...at(0, 1000), 0, 0, null]);
    }
    for (const [sn, delay] of [
      [7, 0],
      [8, 10],
      [9, 20],
    ]) {
      let t = GUN - 30000 + delay * 1000;
      let y = -50;
      for (; y < 1100; y += 5, t += 1000) rows.push([t, sn, `DEN ${sn}`, t < GUN ? 'starting' : 'racing', '', ...at(30, y), 0, 9.7, 0]);
      for (; y > -100; y -= 5, t += 1000) rows.push([t, sn, `DEN ${sn}`, 'racing', '', ...at(10, y), 180, 9.7, 0]);
    }
    rows.sort((a, b) => (a[0] as number) - (b[0] as number));
    return rows;
  }

  it('builds the tracks, applies the effects and restores the race from its snapshot', async () => {
    const { service, store, cm, telemetry } = serviceStub(raceRows());
    store.set('races', [{ race_number: 4, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + 1800000 }]);
    store.set('markOverrides', {
      1001: { action: 'set_mark', label: 'Pin end' },
      1002: { action: 'set_mark', label: 'Race Committee' },
      1003: { action: 'set_mark', label: 'Top Mark' },
    });
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // The marks as the user saved them: the build reads them from storage.
    expect(service.saveOverridesToLocalStorage()).toBe(true);
    expect(await loadRace(service, 0)).toBe(true);
    expect(Object.keys(service.boatTracks)).toEqual(['7', '8', '9', '1001', '1002', '1003']);
    const boat = service.boatTracks['7'];
    expect(boat.sailNum).toBe('DEN 7');
    expect(boat.finishRank).toBe(1);
    expect(boat.waypoints[0]).toMatchObject({ state: 'starting', status: 0, leg: 0 });
    expect(service.boatTracks['1003'].waypoints[0].leg).toBeUndefined();
    expect(store.get('raceInfo')).toEqual({ gunTs: GUN, currentTs: GUN - 60000 }); // not before the first row
    expect(store.get('raceMilestones')?.map((m) => m.name).slice(0, 2)).toEqual([
      'Pre-Start (-2:00)',
      'Start Gun (0:00)',
    ]);
    expect(store.get('frozenCoursePositions')?.top?.sn).toBe(1003);
    expect(cm.setCourse).toHaveBeenCalledTimes(1);
    expect(service.seeks).toEqual([GUN - 60000]);
    expect(service._activeFinSn1).toBe('1002');
    expect(log.mock.calls.some((c) => String(c[0]).startsWith('🔫 Gun for race 4: 2024-06-01T10:00:00.000Z'))).toBe(
      true,
    );

    // Race 0 again: the snapshot, no fetch.
    service._activeFinSn1 = null;
    const fetches = telemetry.calls.length;
    expect(await loadRace(service, 0)).toBe(true);
    expect(telemetry.calls.length).toBe(fetches);
    expect(service._activeFinSn1).toBe('1002');
    expect(log.mock.calls.some((c) => c[0] === '⚡ INSTANT SWITCH: Race 1 restored from analyticsCache')).toBe(true);
    vi.restoreAllMocks();
  });

  it("keeps the fleet's rounding-zone scan, and the restored race has its own", async () => {
    const { service, store } = serviceStub(raceRows());
    store.set('races', [{ race_number: 4, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + 1800000 }]);
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await loadRace(service, 0)).toBe(true);
    const scan = service.roundingZones;
    expect(scan?.fleetSize).toBe(3);
    expect(scan?.zones.length).toBeGreaterThan(0);
    expect(log).toHaveBeenCalledWith(expect.stringMatching(new RegExp(`^🎯 The fleet turned in ${scan?.zones.length} place`)));
    service.roundingZones = null;
    expect(await loadRace(service, 0)).toBe(true);
    expect(service.roundingZones).toBe(scan);
    vi.restoreAllMocks();
  });

  // Sessions imported from several files are "vkxfleet_" events: sessions as much as a single "vkx_" one.
  it.each([
    ['an event', 'ev1', ['Pre-Start (-2:00)', 'Start Gun (0:00)']],
    ['a device session', 'vkx_s1', ['Vakaros on']],
    ['an imported fleet of sessions', 'vkxfleet_3_1717236000000', ['Vakaros on']],
  ])('%s (%s) opens with its own first milestones', async (_name, eventId, first) => {
    const { service, store } = serviceStub(raceRows(), new StateStore(), eventId);
    store.set('races', [{ race_number: 1, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + 1800000 }]);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await loadRace(service, 0)).toBe(true);
    expect(store.get('raceMilestones')?.map((m) => m.name).slice(0, first.length)).toEqual(first);
    // With a session window the session's start is its gun, also when the race comes back from its snapshot.
    store.set('sessionWindow', { start: GUN + 60000, stop: GUN + 600000 });
    store.set('activeRaceIndex', 0);
    expect(await loadRace(service, 0)).toBe(true);
    const session = eventId.startsWith('vkx');
    expect(store.get('raceInfo')?.gunTs).toBe(session ? GUN + 60000 : GUN);
    expect(store.get('raceMilestones')?.[0]).toMatchObject({ name: 'Session start', ts: GUN + 60000 });
    expect(store.get('raceMilestones')?.some((m) => m.name === 'Vakaros on')).toBe(false);
    expect(store.get('raceMilestones')?.some((m) => m.name === 'Start Gun (0:00)')).toBe(!session);
    vi.restoreAllMocks();
  });

  // The race builder as the page's worker is, but on this thread: each post crosses by structured clone after a
  // timer to the worker's own side, with an engine of its own; its answers cross back the same way.
  type Fault = 'none' | 'worker error' | 'no engine' | 'a page it cannot read';
  const builderOnThread = (log: string[], fault: Fault): BuildWorkerLike => {
    const scope = {
      onmessage: null as ((ev: MessageEvent<OffThreadPost>) => void) | null,
      postMessage(reply: OffThreadReply, transfer?: ArrayBuffer[]) {
        const copy = structuredClone(reply, { transfer });
        log.push(copy.kind);
        setTimeout(() => w.onmessage?.({ data: copy } as MessageEvent<OffThreadReply>), 1);
      },
    };
    serveOffThreadBuilds(scope, fault === 'no engine' ? Promise.resolve(undefined) : buildEngine());
    let pages = 0;
    const w: BuildWorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage(m) {
        const copy = structuredClone(m);
        if (copy.kind === 'columns' && ++pages === 1) {
          if (fault === 'worker error') return void setTimeout(() => w.onerror?.({ preventDefault() {} } as unknown as ErrorEvent), 1);
          if (fault === 'a page it cannot read') copy.rows = { rowCount: 1, columns: {} };
        }
        log.push(`post ${copy.kind}`);
        setTimeout(() => scope.onmessage?.({ data: copy } as MessageEvent<OffThreadPost>), 1);
      },
      terminate: () => log.push('terminate'),
    };
    return w;
  };
  // The race served as bytes (one page), read by readers on this thread; with a builder or without.
  const loadPaged = async (fault: Fault | null) => {
    const log: string[] = [];
    const rows = raceRows();
    const { service, store, telemetry } = serviceStub(rows);
    store.set('races', [{ race_number: 4, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + 1800000 }]);
    service.deps.telemetry = {
      ...service.deps.telemetry,
      getTelemetryBytes: async (e: string, after: number, before?: number | null, d?: string | null) =>
        new TextEncoder().encode(JSON.stringify(await telemetry.getTelemetry(e, after, before, d))),
    };
    service.deps.pageReaders = () => pageReaders(() => threadWorker([]));
    if (fault) service.deps.offThreadBuild = () => offThreadBuild(() => builderOnThread(log, fault));
    const built = await loadRace(service, 0);
    const tracks = Object.entries(service.boatTracks).map(([id, t]) => ({
      id,
      sailNum: t.sailNum,
      finishRank: t.finishRank,
      legVmg: t.legVmg,
      waypoints: Array.from({ length: t.waypoints.length }, (_, i) => ({ ...t.waypoints[i] })),
    }));
    const state = (['raceInfo', 'raceMilestones', 'timeRange', 'frozenCoursePositions', 'courseWarnings'] as const).map((k) => store.get(k));
    return { built, tracks, state, log };
  };

  it.each<[Fault, string]>([
    ['none', 'built'],
    ['worker error', 'terminate'],
    ['no engine', 'failed'],
    ['a page it cannot read', 'failed'],
  ])('builds off the page thread as on it, and on it where the builder cannot (%s)', async (fault, answer) => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const here = await loadPaged(null);
    const off = await loadPaged(fault);
    vi.restoreAllMocks();
    expect(here.built).toBe(true);
    expect(here.tracks.length).toBeGreaterThan(3);
    expect(off.built).toBe(true);
    expect(off.tracks).toEqual(here.tracks);
    expect(off.state).toEqual(here.state);
    // The page went across (but where the worker failed on it), and the builder is let go with the load.
    expect(off.log).toContain(answer);
    expect(off.log.at(-1)).toBe('terminate');
    expect(off.log.filter((e) => e === 'post columns')).toHaveLength(fault === 'worker error' ? 0 : 1);
  });

  it('fails without telemetry and says so', async () => {
    const { service, store } = serviceStub([]);
    store.set('races', [{ race_number: 1, start_number: 1, begin: GUN, start: GUN, end: GUN + 1000 }]);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const before = [store.get('apiStatus'), store.get('connectionStatus'), store.get('activeRaceIndex')];
    expect(await loadRace(service, 0)).toBe(false);
    expect(String(err.mock.calls[0][1])).toContain('No telemetry data found for this race.');
    expect(store.get('loadingMessage')).toBe('❌ Race 1 could not be loaded: No telemetry data found for this race.');
    // Nothing was read: the race on screen and its clock stay.
    expect([store.get('apiStatus'), store.get('connectionStatus'), store.get('activeRaceIndex')]).toEqual(before);
    vi.restoreAllMocks();
  });
});

describe('boatTrackOf', () => {
  // The page's fixes keep the fields in one order, each optional field only where the engine gave a value.
  const built = (isMark: boolean, positionsOnly = false): BuiltTrack => {
    const col = (...v: number[]) => Float64Array.from(v);
    return {
      id: '7', sailNum: 'GBR 7', color: '#fff', isMark, isRC: false, semanticRole: isMark ? 'pin' : 'competitor',
      markSource: null, positionsOnly, isOCS: false, ocsClearTs: Infinity, ocsLastFlaggedTs: null, tracked: false,
      hasResults: false, hasRank: false,
      fixes: {
        ts: col(1, 2, 3, 4, 5, 6, 7, 8), lat: col(54, 54, 54, 54, 54, 54, 54, 54.5), lon: col(18, 18, 18, 18, 18, 18, 18, 18.5),
        cog: col(0, 1, 2, 3, 4, 5, 6, 7), sog: col(5, 5, 5, 5, 5, 5, 5, 5.5),
        heel: col(NaN, -2, NaN, -2, NaN, -2, NaN, -2), trim: col(NaN, NaN, 1, 1, NaN, NaN, 1, 1),
        status: col(0, 0, 0, 0, 1, 1, 1, 1), leg: col(NaN, NaN, NaN, NaN, 1, 1.5, 2, 5), stage: Int32Array.of(0, 1, -1, 0, 0, 0, 0, 1),
      },
    };
  };
  const keys = (t: BoatTrack) => t.waypoints.map((w) => Object.keys(w).join(' '));

  it('gives each fix its fields in order, optional ones only where present', () => {
    const t = boatTrackOf(built(false), ['prestart', 'racing'], true);
    expect(keys(t)).toEqual([
      'ts lat lon cog sog state status',
      'ts lat lon cog sog heel state status',
      'ts lat lon cog sog trim state status',
      'ts lat lon cog sog heel trim state status',
      'ts lat lon cog sog state status leg',
      'ts lat lon cog sog heel state status leg',
      'ts lat lon cog sog trim state status leg',
      'ts lat lon cog sog heel trim state status leg',
    ]);
    expect(t.waypoints[2]).toEqual({ ts: 3, lat: 54, lon: 18, cog: 2, sog: 5, trim: 1, state: 'Unknown', status: 0 });
    expect(t.waypoints[7]).toEqual({ ts: 8, lat: 54.5, lon: 18.5, cog: 7, sog: 5.5, heel: -2, trim: 1, state: 'racing', status: 1, leg: 5 });
  });

  it.each([
    ['a mark: no leg, status null without a status column', built(true), false, 'ts lat lon cog sog heel trim state status', null],
    ['a mark placed by hand: position only', built(true, true), true, 'ts lat lon', undefined],
  ])('%s', (_name, b, hasStatus, last, status) => {
    const t = boatTrackOf(b, ['prestart', 'racing'], hasStatus);
    expect(keys(t).at(-1)).toBe(last);
    expect(t.waypoints[7].status).toBe(status);
  });
});
