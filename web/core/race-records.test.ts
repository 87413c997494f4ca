import { beforeAll, describe, expect, it } from 'vitest';
import { orderDeviceIds } from '../engine/core';
import { loadEngineNode } from '../engine/load-node';
import { createTrackTable, ownEntry, type Waypoint } from './race-records';
import { columnsFromWaypoints, setTrackColumns, trackColumns, waypointView } from './track-columns';
import { track } from '../playback/test-harness';

beforeAll(async () => {
  await loadEngineNode();
});

describe('track order', () => {
  // Creation order on the left; whole numbers first ascending, then the rest as created. The table and the engine
  // give the same order.
  it.each([
    [['300', 'manual_top', '20', '1'], ['1', '20', '300', 'manual_top']],
    [['manual_b', '0', 'manual_a', '7'], ['0', '7', 'manual_b', 'manual_a']],
    [['007', '7', '-1', '1.5'], ['7', '007', '-1', '1.5']],
    [['4294967295', '4294967294', '12'], ['12', '4294967294', '4294967295']],
  ])('%j visits as %j', (created, want) => {
    expect(orderDeviceIds(created)).toEqual(want);
    const table = createTrackTable();
    for (const id of created) table[id] = track(id, []);
    expect(Object.keys(table)).toEqual(want);
  });

  it('keeps ids that name object members as plain entries', () => {
    const table = createTrackTable();
    table['__proto__'] = track('odd', []);
    table['constructor'] = track('odd2', []);
    expect(Object.keys(table)).toEqual(['__proto__', 'constructor']);
    expect(ownEntry({} as Record<string, number>, 'toString')).toBeUndefined();
  });
});

describe('track columns', () => {
  it('hold absent values as NaN', () => {
    const c = columnsFromWaypoints([
      { ts: 1, lat: 2, lon: 3, cog: 4, sog: 5, heel: 6, trim: 7, state: 'racing', status: 1, leg: 1.5 },
      { ts: 2, lat: 2, lon: 3, status: null },
    ]);
    expect([...c.leg]).toEqual([1.5, NaN]);
    expect([...c.status]).toEqual([1, NaN]);
    expect([...c.heel]).toEqual([6, NaN]);
    expect(c.n).toBe(2);
  });

  it('are remade when the fix list is replaced', () => {
    const t = track('1', []);
    t.waypoints = [{ ts: 1, lat: 1, lon: 1 }];
    const made = columnsFromWaypoints(t.waypoints);
    setTrackColumns(t, made);
    expect(trackColumns(t)).toBe(made);
    t.waypoints = [{ ts: 5, lat: 1, lon: 1 }, { ts: 6, lat: 1, lon: 1 }];
    expect([...trackColumns(t).ts]).toEqual([5, 6]);
    expect(JSON.stringify(t)).not.toContain('Float64');
  });
});

describe('waypointView', () => {
  // Three fixes of a boat and the records a plain list would hold for them.
  const plain: Waypoint[] = [
    { ts: 1, lat: 54, lon: 18, cog: 10, sog: 5, state: 'prestart', status: 0 },
    { ts: 2, lat: 54.1, lon: 18.1, cog: 20, sog: 6, heel: -3, state: 'racing', status: 1, leg: 1 },
    { ts: 3, lat: 54.2, lon: 18.2, cog: 30, sog: 7, trim: 2, state: 'Unknown', status: 0, leg: 1.5 },
  ];
  const form = { stage: Int32Array.of(0, 1, -1), stages: ['prestart', 'racing'], hasStatus: true, withLeg: true, positionsOnly: false };
  const view = () => waypointView(columnsFromWaypoints(plain), form);

  it('reads as the list of its records, by every road callers take', () => {
    const v = view();
    expect(Array.isArray(v)).toBe(true);
    expect(v.length).toBe(3);
    expect(v).toEqual(plain);
    expect(JSON.stringify(v)).toBe(JSON.stringify(plain));
    expect([...v]).toEqual(plain);
    expect(v.map((w) => Object.keys(w).join(' '))).toEqual(plain.map((w) => Object.keys(w).join(' ')));
    expect(v.filter((w) => (w.leg ?? 0) >= 1).map((w) => w.ts)).toEqual([2, 3]);
    expect(v.slice(1)).toEqual(plain.slice(1));
    expect(v.at(-1)).toEqual(plain[2]);
    expect(v.findIndex((w) => w.ts === 3)).toBe(2);
    expect(Object.keys(v)).toEqual(['0', '1', '2']);
    expect([0 in v, 2 in v, 3 in v, '01' in v]).toEqual([true, true, false, false]);
    expect([v[3], v[-1 as number]]).toEqual([undefined, undefined]);
    expect(Object.getOwnPropertyDescriptor(v, '1')?.value).toEqual(plain[1]);
    expect([].concat(v as never)).toEqual(plain);
  });

  it('turns into a plain list on a write, keeping every fix', () => {
    const v = view();
    v.push({ ts: 4, lat: 54.3, lon: 18.3 });
    expect(v.map((w) => w.ts)).toEqual([1, 2, 3, 4]);
    v[0] = { ts: 0, lat: 1, lon: 1 };
    v[1].sog = 9;
    expect(v[0]).toEqual({ ts: 0, lat: 1, lon: 1 });
    expect(v[1].sog).toBe(9);
    expect(v.slice(2, 3)).toEqual([plain[2]]);
    v.length = 1;
    expect(v).toEqual([{ ts: 0, lat: 1, lon: 1 }]);
  });

  it('keeps the columns it was made from as the track\'s columns until a write changes the fixes', () => {
    const cols = columnsFromWaypoints(plain);
    const t = track('1', []);
    t.waypoints = waypointView(cols, form);
    setTrackColumns(t, cols);
    expect(trackColumns(t)).toBe(cols);
    t.waypoints.push({ ts: 4, lat: 1, lon: 1 });
    expect([...trackColumns(t).ts]).toEqual([1, 2, 3, 4]);
  });
});
