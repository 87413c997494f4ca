// The shared blocks of the race files: name parts, meta, legs, derived wind and boat records.
import { describe, expect, it } from 'vitest';
import { quietStore } from '../playback/test-harness';
import {
  boatRecord,
  derivedWindForExport,
  exportMeta,
  LADDER_FOR_THE_READER,
  legsForExport,
  nameParts,
  raceNumberAt,
  startNumberAt,
  WIND_NOT_CALCULATED,
} from './blocks';

const NOW = new Date(Date.UTC(2026, 6, 18, 23, 59, 59, 5));

describe('nameParts', () => {
  it.each([
    [{ eventId: 'ev1', division: 'Open / Mixed' }, false, { event: 'ev1', division: 'open___mixed' }],
    [{ eventId: null, division: null }, false, { event: 'event', division: 'unknown' }],
    [{ eventId: 'a/../b\\c', division: 'X' }, false, { event: 'a_.._b_c', division: 'x' }],
    [{ eventId: 'a/../b', division: 'X' }, true, { event: 'a____b', division: 'x' }],
  ])('%j (folder %s)', (state, folder, want) => {
    const s = quietStore();
    s.set('eventId', state.eventId);
    s.set('division', state.division);
    expect(nameParts(s, NOW, folder)).toMatchObject({ ...want, date: '2026-07-18' });
  });
});

describe('raceNumberAt and startNumberAt', () => {
  it('numbers two starts of one race', () => {
    const s = quietStore();
    const r = (n: number | null, st: number | null) => ({ race_number: n, start_number: st, begin: 0, start: 0, end: 0 });
    s.set('races', [r(1, 1), r(2, 1), r(2, 2), r(3, 1)]);
    expect([0, 1, 2, 3].map((i) => [raceNumberAt(s, i), startNumberAt(s, i)])).toEqual([[1, null], [2, 1], [2, 2], [3, null]]);
    s.set('races', [r(null, null), r(null, null)]);
    expect(raceNumberAt(s, 1)).toBe(2);
    expect(raceNumberAt(s, 5)).toBe(6);
  });
});

describe('exportMeta', () => {
  it('keeps its field order and resolves the event name past placeholder names', () => {
    const s = quietStore();
    s.set('regattaInfo', { eventName: 'Untitled ' } as never);
    s.set('eventName', 'Spring Cup');
    const meta = exportMeta(s, NOW, { exportVersion: '1.1', exportedBy: 'Selvane V2' });
    expect(Object.keys(meta)).toEqual(['exportTimestamp', 'eventId', 'eventName', 'division', 'class', 'venue',
      'activeRaceIndex', 'raceNumber', 'startNumber', 'appVersion', 'exportVersion', 'exportedBy']);
    expect(meta).toMatchObject({ exportTimestamp: '2026-07-18T23:59:59.005Z', eventName: 'Spring Cup', eventId: null,
      activeRaceIndex: 0, raceNumber: 1, startNumber: null, appVersion: '4.9.0' });
  });
});

describe('legsForExport', () => {
  const info = { legs: 3, sourceLegs: [1, 2, 4], boatsPerLeg: [5, 5, 4], fleetSize: 5, assumed: false, note: 'n' };
  const t = (legCount: number | undefined, reached: number, more = {}) =>
    ({ sailNum: 'x', isMark: false, isRC: false, legCount, courseWalk: { roundings: [], legs: [], reached }, ...more }) as never;

  it('gives the ladder form without a course walk, and null without a leg count', () => {
    expect(legsForExport({ raceLegCountInfo: null, courseWalkCourse: [], boatTracks: {} })).toBeNull();
    expect(legsForExport({ raceLegCountInfo: info, courseWalkCourse: [], boatTracks: {} })).toEqual({
      count: 3, countedFromTracks: true, sourceLegs: [1, 2, 4], boatsPerLeg: [5, 5, 4], fleetSize: 5, note: 'n',
      forTheReader: LADDER_FOR_THE_READER,
    });
  });

  it('gives the course-walk form with the upper median of the walked boats and repeated mark names kept', () => {
    const marks = [{ name: 'Mark 1' }, { name: 'Gate' }, { name: 'Mark 1' }];
    const legs = legsForExport({
      raceLegCountInfo: info,
      courseWalkCourse: marks,
      boatTracks: { 1: t(4, 3), 2: t(5, 3), 3: t(NaN, 1), 4: t(9, 3, { isMark: true }), 5: t(3, 2) },
    })!;
    expect(legs).toMatchObject({ count: 4, roundingOrder: ['Mark 1', 'Gate', 'Mark 1'], boatsRoundingEveryMark: 2, boatsWalked: 4 });
    expect(legs.note).toBe('4 legs, from the course the fleet actually sailed: Start → Mark 1 → Gate → Mark 1 → Finish. ' +
      '2 of 4 tracked boats rounded every mark. A leg runs from one rounding to the next; leg 1 starts at the gun.');
  });
});

describe('derivedWindForExport', () => {
  it('says why there is no wind', () => {
    const s = quietStore();
    expect(derivedWindForExport(s)).toEqual({ available: false, reason: WIND_NOT_CALCULATED });
    s.set('derivedWind', { ok: false, tacks: 0, gybes: 0 } as never);
    expect(derivedWindForExport(s)).toEqual({ available: false, reason: 'could not be derived' });
  });

  it('puts the rounded manoeuvres where the counts were', () => {
    const s = quietStore();
    const m = { ts: 1, lat: 54.12345649, lon: -18.1234565, axis: 0, angle: 80.25, cogIn: 10.5, cogOut: 90.4, sogIn: 5.125,
      sogOut: 6, durIn: 1, durOut: 1, gapSec: 0, sail: 'A', twd: 220.25 };
    s.set('derivedWind', { ok: true, method: 'm', twd: 220, tacks: 1, gybes: 0, manoeuvres: { tacks: [m], gybes: [] }, series: [] } as never);
    const w = derivedWindForExport(s);
    expect(Object.keys(w)).toEqual(['available', 'ok', 'method', 'twd', 'tacks', 'gybes', 'series', 'counts', 'howToRead']);
    expect(w.tacks).toEqual([{ ts: 1, lat: 54.123456, lon: -18.123456, twd: 220.3, angle: 80.3, cogIn: 11, cogOut: 90,
      sogIn: 5.13, sogOut: 6, sail: 'A' }]);
    expect(w.counts).toEqual({ tacks: 1, gybes: 0 });
    expect(Object.keys(w.howToRead as object)).toEqual(['twd', 'tws', 'twa', 'localWind', 'settledCourse', 'twdGybes', 'angles']);
  });
});

describe('boatRecord', () => {
  it('writes the track fields in order without working fields, and normalises three', () => {
    const track = { sailNum: 'A', color: '#fff', isMark: false, isRC: true, semanticRole: '', markSource: null,
      currentWpIdx: 4, waypoints: [], ocsClearTs: Infinity, totalDistMeters: 812.6, history: [], smoothedCog: 3,
      _cache: 1, fn: () => 1 } as never;
    expect(boatRecord(track, '7')).toEqual({ sn: '7', sailNum: 'A', color: '#fff', isMark: false, isRC: true,
      semanticRole: 'rc', markSource: null, ocsClearTs: null, totalDistMeters: 813 });
    expect(Object.keys(boatRecord(track, '7'))[0]).toBe('sn');
  });
});
