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

describe('countLegs and leg names', () => {
  const boat = (...legs: (number | undefined)[]) => ({
    isMark: false,
    isRC: false,
    waypoints: legs.map((leg, i) => ({ ts: i, lat: 45, lon: 5, leg })),
  });
  it('counts states reached by enough competitors and says so', () => {
    const c = course.countLegs({
      '1': boat(0, 1, 1.5, 4, 5),
      '2': boat(1, 4),
      '3': boat(undefined, 1, 4),
      '90': { isMark: true, waypoints: [{ ts: 0, lat: 45, lon: 5, leg: 2 }] },
      '91': { isRC: true, waypoints: [{ ts: 0, lat: 45, lon: 5, leg: 2 }] },
      '92': null,
    });
    expect(c).toMatchObject({ legs: 2, sourceLegs: [1, 4], boatsPerLeg: [3, 3], fleetSize: 3, need: 2, assumed: false });
    expect(c.note).toContain('They are renumbered 1..2 here.');
    expect(course.countLegs(undefined)).toMatchObject({ legs: 4, assumed: true, fleetSize: 0, need: 1 });
  });
  it('names legs from the display leg', () => {
    expect(course.legName(2, 3, 3)).toBe('1st Upwind');
    expect(course.legName(4, 4, 3)).toBe('Beat to Finish');
    expect(course.legName(2, 4)).toBe('Run to Gate');
    expect(course.ordinal(12)).toBe('12th');
    expect(course.perLegTable(3, 0)).toEqual({ 1: 0, 2: 0, 3: 0 });
    expect(course.perLegTable(2, (leg) => leg * 10)).toEqual({ 1: 10, 2: 20 });
    expect(course.perLegTable(0, Infinity)).toEqual({});
    expect(course.legIndexByState([1, 4])).toEqual({ 1: 1, 4: 2 });
  });
});

describe('screens of saved course data', () => {
  // Five boats sailing 2 km east, a fix every 10 m.
  const fleet = Array.from({ length: 5 }, () =>
    Array.from({ length: 201 }, (_, i) => ({ ts: i * 1000, ...at(0, i * 10) })),
  );
  it('keeps what the fleet sailed near and drops the rest', () => {
    const positions = {
      '101': { ...at(119, 1000), role: 'top' },
      '102': { ...at(121.2, 1000), role: 'top', extra: 'kept as given' },
      manual_x: at(-400, 500),
    };
    const s = course.screenPositions(positions, [...fleet, null, []]);
    expect(s.checked).toBe(true);
    expect(Object.keys(s.kept)).toEqual(['101']);
    expect(s.kept['101']).toBe(positions['101']);
    expect(s.dropped).toEqual([
      { key: '102', role: 'top', approachM: 121 },
      { key: 'manual_x', role: null, approachM: 400 },
    ]);
    expect(s.why).toBe('a mark of this course has boats passing within 120 m (6% of the 2000 m course, floor 80 m)');
    const few = course.screenPositions(positions, fleet.slice(0, 2));
    expect(few.checked).toBe(false);
    expect(few.why).toBe('only 2 boat track(s) — too few to ask the fleet');
    expect(Object.keys(few.kept)).toEqual(['101', '102', 'manual_x']);
    expect(course.fleetExtentMeters(fleet)).toBeCloseTo(2000, 0);
    expect(course.medianClosestApproach(at(50, 0), fleet)).toBeCloseTo(50, 1);
  });
  it('checks roles against the course definition', () => {
    const check = course.checkRolesAgainstSchema(
      { '11': 'top', '12': 'rc', manual_top: 'pin', '13': 'coach', '14': 'constructor' },
      [
        { sn: 11, achievement_type: 'start_line' },
        { sn: '12', achievement_type: 'finish_line' },
        { sn: 13, achievement_type: 'gate_zone' },
        { sn: 14, achievement_type: 'toString' },
      ],
    );
    expect(check.checked).toBe(true);
    expect(check.kept).toEqual({ '12': 'rc', manual_top: 'pin', '14': 'constructor' });
    expect(check.dropped.map((d) => [d.sn, d.role, d.type])).toEqual([
      ['11', 'top', 'start_line'],
      ['13', 'coach', 'gate_zone'],
    ]);
    expect(course.describeDroppedRoles(check.dropped.slice(0, 1))).toBe(
      'sn 11 was saved as "top", but DoroZuded calls it start_line (only pin, rc make sense there)',
    );
    expect(course.describeDroppedRoles(undefined)).toBe('');
    expect(course.checkRolesAgainstSchema({ '11': 'top' }, []).why).toBe(
      'no course schema for this division — nothing to check against',
    );
  });
});

describe('rounding zones', () => {
  // Ten boats round one mark on each of two laps twenty minutes apart: north in, south-west out, 5 m/s.
  const lap = (t0: number, east: number) => {
    const fixes: { ts: number; lat: number; lon: number; cog: number; sog: number }[] = [];
    for (let s = -60; s <= 60; s++) {
      const p = s < 0 ? at(5 * s, east) : at(-5 * s * Math.SQRT1_2, east - 5 * s * Math.SQRT1_2);
      fixes.push({ ts: t0 + s * 1000, ...p, cog: s < 0 ? 0 : 225, sog: 10 });
    }
    return fixes;
  };
  const fleet = Array.from({ length: 10 }, (_, b) => [...lap(b * 10000, 3 * b), ...lap(1200000 + b * 10000, 3 * b)]);

  it('finds one zone visited once per lap and matches the mark device to it', () => {
    expect(course.detectTurns(fleet[0])).toHaveLength(2);
    const scan = course.scanRoundingZones(fleet);
    expect(scan.fleetSize).toBe(10);
    expect(scan.zones).toHaveLength(1);
    expect(scan.zones[0]).toMatchObject({ id: 1, boats: 10, fleetShare: 1, turns: 20, visits: 2 });
    expect(scan.visits!.map((v) => v.order)).toEqual([1, 2]);
    const m = course.matchMarksToZones([{ sn: '7', ...at(20, 10) }, { sn: '8', ...at(900, 0) }, null], scan.zones, scan.radiusM);
    expect(m[0]).toMatchObject({ sn: '7', rounded: true });
    expect(m[0].zone).toBe(scan.zones[0]);
    expect(m[1]).toMatchObject({ sn: '8', rounded: false, zone: null });
    expect(m[2]).toEqual({ sn: undefined, zone: null, distM: null, rounded: false });
  });
  it('stops early without enough tracks and leaves out the visits', () => {
    const scan = course.scanRoundingZones(fleet.slice(0, 2));
    expect(scan.zones).toEqual([]);
    expect('visits' in scan).toBe(false);
    expect(course.scanRoundingZones(fleet, { minBoatsForZone: 11 }).fleetSize).toBe(10);
  });
  it('averages directions and takes upper medians', () => {
    expect(course.circularMeanDeg([90, 90, 180, 'x'])).toBeCloseTo(116.565, 3);
    expect(course.circularMeanDeg([])).toBeNull();
    expect(course.upperMedian([4, 1, 3, 2])).toBe(3);
    expect(course.upperMedian([])).toBeNull();
  });
});

describe('defaults', () => {
  it('the page and the engine hold the same defaults', () => {
    const d = course.engineDefaults();
    expect(d.ROUNDING_DEFAULTS).toEqual(course.ROUNDING_DEFAULTS);
    expect(d.SCREEN_DEFAULTS).toEqual(course.SCREEN_DEFAULTS);
    expect(d.ZONE_SCAN_DEFAULTS).toEqual(course.ZONE_SCAN_DEFAULTS);
  });
});
