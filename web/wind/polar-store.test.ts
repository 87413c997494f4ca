import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { MemoryStorage } from '../playback/test-harness';
import * as ps from './polar-store';

let mem: MemoryStorage;
beforeAll(async () => {
  await loadEngineNode();
});
beforeEach(() => {
  mem = new MemoryStorage();
  ps.setPolarStorage(mem);
});

describe('polar-store#getPolar', () => {
  it.each(['j 70', 'J-70', 'J70', 'J/70', ' J70 Mix '])('finds the J/70 table for %j', (name) => {
    expect(ps.getPolar(name)?.class).toBe('J/70');
  });
  it.each(['International Etchells 22', 'Laser', '', '   ', null, undefined])('finds no table for %j', (name) => {
    expect(ps.getPolar(name)).toBeNull();
  });

  it('returns a copy of the shipped table with its documentation and edited false', () => {
    const d = ps.getPolar('Dragon')!;
    expect(d.edited).toBe(false);
    expect(d.version).toBe(2);
    expect(d.windRangeMeasuredKn).toEqual([7.1, 14.7]);
    expect((d.fitQuality as Record<string, number>).upSpdVsTws).toBe(0.93);
    expect(d.rows[0]).toEqual({
      twsKn: 6, upSpdKn: 4.28, tackAngleDeg: 91.7, upTwaGroundDeg: 45.9, upTwaWaterDeg: 41.4, dwnSpdKn: 4.15,
      gybeAngleDeg: 19.4, dwnTwaDeg: 170.3, extrapolated: true,
    });
    d.rows[0].upSpdKn = 99;
    expect(ps.getPolar('Dragon')!.rows[0].upSpdKn).toBe(4.28);
    const j = ps.getPolar('J/70')!;
    expect(j.rows[6]).toMatchObject({ twsKn: 20, dwnSpdKn: 12.56, orcBeatVmgKn: 4.54, orcRunVmgKn: 9.38 });
    expect(j.aliases).toContain('J70_Mix');
    expect(ps.getPolar('Etchells')!.estimated).toBe(true);
    expect(ps.shippedClasses()).toEqual(['Dragon', 'J/70', 'Etchells']);
  });

  it('merges stored rows field by field over the shipped rows', () => {
    expect(ps.savePolar('Dragon', [{ twsKn: 10, upSpdKn: '5.2' }, { twsKn: 9, upSpdKn: 4.8 }, { twsKn: '8' }])).toBe(3);
    const d = ps.getPolar('dragon')!;
    expect(d).toMatchObject({
      class: 'Dragon', matchedAs: 'dragon', source: 'measured + edited', edited: true, editedRows: 3,
      shippedAvailable: true, windRangeMeasuredKn: [7.1, 14.7], tableRangeKn: [6, 16], leewayModelDeg: '4.5 - 0.15*(tws-6)',
      measuredFrom: 'Dragon European Championship 2026, Helsinki, races 7 8 9 10', sourceUrl: null,
    });
    expect(d.rows.map((r) => r.twsKn)).toEqual([6, 8, 9, 10, 12, 14, 16]);
    expect(d.rows[1]).toMatchObject({ upSpdKn: 4.61, extrapolated: false, edited: true });
    expect(d.rows[3]).toMatchObject({ upSpdKn: 5.2, tackAngleDeg: 83.1, extrapolated: false, edited: true });
    expect(d.rows[2]).toEqual({ twsKn: 9, upSpdKn: 4.8, edited: true });
  });

  it('gives a user table for a class without a shipped one, and an edited Etchells its table range', () => {
    ps.savePolar('Folkboat', [{ twsKn: 12, upSpdKn: 5 }, { twsKn: 6, upSpdKn: 4 }]);
    expect(ps.getPolar('Folkboat')).toMatchObject({
      class: 'Folkboat', source: 'user', shippedAvailable: false, windRangeMeasuredKn: [6, 12], tableRangeKn: [6, 12],
      note: null, leewayModelDeg: null,
    });
    ps.savePolar('E22', [{ twsKn: 20, upSpdKn: 6 }]);
    expect(ps.getPolar('E22')).toMatchObject({ class: 'Etchells', windRangeMeasuredKn: [6, 20], tableRangeKn: [6, 20] });
    expect(ps.getPolar('Etchells')!.edited).toBe(false);  // rows are kept under the name they were saved with
  });

  it('treats unreadable storage as nothing stored', () => {
    mem.data.set('ostrand_polar_dragon', '{not json');
    expect(ps.getPolar('Dragon')!.edited).toBe(false);
    mem.data.set('ostrand_polar_dragon', JSON.stringify({ rows: [] }));
    expect(ps.getPolar('Dragon')!.edited).toBe(false);
    mem.failReads = true;
    expect(ps.getPolar('Dragon')!.edited).toBe(false);
  });

  it('treats a save whose rows have no numeric wind speed as no polar', () => {
    const rows = [{ upSpdKn: 5 }, { twsKn: '12', upSpdKn: 5.5 }, { twsKn: null }, { twsKn: Infinity }, 7];
    mem.data.set('ostrand_polar_folkboat', JSON.stringify({ rows }));
    expect(ps.getPolar('Folkboat')).toBeNull();
    expect(ps.hasPolar('Folkboat')).toBe(false);
    mem.data.set('ostrand_polar_dragon', JSON.stringify({ rows }));
    expect(ps.getPolar('Dragon')).toMatchObject({ edited: false, windRangeMeasuredKn: [7.1, 14.7] });
  });
});

describe('polar-store#savePolar', () => {
  it('stores only finite numeric fields of rows that have a wind speed, sorted', () => {
    const n = ps.savePolar('J/70 Mix', [
      { twsKn: '12', upSpdKn: ' 5.2 ', tackAngleDeg: '5,2', dwnSpdKn: 'abc', gybeAngleDeg: '', note: 'x' },
      { twsKn: 8, upSpdKn: 4.9 },
      { upSpdKn: 5 },
    ]);
    expect(n).toBe(2);
    const entry = JSON.parse(mem.data.get('ostrand_polar_j70mix')!);
    expect(entry.rows).toEqual([{ twsKn: 8, upSpdKn: 4.9 }, { twsKn: 12, upSpdKn: 5.2 }]);
    expect(entry.windRangeMeasuredKn).toEqual([8, 12]);
    expect(typeof entry.savedAt).toBe('number');
  });

  it('keeps the earlier rows when no row has a wind speed', () => {
    ps.savePolar('Dragon', [{ twsKn: 10, upSpdKn: 5 }]);
    expect(ps.savePolar('Dragon', [{ upSpdKn: 5 }, { twsKn: '' }])).toBe(0);
    expect(ps.getPolar('Dragon')!.editedRows).toBe(1);
  });

  it('lets a failing write or removal reach the caller', () => {
    mem.failWrites = true;
    expect(() => ps.savePolar('Dragon', [{ twsKn: 10 }])).toThrow('QuotaExceededError');
    expect(() => ps.resetPolar('Dragon')).toThrow('QuotaExceededError');
  });

  it('resets to the shipped table', () => {
    ps.savePolar('Dragon', [{ twsKn: 10, upSpdKn: 5 }]);
    ps.resetPolar('DRAGON');
    expect(ps.getPolar('Dragon')!.edited).toBe(false);
  });

  it('gives classes without ASCII letters or digits keys of their own', () => {
    ps.savePolar('Ωμέγα', [{ twsKn: 10, upSpdKn: 5 }]);
    ps.savePolar('Δέλτα', [{ twsKn: 10, upSpdKn: 6 }]);
    expect(ps.getPolar('Ωμέγα')!.rows[0].upSpdKn).toBe(5);
    expect(ps.getPolar('Δέλτα')!.rows[0].upSpdKn).toBe(6);
    expect(mem.data.has('ostrand_polar_')).toBe(false);
  });
});

describe('polar-store readings', () => {
  it('reads the Dragon tack angle and the ambiguous J/70 one', () => {
    expect(ps.twsFromTackAngle(ps.getPolar('Dragon'), 80)).toEqual({
      twsKn: 11.4, extrapolated: false, ambiguous: false, alternatives: [11.4], sensitivity: 2.15, impliedErrorKn: 0.9,
      illConditioned: false, trusted: true, from: 'tack angle',
    });
    expect(ps.twsFromTackAngle(ps.getPolar('J/70'), 82)).toMatchObject({
      twsKn: 13.4, ambiguous: true, alternatives: [13.4, 16.8], impliedErrorKn: 2.9, illConditioned: true, trusted: false,
    });
  });

  it('refuses far outside the table with its reason', () => {
    expect(ps.twsFromUpwindSpeed(ps.getPolar('Dragon'), 6.8)).toEqual({
      twsKn: null, outOfRange: true, observed: 6.8, tableRange: [4.28, 5.93],
      reason: 'observed upSpdKn of 6.8 lies too far outside this polar (6-16 kn) to read backwards',
      trusted: false, from: 'boat speed',
    });
    expect(ps.twsFromUpwindSpeed(ps.getPolar('Dragon'), 6.2)).toMatchObject({ twsKn: 17.6, extrapolated: true, alternatives: null });
    expect(ps.twsFromDownwindSpeed(null, 5)).toBeNull();
    expect(ps.twsFromDownwindSpeed(ps.getPolar('Dragon'), NaN)).toBeNull();
  });

  it('gives targets inside and beyond the table', () => {
    const d = ps.getPolar('Dragon');
    expect(ps.targetsAt(d, 11)).toMatchObject({ twsKn: 11, upSpdKn: 5.11, extrapolated: false });
    expect(ps.targetsAt(d, 20)).toMatchObject({ twsKn: 16, upSpdKn: 5.93, extrapolated: true });
    expect(ps.insideMeasuredRange(d, 14.7)).toBe(true);
    expect(ps.insideMeasuredRange(d, 14.8)).toBe(false);
    expect(ps.insideMeasuredRange(ps.getPolar('Etchells'), 10)).toBeNull();
  });
});
