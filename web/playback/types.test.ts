import { describe, expect, it } from 'vitest';
import {
  type BoatTrack,
  columnsFromWaypoints,
  createTrackTable,
  inTrackOrder,
  ownEntry,
  setTrackColumns,
  trackColumns,
} from './types';

const track = (sailNum: string): BoatTrack => ({
  sailNum,
  color: '#fff',
  isMark: false,
  isRC: false,
  semanticRole: 'competitor',
  markSource: null,
  currentWpIdx: 0,
  waypoints: [],
});

describe('track order', () => {
  // Creation order on the left; whole numbers first ascending, then the rest as created.
  it.each([
    [['300', 'manual_top', '20', '1'], ['1', '20', '300', 'manual_top']],
    [['manual_b', '0', 'manual_a', '7'], ['0', '7', 'manual_b', 'manual_a']],
    [['007', '7', '-1', '1.5'], ['7', '007', '-1', '1.5']],
    [['4294967295', '4294967294', '12'], ['12', '4294967294', '4294967295']],
  ])('%j visits as %j', (created, want) => {
    expect(inTrackOrder(created)).toEqual(want);
    const table = createTrackTable();
    for (const id of created) table[id] = track(id);
    expect(Object.keys(table)).toEqual(want);
  });

  it('keeps ids that name object members as plain entries', () => {
    const table = createTrackTable();
    table['__proto__'] = track('odd');
    table['constructor'] = track('odd2');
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
    const t = track('1');
    t.waypoints = [{ ts: 1, lat: 1, lon: 1 }];
    const made = columnsFromWaypoints(t.waypoints);
    setTrackColumns(t, made);
    expect(trackColumns(t)).toBe(made);
    t.waypoints = [{ ts: 5, lat: 1, lon: 1 }, { ts: 6, lat: 1, lon: 1 }];
    expect([...trackColumns(t).ts]).toEqual([5, 6]);
    expect(JSON.stringify(t)).not.toContain('Float64');
  });
});
