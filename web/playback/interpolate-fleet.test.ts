import { describe, expect, it } from 'vitest';
import { distanceMeters } from '../core/geo';
import { T0, at, fixes, harness, markTrack, showRace, tableOf, track, windwardLeewardMarks, type Harness } from './test-harness';
import { courseReferences, MAX_SINGLE_STEPS, stepFixIndex, type InterpolationInput } from './interpolate-fleet';
import type { BoatTrack, TrackTable, WakePoint } from '../core/race-records';

// The line 200 m wide, the top mark 1500 m upwind.
const course = (): Record<string, BoatTrack> => windwardLeewardMarks(200, 1500);

/** A boat holding one spot `north`, `east` in leg state `leg` for ten minutes from the gun. */
const parked = (sail: string, north: number, east: number, leg: number, more: Partial<BoatTrack> = {}): BoatTrack =>
  track(sail, fixes(600, () => ({ north, east }), () => ({ leg, sog: 4, cog: 0 })), more);

function raceAt(tracks: TrackTable, ts: number): Harness {
  const h = harness();
  showRace(h, tracks);
  h.service.seek(ts);
  return h;
}

describe('interpolateFleet: positions', () => {
  it('holds a boat at its first fix before it and at its last fix after it, with speed 0', () => {
    const boat = track('DEN 1', fixes(100, (t) => ({ north: t * 2, east: 0 }), () => ({ sog: 4 }), 60));
    let h = raceAt(tableOf({ '101': boat }), T0);
    expect(h.store.get('fleet')['DEN 1']).toMatchObject({ ...at(0, 0), sog: 0, sn: '101' });
    h = raceAt(tableOf({ '101': boat }), T0 + 3600000);
    expect(h.store.get('fleet')['DEN 1']).toMatchObject({ lat: boat.waypoints[99].lat, sog: 0 });
    h.service.seek(T0 + 90500);
    const e = h.store.get('fleet')['DEN 1'];
    expect(e.sog).toBe(4);
    expect(distanceMeters(e.lat, e.lon, at(61, 0).lat, at(61, 0).lon)).toBeLessThan(0.01);
  });

  it('keeps a finished boat at its finish with no VMC', () => {
    const boat = track('DEN 2', fixes(600, (t) => ({ north: t, east: 0 }), (t) => ({ leg: t < 300 ? 4 : 5 })), {
      finishTs: T0 + 300000,
      ...{ finishLat: at(300, 5).lat, finishLon: at(300, 5).lon },
    });
    const h = raceAt(tableOf({ ...course(), '102': boat }), T0 + 400000);
    expect(h.store.get('fleet')['DEN 2']).toMatchObject({
      ...at(300, 5),
      sog: 0,
      vmc: null,
      targetName: 'Finished',
      neverFinished: false,
    });
  });

  it('never moves a mark placed by hand and holds a frozen mark while its tracker drifts', () => {
    const drifting = track('Top Mark', fixes(600, (t) => ({ north: 1500 + t, east: 0 })), {
      isMark: true,
      semanticRole: 'top',
    });
    const placedBuoy = markTrack('Mark 9', '', { north: 800, east: 800 });
    const h = harness();
    showRace(h, tableOf({ '3': drifting, '9': placedBuoy }));
    h.store.set('frozenCoursePositions', { '3': { ...at(1500, 0), sail: 'Top Mark', sn: 3 } });
    h.store.set('markPosOverrides', { '9': { ...at(10, 10), label: 'Mark 9', semanticRole: 'mark' } });
    for (const ts of [T0 + 1000, T0 + 500000]) {
      h.service.seek(ts);
      expect(h.store.get('fleet')['Top Mark']).toMatchObject(at(1500, 0));
      expect(h.store.get('fleet')['Mark 9']).toMatchObject(at(10, 10));
    }
  });

  it('replaces a fix at 0, 0 by the first valid fix and skips a track without any', () => {
    const boat = track('DEN 3', [
      { ts: T0, ...at(50, 0) },
      { ts: T0 + 1000, lat: 0, lon: 0 },
    ]);
    const none = track('DEN 4', [{ ts: T0, lat: 0, lon: 0 }]);
    const h = raceAt(tableOf({ '103': boat, '104': none }), T0 + 1000);
    expect(h.store.get('fleet')['DEN 3']).toMatchObject(at(50, 0));
    expect(h.store.get('fleet')['DEN 4']).toBeUndefined();
  });
});

describe('interpolateFleet: targets and progress', () => {
  // leg state, position (north, east) -> target, distance to it (m), progress (m)
  it.each([
    [0, -50, 0, 'Start Line', 50, -50],
    [1, 1000, 0, 'Top Mark', 500, 1000],
    [1.5, 1500, -30, 'Offset Mark', 40, 1500 + 30],
    [2, 800, 20, 'Gates', 700, 1570 + (1400 - 700)],
    [4, 700, 0, 'Finish Line', 0, 0],
  ])('leg %s at (%i, %i) aims at %s', (leg, north, east, name, dtm, progress) => {
    const h = raceAt(tableOf({ ...course(), '101': parked('DEN 1', north, east, leg) }), T0 + 1000);
    const e = h.store.get('fleet')['DEN 1'];
    expect(e.targetName).toBe(name);
    expect(e.dtm).toBeCloseTo(dtm, -1);
    if (leg !== 4) expect(Math.abs(e.progressMeters - progress)).toBeLessThanOrEqual(3);
  });

  it('measures the finish against the frozen finish ends', () => {
    const h = harness();
    showRace(h, tableOf({ ...course(), '101': parked('DEN 1', 700, 0, 4) }));
    h.service._frozenFin1 = at(0, -100);
    h.service._frozenFin2 = at(0, 100);
    h.service.seek(T0 + 1000);
    expect(h.store.get('fleet')['DEN 1'].dtm).toBeCloseTo(700, -1);
  });

  it('signs the distance to the line: behind it positive, over it negative', () => {
    const h = raceAt(
      tableOf({ ...course(), '101': parked('DEN 1', -30, 0, 0), '102': parked('DEN 2', 12, 50, 0) }),
      T0 + 1000,
    );
    expect(h.store.get('fleet')['DEN 1'].dtlLine).toBeCloseTo(30, 0);
    expect(h.store.get('fleet')['DEN 2'].dtlLine).toBeCloseTo(-12, 0);
  });

  it('takes the start line from the course store when it has one', () => {
    const h = harness();
    showRace(h, tableOf({ ...course(), '101': parked('DEN 1', -30, 0, 0) }));
    h.courses.startLine = { rc: at(-60, 100), pin: at(-60, -100) };
    h.service.seek(T0 + 1000);
    expect(h.store.get('fleet')['DEN 1'].dtlLine).toBeCloseTo(-30, 0);
  });

  it('gives the leader no distance behind and leaves DNF boats and committee boats out', () => {
    const h = raceAt(
      tableOf({
        ...course(),
        '101': parked('DEN 1', 1000, 0, 1),
        '102': parked('DEN 2', 900, 0, 1),
        '103': parked('DEN 3', 1200, 0, 1, { isDNF: true }),
      }),
      T0 + 1000,
    );
    const f = h.store.get('fleet');
    expect(f['DEN 1']).toMatchObject({ dtl: 0, dtldr: 0 });
    expect(f['DEN 2'].dtl).toBeCloseTo(100, -1);
    expect(f['DEN 2'].dtldr).toBe(f['DEN 2'].dtl);
    expect(f['DEN 3'].dtl).toBe(0);
    expect(f['Race Committee'].dtl).toBe(0);
  });

  it('flags a boat over early only between the gun and its clearing fix', () => {
    const boat = parked('DEN 1', 10, 0, 0, { isOCS: true, ocsClearTs: T0 + 30000, ocsLastFlaggedTs: T0 + 29000 });
    const h = raceAt(tableOf({ ...course(), '101': boat }), T0 + 10000);
    expect(h.store.get('fleet')['DEN 1'].isOCS).toBe(true);
    h.service.seek(T0 + 30000);
    expect(h.store.get('fleet')['DEN 1'].isOCS).toBe(false);
    h.service.seek(T0 - 1000);
    expect(h.store.get('fleet')['DEN 1'].isOCS).toBe(false);
  });

  it('moves a boat on to the next leg as soon as it leaves the offset mark', () => {
    // Leg 1.5 until the fix at 1500 s, leg 2 after; between them the boat is already 30 m from the offset.
    const wps = [
      { ts: T0, ...at(1500, -60), leg: 1.5, cog: 180, sog: 5 },
      { ts: T0 + 20000, ...at(1440, -70), leg: 2, cog: 180, sog: 5 },
    ];
    const h = raceAt(tableOf({ ...course(), '101': track('DEN 1', wps) }), T0 + 10000);
    expect(h.store.get('fleet')['DEN 1'].leg).toBe(2);
    h.service.seek(T0 + 1000);
    expect(h.store.get('fleet')['DEN 1'].leg).toBe(1.5);
  });
});

describe('interpolateFleet: entries, headings and wakes', () => {
  it('updates the same entry objects in place on every tick, in a new map', () => {
    const h = raceAt(tableOf({ '101': track('DEN 1', fixes(600, (t) => ({ north: t, east: 0 }))) }), T0);
    const first = h.store.get('fleet');
    h.service.currentTs = T0 + 1000;
    h.service.interpolateFleet();
    const second = h.store.get('fleet');
    expect(second).not.toBe(first);
    expect(second['DEN 1']).toBe(first['DEN 1']);
  });

  // Labels that two devices share: each keeps an entry of its own, under its label with its id once the label is taken.
  it.each([
    ['two boats with one sail number', { '10': 'DEN 1', '20': 'DEN 1', '30': 'DEN 3' }, { 'DEN 1': '10', 'DEN 1 (20)': '20', 'DEN 3': '30' }],
    ['a boat set as the top mark beside the mark of that name', { '3': 'Top Mark', '101': 'Top Mark' }, { 'Top Mark': '3', 'Top Mark (101)': '101' }],
  ])('gives each device its own entry: %s', (_, labels, want) => {
    const tracks = course();
    for (const [id, label] of Object.entries(labels)) {
      tracks[id] = id === '3' ? tracks[id] : parked(label, 200 + Number(id), 0, 1);
    }
    const h = raceAt(tableOf(tracks), T0 + 60000);
    const fleet = h.store.get('fleet');
    for (const [key, sn] of Object.entries(want)) {
      expect(fleet[key]).toMatchObject({ sn, sail: labels[sn as keyof typeof labels] });
    }
    // Ticks keep every device on its own entry.
    const held = fleet['DEN 1 (20)'] ?? fleet['Top Mark (101)'];
    h.service.currentTs += 1000;
    h.service.interpolateFleet();
    expect(Object.values(h.store.get('fleet')).filter((e) => e === held)).toHaveLength(1);
    expect(new Set(Object.values(h.store.get('fleet')).map((e) => e.sn)).size).toBe(Object.keys(h.store.get('fleet')).length);
  });

  it('drops the entries of an ignored device', () => {
    const h = raceAt(
      tableOf({
        '101': track('DEN 1', fixes(60, () => ({ north: 0, east: 0 }))),
        '102': track('DEN 2', fixes(60, () => ({ north: 9, east: 0 }))),
      }),
      T0,
    );
    h.service.boatTracks['101'].semanticRole = 'ignored';
    h.service.currentTs = T0 + 1000;
    h.service.interpolateFleet();
    expect(h.store.get('fleet')['DEN 1']).toBeUndefined();
  });

  it('restarts the heading from the fix after a seek and smooths it while playing', () => {
    // Sailing east (cog 90) while the logged course says 45.
    const boat = track('DEN 1', fixes(600, (t) => ({ north: 0, east: t * 3 }), () => ({ cog: 45 })));
    const h = raceAt(tableOf({ '101': boat }), T0 + 10000);
    let e = h.store.get('fleet')['DEN 1'];
    expect(e.cog).toBe(45);
    expect(e.history).toHaveLength(1);
    h.service.currentTs += 1000;
    h.service.interpolateFleet();
    e = h.store.get('fleet')['DEN 1'];
    // 45 + (90 - 45) x 0.12
    expect(e.cog).toBeCloseTo(50.4, 1);
    expect(e.history).toHaveLength(2);
    h.service.seek(T0 + 20000);
    expect(h.store.get('fleet')['DEN 1'].cog).toBe(45);
    expect(h.store.get('fleet')['DEN 1'].history).toHaveLength(1);
  });

  it('drops the points of a carried wake that are no place (a race file\'s), and grows the wake from the others', () => {
    const boat = track('DEN 1', fixes(600, (t) => ({ north: t * 8, east: 0 }), () => ({ cog: 0 })));
    const h = raceAt(tableOf({ '101': boat }), T0 + 10000);
    const e = h.store.get('fleet')['DEN 1'];
    const good = { ...at(30, 0), ts: T0 + 7000 };
    e.history = [good, { lat: Number.NaN, lon: 12.5, ts: T0 + 8000 }, { ...at(35, 0), ts: Number.NaN }];
    h.service.currentTs += 1000;
    h.service.interpolateFleet();
    const wake = h.store.get('fleet')['DEN 1'].history!;
    expect(wake[0]).toBe(good);
    expect(wake.slice(1).map((p) => p.ts)).toEqual([T0 + 11000]);
    // The same wake goes on growing tick by tick, every point a place.
    for (let i = 0; i < 5; i++) {
      h.service.currentTs += 1000;
      h.service.interpolateFleet();
    }
    const grown = h.store.get('fleet')['DEN 1'].history!;
    expect(grown).toBe(wake);
    expect(grown.map((p) => p.ts)).toEqual([T0 + 7000, T0 + 11000, T0 + 12000, T0 + 13000, T0 + 14000, T0 + 15000, T0 + 16000]);
  });

  it('keeps the wake about 200 m long with points at least 5 m apart on a straight course', () => {
    const boat = track('DEN 1', fixes(3600, (t) => ({ north: t * 4, east: 0 }), () => ({ cog: 0 })));
    const h = raceAt(tableOf({ '101': boat }), T0);
    for (let i = 0; i < 600; i++) {
      h.service.currentTs += 500;
      h.service.interpolateFleet();
    }
    const wake = h.store.get('fleet')['DEN 1'].history!;
    let length = 0;
    for (let i = 1; i < wake.length; i++) {
      const d = distanceMeters(wake[i - 1].lat, wake[i - 1].lon, wake[i].lat, wake[i].lon);
      expect(d).toBeGreaterThan(5);
      length += d;
    }
    expect(length).toBeGreaterThan(190);
    expect(length).toBeLessThanOrEqual(200 + 6.1);
  });
});

describe('interpolateFleet: the wake cut tick by tick', () => {
  /** The cut measured from scratch: the newest 200 m, the segment that crosses it kept whole. */
  function cut(points: WakePoint[]): WakePoint[] {
    let sum = 0;
    for (let i = points.length - 1; i > 0; i--) {
      sum += distanceMeters(points[i - 1].lat, points[i - 1].lon, points[i].lat, points[i].lon);
      if (sum > 200) return points.slice(Math.max(0, i - 1));
    }
    return points;
  }

  it('cuts each wake where measuring it whole would, through turns, a seek and a wake replaced from outside', () => {
    // Tacks every 40 s: the wake's points come 1.2 m apart through the turns and 5 m apart between them.
    const zigzag = (t: number) => ({ north: t * 3, east: (Math.floor(t / 40) % 2 ? 40 - (t % 40) : t % 40) * 3 });
    const h = raceAt(tableOf({ '101': track('DEN 1', fixes(3600, zigzag)) }), T0);
    let expected: WakePoint[] = [];
    let wake = h.store.get('fleet')['DEN 1'].history!;
    const step = (ms: number) => {
      h.service.currentTs += ms;
      h.service.interpolateFleet();
      const now = h.store.get('fleet')['DEN 1'].history!;
      if (now !== wake || !expected.includes(now[0])) expected = now.slice(0, 1);
      wake = now;
      if (now.at(-1) !== expected.at(-1)) expected = cut([...expected, now.at(-1)!]);
      expect(now).toEqual(expected);
      expect(now.every((p, i) => p === expected[i])).toBe(true);
    };
    for (let i = 0; i < 400; i++) step(700);
    h.service.seek(T0 + 120000);
    for (let i = 0; i < 200; i++) step(900);
    // A wake someone else shortened: measured again from what it holds.
    const entry = h.store.get('fleet')['DEN 1'];
    entry.history!.splice(0, 5);
    expected = entry.history!.slice();
    for (let i = 0; i < 200; i++) step(700);
    expect(wake.length).toBeGreaterThan(40);
  });
});

describe('stepFixIndex', () => {
  /** The carried index moved one fix at a time, as far as it takes. */
  function stepped(times: readonly number[], from: number, ts: number): number {
    let i = Math.min(Math.max(from, 0), times.length - 1);
    while (i + 1 < times.length && times[i + 1] <= ts) i++;
    while (i > 0 && times[i] > ts) i--;
    return i;
  }
  const ten = Array.from({ length: 400 }, (_, k) => T0 + k * 100);
  const dupes = ten.map((t, k) => (k % 7 === 3 ? ten[k - 1] : t));
  const unordered = ten.map((t, k) => (k === 250 ? T0 : t));
  it.each([
    ['10 Hz fixes', ten],
    ['fixes sharing a time', dupes],
    ['a fix out of time order', unordered],
  ])('lands where single steps land, near and far, forwards and back (%s)', (_what, times) => {
    const boat = track('DEN 1', times.map((ts) => ({ ts, ...at(0, 0) })));
    const playheads = [T0 - 1000, T0 + 550, T0 + 550 + MAX_SINGLE_STEPS * 100, T0 + 30000, T0 + 30010, T0 + 25049.5,
      T0 + 30000 - MAX_SINGLE_STEPS * 100, T0 + 60000, T0 + 39900, T0, T0 + 10 * 60000, T0 + 300, Number.NaN, T0 + 20000];
    for (const ts of playheads) {
      const want = stepped(times, boat.currentWpIdx, ts);
      expect([ts, stepFixIndex(boat, ts)]).toEqual([ts, want]);
      expect(boat.currentWpIdx).toBe(want);
    }
  });
});

describe('courseReferences', () => {
  it("takes the gate midpoint between one gate's two ends (the America's Cup race's gate labels in device order)", () => {
    const tracks = tableOf({
      '124': markTrack('Right Gate 1', 'right_gate', { north: 100, east: 60 }),
      '127': markTrack('Right Gate 2', 'right_gate', { north: 2000, east: 60 }),
      '128': markTrack('Left Gate 2', 'left_gate', { north: 2000, east: -60 }),
      '133': markTrack('Left Gate 1', 'left_gate', { north: 100, east: -60 }),
    });
    const positionAt = (id: string) => ({ lat: tracks[id].waypoints[0].lat, lon: tracks[id].waypoints[0].lon });
    const ref = courseReferences({ tracks, ts: T0, positionAt, leftGateSn: null, rightGateSn: null } as unknown as InterpolationInput);
    expect(ref.leftGate).toEqual(positionAt('133'));
    expect(ref.rightGate).toEqual(positionAt('124'));
    expect(distanceMeters(ref.gateMid!.lat, ref.gateMid!.lon, at(100, 0).lat, at(100, 0).lon)).toBeLessThan(0.01);
  });
});
