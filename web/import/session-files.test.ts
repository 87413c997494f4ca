import { beforeAll, describe, expect, it } from 'vitest';
import type { RowStore } from '../core/row-store';
import { loadEngineNode } from '../engine/load-node';
import {
  isTrackerSession,
  loadSessionFleet,
  parseTrackerSession,
  readSessionFile,
  refusalReason,
  samplesToRaceRows,
  sessionBaseName,
  sessionRowFields,
  suggestBoatName,
  type SessionFleetService,
  type SessionParse,
} from './session-files';

beforeAll(async () => {
  await loadEngineNode();
});

const enc = (v: unknown) => new TextEncoder().encode(typeof v === 'string' ? v : JSON.stringify(v));
const pt = (t: string, extra: Record<string, unknown> = {}) => ({ timestamp: t, lat: 55.7, lon: 12.5, ...extra });

// A .vkx file of position samples (key 2) with an optional RACE_START timer event (key 4).
function vkx(times: number[], raceStart?: number, stray = 0, latE7: number[] = []): Uint8Array {
  const size = times.length * 45 + (raceStart != null ? 14 : 0) + stray;
  const out = new Uint8Array(size);
  const v = new DataView(out.buffer);
  let at = 0;
  for (const [i, t] of times.entries()) {
    out[at] = 2;
    v.setBigUint64(at + 1, BigInt(t), true);
    v.setInt32(at + 9, latE7[i] ?? 557000000, true);
    v.setInt32(at + 13, 125000000, true);
    v.setFloat32(at + 17, 5, true);
    v.setFloat32(at + 29, 1, true);
    at += 45;
  }
  if (raceStart != null) {
    out[at] = 4;
    v.setBigUint64(at + 1, BigInt(raceStart), true);
    out[at + 9] = 3;
    at += 14;
  }
  for (let i = 0; i < stray; i++) out[at++] = 9;
  return out;
}

describe('suggestBoatName', () => {
  it.each([
    [{ name: 'DEN 12 - Harbour' }, 'x.json', 'DEN 12'],
    [{ name: 'GBR-45' }, '', 'GBR 45'],
    [{ name: 'DEN 123 - training' }, '', 'DEN 123'],
    [{ name: 'Morning sail - Tuesday' }, 'track.json', 'Morning sail'],
    [{ name: 'Morning sail @ Home' }, 'track.json', 'Morning sail'],
    [{ name: 'Evening' }, '/tmp/atlas_GBR_45.JSON', 'GBR 45'],
    [{ name: '' }, 'C:\\boats\\NED-7.json', 'NED 7'],
    [{}, 'my session.json', 'my session'],
    [{ name: ' - x' }, '.json', 'Imported'],
    [{ name: 'A very long session name that goes on' }, 'f.json', 'A very long session name'],
    [{ name: 'ABCD 12' }, 'f.json', 'ABCD 12'],
  ])('%j in %s gives %s', (session, file, want) => {
    expect(suggestBoatName(session, file)).toBe(want);
  });
});

describe('sessionBaseName', () => {
  it.each([
    ['/Users/a/Atlas  123.VKX', 'Atlas 123'],
    ['C:\\x\\boat.csv', 'boat'],
    ['/dir/', 'Session'],
    ['  spaced   name.vkx ', 'spaced name.vkx'],
  ])('%s -> %s', (path, want) => expect(sessionBaseName(path)).toBe(want));
});

describe('tracker sessions', () => {
  it('tells a tracker session by its first point', () => {
    expect(isTrackerSession({ points: [{ lat: null, lon: 1, timestamp: 'x' }] })).toBe(true);
    expect(() => parseTrackerSession({ points: [{ lat: null, lon: null, timestamp: '2024-01-01T00:00:00Z' }] })).toThrow(
      'no usable positions in the file',
    );
    expect(isTrackerSession({ points: [] })).toBe(false);
    expect(isTrackerSession({ points: [{ lat: 1, timestamp: 'x' }] })).toBe(false);
    expect(isTrackerSession([{ lat: 1, lon: 1, timestamp: 'x' }])).toBe(false);
    expect(() => parseTrackerSession({ meta: {} })).toThrow(
      'not an Ostrand Tracker session — no points array with lat/lon/timestamp',
    );
    expect(() => parseTrackerSession('{oops')).toThrow();
  });

  it('converts points, drops unusable ones and fills the meta', () => {
    const r = parseTrackerSession(
      {
        name: 'DEN 12 - Harbour',
        type: 'race',
        points: [
          pt('2024-07-01T12:00:10Z', { cog: 370, sog: 10 }),
          pt('2024-07-01T12:00:00Z', { cog: -1, sog: '5' }),
          pt('not a time'),
          pt('2024-07-01T12:00:02Z', { lat: 'abc' }),
          pt('2024-07-01T12:00:05Z', { cog: null, sog: null }),
          pt('2024-07-01T12:00:06Z', { lon: null }),
        ],
      },
      'boat.json',
    );
    // A null longitude drops the point rather than placing it at 0.
    expect(Array.from(r.samples.ts)).toEqual([0, 5000, 10000].map((d) => Date.parse('2024-07-01T12:00:00Z') + d));
    expect(r.samples.cog[0]).toBeNaN(); // cog -1: no fix
    expect(r.samples.cog[1]).toBeNaN(); // cog null: no fix, not 0°
    expect(r.samples.cog[2]).toBe(10);
    expect(r.samples.sog[2] * 1.94384).toBeCloseTo(10, 12);
    expect(r.samples.sog[1]).toBe(0);
    expect(r.meta).toMatchObject({
      formatVersion: null,
      formatName: 'Ostrand Tracker JSON',
      source: 'ostrand',
      sessionName: 'DEN 12 - Harbour',
      sessionType: 'race',
      sampleCount: 3,
      droppedPoints: 3,
      pointsWithoutFix: 2, // cog -1 and a null cog
      longestGapSec: 5,
      actualRateHz: 0.3,
      suggestedName: 'DEN 12',
      omitted: ['heel', 'trim', 'wind_shifts', 'compass heading'],
      strayBytes: 0,
      unsafeVersion: false,
    });
    expect(() => parseTrackerSession({ points: [pt('never')] })).toThrow('no usable positions in the file');
  });

  it('reads files by their extension with the exact refusals', () => {
    expect(() => readSessionFile({ name: 'a.json', buffer: enc('{') })).toThrow(/^not valid JSON \(/);
    expect(() => readSessionFile({ name: 'race.JSON', buffer: enc({ meta: { exportVersion: 3 }, boats: [] }) })).toThrow(
      'a .json here must be an Ostrand Tracker session — Selvane race files open with the header’s 🗄️ Files → 📄 Open File, not this button',
    );
    const t = readSessionFile({ name: '/x/GBR_7.json', buffer: enc({ points: [pt('2024-01-01T00:00:00Z')] }) });
    expect(t.suggested).toBe('GBR 7');
    const v = readSessionFile({ name: '/x/Atlas 9.vkx', buffer: vkx([1000]) });
    expect(v.suggested).toBe('Atlas 9');
    expect(v.parsed.meta.sampleCount).toBe(1);
  });

  it('refuses unsafe versions, stray bytes and empty files', () => {
    const old = new Uint8Array([255, 1, 0, 0, 0, 0, 0, 0]);
    expect(refusalReason(readSessionFile({ name: 'o.vkx', buffer: old }).parsed)).toBe('VKX format 1 predates the spec');
    expect(refusalReason(readSessionFile({ name: 's.vkx', buffer: vkx([1], undefined, 1) }).parsed)).toBe(
      '1 unreadable bytes',
    );
    expect(refusalReason(readSessionFile({ name: 'e.vkx', buffer: new Uint8Array() }).parsed)).toBe('no position records');
    expect(refusalReason(readSessionFile({ name: 'ok.vkx', buffer: vkx([1]) }).parsed)).toBeNull();
  });
});

describe('hostile session files', () => {
  const t0 = '2024-07-01T12:00:00Z';
  const t1 = '2024-07-01T12:00:01Z';
  const json = (points: unknown[]) => ({ name: 'x.json', buffer: enc({ points }) });
  // Each file ends in a clean load of what is sound, with the rest counted, or in the reader's refusal.
  it.each([
    {
      name: 'a .vkx latitude of a flipped bit (214.7°)',
      file: { name: 'a.vkx', buffer: vkx([1000, 2000, 3000], undefined, 0, [2147483647, 557000000, -2147483648]) },
      kept: 1, outOfRange: 2, refusal: null,
    },
    {
      name: 'a .vkx with every position past a pole',
      file: { name: 'b.vkx', buffer: vkx([1000], undefined, 0, [2147483647]) },
      kept: 0, outOfRange: 1, refusal: 'all 1 positions out of range',
    },
    {
      name: 'a tracker latitude of 555.7 and a longitude of -1200.6',
      file: json([pt(t0, { lat: 555.7 }), pt(t1), pt(t1, { lon: -1200.6 })]),
      kept: 1, outOfRange: 2, refusal: null,
    },
    {
      name: 'tracker latitudes and longitudes as empty or blank text (no fix, not 0)',
      file: json([pt(t0, { lat: '' }), pt(t0, { lon: ' ' }), pt(t1, { lat: '55.8', lon: '12.6' })]),
      kept: 1, outOfRange: 0, dropped: 2, refusal: null,
    },
    {
      name: 'tracker positions as huge numbers, objects and markup',
      file: json([pt(t0, { lat: 1e308 }), pt(t0, { lat: { x: 1 } }), pt(t0, { lon: '<img src=x onerror=alert(1)>' }), pt(t1)]),
      kept: 1, outOfRange: 1, dropped: 2, refusal: null,
    },
  ])('$name', ({ file, kept, outOfRange, dropped, refusal }) => {
    const { parsed } = readSessionFile(file);
    expect(parsed.meta.sampleCount).toBe(kept);
    expect(parsed.samples.ts).toHaveLength(kept);
    expect(parsed.meta.outOfRangePoints).toBe(outOfRange);
    if (dropped !== undefined) expect(parsed.meta.droppedPoints).toBe(dropped);
    for (let i = 0; i < kept; i++) {
      expect(Math.abs(parsed.samples.lat[i])).toBeLessThanOrEqual(90);
      expect(Math.abs(parsed.samples.lon[i])).toBeLessThanOrEqual(180);
    }
    expect(refusalReason(parsed)).toBe(refusal);
  });

  it('a tracker session with only empty positions is refused', () => {
    expect(() => readSessionFile(json([pt(t0, { lat: '', lon: '' })]))).toThrow('no usable positions in the file');
  });
});

describe('rows of a session fleet', () => {
  it('writes the 15 columns, heading falling back to the course and sog back in knots', () => {
    const s = parseTrackerSession({ points: [pt('2024-01-01T00:00:00Z', { cog: -1 }), pt('2024-01-01T00:00:01Z', { cog: 370, sog: 10 })] });
    const rows = samplesToRaceRows(s.samples, 900001, 'DEN 1', 'Session', 1, Date.parse('2024-01-01T00:00:01Z'));
    expect(sessionRowFields).toHaveLength(15);
    expect(rows[0]).toEqual([s.samples.ts[0], 900001, 'Session', 'DEN 1', 1, 1, 'starting', 'competitor', 55.7, 12.5, null, null, null, 0, null]);
    expect(rows[1][6]).toBe('in_progress');
    expect(rows[1][12]).toBe(10);
    expect(rows[1][13]).toBeCloseTo(10, 12);
  });

  function service(eventId: string | null = null): SessionFleetService {
    return { currentEventId: eventId, currentDivision: null };
  }
  function recorder() {
    const writes: [string, unknown][] = [];
    return { writes, set: (k: string, v: unknown) => void writes.push([k, v]) };
  }
  const vkxParse = (times: number[], gun?: number) => readSessionFile({ name: 'b.vkx', buffer: vkx(times, gun) }).parsed;

  it('takes the gun from the first boat that has one and merges rows in time order', () => {
    const svc = service('old');
    const store = recorder();
    const a = vkxParse([2000, 4000]);
    const b = vkxParse([1000, 2000, 3000], 2500);
    const sum = loadSessionFleet(svc, store, [
      { parsed: a, boatName: 'A', sn: 900001 },
      { parsed: b, boatName: 'B', sn: 900002 },
    ]);
    expect(sum).toEqual({ eventId: 'vkxfleet_2_1000', boats: 2, rows: 5, gunTs: 2500, startTs: 1000, endTs: 4000 });
    const rows = (svc.raceRowsCache!.get(0) as RowStore).rows();
    expect(rows.map((r) => [r[0], r[3], r[6]])).toEqual([
      [1000, 'B', 'starting'],
      [2000, 'A', 'starting'],
      [2000, 'B', 'starting'],
      [3000, 'B', 'in_progress'],
      [4000, 'A', 'in_progress'],
    ]);
    expect(svc.raceFieldsCache!.get(0)).toEqual([...sessionRowFields]);
    expect(store.writes.map(([k]) => k)).toEqual([
      'markPosOverrides', 'manualOverrides', 'markOverrides', 'frozenCoursePositions',
      'course', 'courseAvailable', 'doroZudedReport', 'reportStartLines',
      'races', 'eventId', 'division', 'regattaInfo',
    ]);
    // The previous event's course and report do not come along.
    expect(store.writes.slice(4, 8).map(([, v]) => v)).toEqual([null, null, null, null]);
    expect(store.writes[8][1]).toEqual([{ race_number: 1, start_number: 1, begin: 1000, start: 2500, end: 4000 }]);
    expect(store.writes[11][1]).toEqual({
      eventId: 'vkxfleet_2_1000', division: 'Session', eventName: 'Imported fleet — 2 boats', class: 'Imported session', venue: '',
    });
    expect(svc).toMatchObject({ currentEventId: 'vkxfleet_2_1000', currentDivision: 'Session' });
  });

  it('keeps the overrides when the same sessions come again and drops boats without samples', () => {
    const svc = service('vkxfleet_1_1000');
    svc.analyticsCache = new Map([[0, {}], [1, {}]]);
    const store = recorder();
    const empty = readSessionFile({ name: 'e.vkx', buffer: new Uint8Array() }).parsed;
    const one: SessionParse = vkxParse([1000, 61000]);
    const sum = loadSessionFleet(svc, store, [
      { parsed: empty, boatName: 'X', sn: 900001 },
      { parsed: one, boatName: 'Solo', sn: 900002 },
    ]);
    expect(sum.eventId).toBe('vkxfleet_1_1000');
    expect(sum.gunTs).toBeNull();
    expect(store.writes.map(([k]) => k)).toEqual(['races', 'eventId', 'division', 'regattaInfo']);
    expect((store.writes[3][1] as { eventName: string }).eventName).toBe('Solo');
    expect([...svc.analyticsCache.keys()]).toEqual([1]);
    expect(() => loadSessionFleet(svc, store, [{ parsed: empty, boatName: 'X', sn: 1 }])).toThrow(
      'No position data in any of these files.',
    );
  });
});
