import { beforeAll, describe, expect, it } from 'vitest';
import * as course from './course';
import { loadEngineNode } from './load-node';

beforeAll(async () => {
  await loadEngineNode();
});

// Points laid out in metres around a reference on open water (flat enough at this scale).
const REF = { lat: 45, lon: 5 };
const at = (northM: number, eastM: number) => ({
  lat: REF.lat + northM / 111195,
  lon: REF.lon + eastM / (111195 * Math.cos((REF.lat * Math.PI) / 180)),
});

describe('catalogues', () => {
  it('labels roles with their mark number and passes unknown roles through', () => {
    expect(course.markRoleLabel('left_gate')).toBe('Mark 4p — Leeward gate, port');
    expect(course.markRoleLabel('pin')).toBe('Start line, pin end');
    expect(course.markRoleLabel('coach')).toBe('coach');
    expect(course.markRoles()).toHaveLength(18);
    expect(course.markRoles()[0]).toEqual({ role: 'top', number: '1', name: 'Windward', kind: 'rounding' });
  });
  it('answers only real course letters', () => {
    expect(course.courseLetterSequence('L')).toEqual(['top', 'left_gate', 'top2', 'finish']);
    expect(course.courseLetterSequence('constructor')).toBeNull();
    expect(course.courseLetterSequence('toString')).toBeNull();
  });
  it('starts the playhead two minutes before the gun, not before the data', () => {
    const T = 1.7e12;
    expect(course.playbackStartTs(T, T - 50000)).toBe(T - 50000);
    expect(course.playbackStartTs(T, T - 300000)).toBe(T - 120000);
    expect(course.playbackStartTs(null, undefined, null)).toBe(0);
  });
});

describe('buildCourseMarks and walkCourse', () => {
  const sequence = ['top', 'left_gate', 'top2', 'finish'];
  // The left gate end is relaid 100 m east during the race; the right end was placed by hand.
  const gateTrack = [
    { ts: 0, lat: at(0, -100).lat, lon: at(0, -100).lon },
    { ts: 200000, lat: at(0, 0).lat, lon: at(0, 0).lon },
  ];
  const positions = {
    top: { ...at(1000, 0), sn: '7' },
    left_gate: { ...at(0, -100), sn: '8', track: gateTrack },
    right_gate: { ...at(0, 100), sn: 'manual_right_gate' },
    wing: null,
  };

  it('builds the gate at its midpoint with a position over time', () => {
    const marks = course.buildCourseMarks(positions, sequence);
    expect(marks.map((m) => m.name)).toEqual(['Mark 1', 'Mark 4 gate', 'Mark 1']);
    expect(marks.map((m) => m.role)).toEqual(['top', 'left_gate', 'top2']);
    expect(marks[0].posAt).toBeUndefined();
    const late = marks[1].posAt!(300000)!;
    expect(late.lat).toBeCloseTo(at(0, 50).lat, 9);
    expect(late.lon).toBeCloseTo(at(0, 50).lon, 9);
    expect(course.markPositionAt(marks[0], 0)).toEqual({ lat: marks[0].lat, lon: marks[0].lon });
  });

  it('walks a lap from the gun, with roundings, legs and the open leg', () => {
    const marks = course.buildCourseMarks(positions, sequence);
    const fixes: { ts: number; lat: number; lon: number; cog: number; sog: number }[] = [];
    let ts = 100000;
    for (let n = -200; n <= 1100; n += 20) fixes.push({ ts: (ts += 1000), ...at(n, 20), cog: 0, sog: 10 });
    for (let n = 1100; n >= -100; n -= 20) fixes.push({ ts: (ts += 1000), ...at(n, 30), cog: 180, sog: 10 });
    const walk = course.walkCourse(fixes, marks, { gunTs: 100500 });
    expect(walk.roundings.map((r) => [r.name, r.how, r.witnessed])).toEqual([
      ['Mark 1', 'close and turning away', true],
      ['Mark 4 gate', 'close and turning away', true],
    ]);
    // The gate had moved to its later place: its midpoint is then 50 m east of the listed one.
    expect(walk.roundings[1].markMovedM).toBe(50);
    expect(walk.reached).toBe(2);
    expect(walk.legs).toEqual([
      { leg: 1, from: 'Start', to: 'Mark 1', start: 100500, end: walk.roundings[0].ts, witnessed: true },
      { leg: 2, from: 'Mark 1', to: 'Mark 4 gate', start: walk.roundings[0].ts, end: walk.roundings[1].ts, witnessed: true },
      { leg: 3, from: 'Mark 4 gate', to: 'Mark 1', start: walk.roundings[1].ts, end: null, witnessed: true },
    ]);
    // Plain marks (a course restored from a file) stand still; columns give the same walk as records.
    const plain = marks.map(({ role, lat, lon, name }) => ({ role, lat, lon, name }));
    const cols = course.toFixColumns(fixes);
    expect(course.walkCourse(cols, plain, { gunTs: 100500 }).roundings[1].markMovedM).toBe(0);
  });

  it('lays the options over the defaults key by key', () => {
    const marks = course.buildCourseMarks({ top: at(0, 0) }, ['top']);
    const fixes = [
      { ts: 1, ...at(-300, 0), cog: 0, sog: 2 },
      { ts: 2, ...at(-100, 0), cog: 0, sog: 2 },
      { ts: 3, ...at(-111, 0), cog: 0, sog: 2 },
    ];
    expect(course.walkCourse(fixes, marks).roundings[0].how).toBe('approached then receded');
    expect(course.walkCourse(fixes, marks, { recedeM: 20 }).roundings).toEqual([]);
    expect(course.walkCourse(fixes, marks, { minSogKn: 3 }).roundings).toEqual([]);
    expect(course.walkCourse(null, marks)).toEqual({ roundings: [], legs: [], reached: 0 });
    expect(course.walkCourse(fixes, [])).toEqual({ roundings: [], legs: [], reached: 0 });
  });
});
