import { describe, expect, it } from 'vitest';
import type { BoatTrack, Fleet, FleetEntry, Waypoint } from '../core/race-records';
import { columnsFromWaypoints, waypointView } from '../core/track-columns';
import {
  axisRungs,
  buildCourseDrawing,
  isGenericMarkLabel,
  markOpacity,
  pickLeader,
  type CoursePosition,
  type CourseStoreView,
  type DrawingInput,
  type LngLat,
  type PlaybackView,
} from './course-drawing';
import { destinationPoint, distanceMeters } from '../core/geo';
import { fleetEntry, fleetOf, track as boatTrack } from '../playback/test-harness';

// A course off Rungsted: committee boat and pin 600 m apart, windward mark 1 km up the middle.
const RC = { lat: 55.9, lon: 12.548 };
const PIN = { lat: 55.9, lon: 12.5576 };
const TOP = { lat: 55.909, lon: 12.5528 };
const GUN = 1_760_000_000_000;

function entry(sail: string, over: Partial<FleetEntry> = {}): FleetEntry {
  return fleetEntry(sail, over.sn ?? sail.replace(/\D/g, ''), {
    lat: 55.902, lon: 12.552, state: 'Racing', targetName: '', progressMeters: 0, vmc: null, vmg: null,
    secondsSincePing: null, ...over,
  });
}
const mark = (sail: string, sn: string, at: { lat: number; lon: number }, role: string, over: Partial<FleetEntry> = {}) =>
  entry(sail, { sn, ...at, isMark: true, semanticRole: role, leg: 0, color: '#eab308', ...over });
const committee = (over: Partial<FleetEntry> = {}) =>
  entry('Race Committee', { sn: '900', ...RC, isRC: true, semanticRole: 'rc', leg: 0, color: '#22c55e', ...over });

const wake = (lat: number, lon: number, n = 5) =>
  Array.from({ length: n }, (_, k) => ({ lat: lat - (n - k) * 0.0001, lon, ts: GUN + k * 1000 }));

function baseFleet(): Fleet {
  return fleetOf(
    committee(),
    mark('Pin end', '901', PIN, 'pin'),
    mark('Top Mark', '902', TOP, 'top'),
    entry('DEN 1', { sn: '1', history: wake(55.902, 12.551) }),
    entry('DEN 2', { sn: '2', lat: 55.903, lon: 12.553, history: wake(55.903, 12.553) }),
  );
}

function draw(fleet: Fleet, over: Partial<DrawingInput> = {}, state: DrawingInput['state'] = {}) {
  return buildCourseDrawing({ fleet, state, rebuildTrails: true, ...over });
}

type LoosePosition = Omit<CoursePosition, 'role' | 'sail'> & { role?: string | null; sail?: string | null };

class FakeCourseStore implements CourseStoreView {
  readonly positions: Record<string, CoursePosition>;
  constructor(positions: Record<string, LoosePosition> = {}) {
    this.positions = Object.fromEntries(
      Object.entries(positions).map(([k, p]) => [k, { ...p, role: p.role ?? null, sail: p.sail ?? null }]),
    );
  }
  getAllPositions() {
    return this.positions;
  }
  getPosition(key: string) {
    return this.positions[key] ?? null;
  }
  getPositionByRole(role: string) {
    return this.positions[role] ?? Object.values(this.positions).find((p) => p.role === role) ?? null;
  }
  getStartLine() {
    const byRole = (r: string) => Object.values(this.positions).find((p) => p.role === r) ?? null;
    return { rc: byRole('rc') ?? byRole('coach'), pin: byRole('pin') };
  }
}

const track = (waypoints: Waypoint[], over: Partial<BoatTrack> = {}): BoatTrack =>
  boatTrack('DEN 1', waypoints, { color: '#f87171', ...over });
/** A fix a second for ten minutes from the gun, sailing north; leg 0 for the first minute. */
const fixes = (n = 600): Waypoint[] =>
  Array.from({ length: n }, (_, k) => ({ ts: GUN + k * 1000, lat: 55.9 + k * 0.00003, lon: 12.552, leg: k < 60 ? 0 : 1 }));

const props = (d: ReturnType<typeof draw>, sn: string) => d.fleetPoints.find((f) => f.properties.sn === sn)?.properties;

describe('buildCourseDrawing: boats, selection and wakes', () => {
  it('shows every competitor with its wake and no trail while nothing is selected', () => {
    const d = draw(baseFleet());
    expect(props(d, '1')).toMatchObject({ icon: 'knarr', opacity: 1, sail: 'DEN 1', isSelected: false });
    expect(d.wakes!.map((w) => w.properties.opacity)).toEqual([0.4, 0.4]);
    // The wake ends at the boat.
    expect(d.wakes![0].geometry.coordinates.at(-1)).toEqual([12.552, 55.902]);
    expect(d.trails!.filter((t) => t.properties.color === '#f87171')).toEqual([]);
  });

  it('dims and blanks the others when one boat is selected, and draws its trail instead of its wake', () => {
    const d = draw(baseFleet(), {}, { selectedBoats: ['1'] });
    expect(props(d, '1')).toMatchObject({ opacity: 1, sail: 'DEN 1', isSelected: true });
    expect(props(d, '2')).toMatchObject({ opacity: 0.15, sail: '', isSelected: false });
    expect(d.wakes!.map((w) => w.properties.opacity)).toEqual([0.12]);
    const trail = d.trails!.find((t) => t.properties.isSelected);
    expect(trail?.properties.opacity).toBe(0.85);
  });

  it('matches the selection by device id or by label', () => {
    for (const sel of [['1'], ['DEN 1']]) {
      expect(props(draw(baseFleet(), {}, { selectedBoats: sel }), '1')?.isSelected, sel[0]).toBe(true);
    }
  });

  it('drops a finished boat from the map but keeps its trail while selected', () => {
    const fleet = baseFleet();
    fleet['DEN 1'].leg = 5;
    const d = draw(fleet, {}, { selectedBoats: ['1'] });
    expect(props(d, '1')).toBeUndefined();
    expect(d.trails!.some((t) => t.properties.isSelected)).toBe(true);
  });

  it('skips entries without a usable position, ignored or deleted', () => {
    const fleet = fleetOf(
      entry('A', { sn: 'a', lat: NaN }),
      entry('B', { sn: 'b', lat: 0, lon: 0 }),
      entry('C', { sn: 'c', semanticRole: 'ignored' }),
      entry('D', { sn: 'd', ...({ deleted: true } as object) }),
      entry('E', { sn: 'e' }),
    );
    expect(draw(fleet).fleetPoints.map((f) => f.properties.sn)).toEqual(['e']);
  });

  it('draws a wake carried from rebuild to rebuild as a fresh copy of it draws', () => {
    // The clock grows the wake at its end and cuts it at its start in place; a point without a position stays out.
    const history = wake(55.902, 12.551, 8);
    history.splice(3, 0, { lat: NaN, lon: 12.551, ts: GUN + 2500 });
    const entryOf = (h: typeof history) => entry('DEN 1', { sn: '1', history: h });
    const steps: ((h: typeof history) => void)[] = [
      () => {},
      (h) => h.push({ lat: 55.9021, lon: 12.5511, ts: GUN + 9000 }),
      (h) => h.splice(0, 2),
      (h) => { h.splice(0, 3); h.push({ lat: 55.9023, lon: 12.5512, ts: GUN + 10000 }, { lat: 55.9025, lon: 12.5514, ts: GUN + 11000 }); },
      (h) => { h[2] = { lat: 55.9019, lon: 12.5509, ts: GUN + 8500 }; },
      (h) => h.splice(0, h.length - 1),
    ];
    for (const step of steps) {
      step(history);
      const carried = draw(fleetOf(entryOf(history))).wakes!.map((w) => w.geometry.coordinates);
      expect(carried).toEqual(draw(fleetOf(entryOf(history.slice()))).wakes!.map((w) => w.geometry.coordinates));
    }
    expect(draw(fleetOf(entryOf(history))).wakes).toEqual([]);
  });

  it('leaves the wakes and trails out of a drawing between rebuilds', () => {
    const d = draw(baseFleet(), { rebuildTrails: false });
    expect([d.trails, d.wakes]).toEqual([null, null]);
    expect(d.fleetPoints).toHaveLength(5);
  });
});

describe('buildCourseDrawing: marks', () => {
  it.each([
    ['top2 before the second beat', 'top2', 1.5, true, false, 0.3],
    ['top2 on the second beat', 'top2', 3, true, false, 1],
    ['first top during the second beat', 'top', 3, true, false, 0.3],
    ['first top without a second one', 'top', 3, false, false, 1],
    ['offset during the second beat', 'offset', 3.5, false, true, 0.3],
    ['offset on the first beat', 'offset', 1, false, true, 1],
    ['a gate', 'left_gate', 4, true, true, 1],
  ])('%s', (_name, role, leg, top2, offset2, want) => {
    expect(markOpacity(role, leg, top2, offset2)).toBe(want);
  });

  it.each([
    ['Mark', true], ['Mark 3', true], ['mark12', true], ['7', true], [' Mark 4 ', true],
    ['Top Mark', false], ['Mark 3a', false], ['Pin end', false], ['', false],
  ])('calls %j generic: %s', (label, want) => {
    expect(isGenericMarkLabel(label)).toBe(want);
  });

  it('hides a generic "Mark 4" of the role top when another top mark has a proper name', () => {
    const fleet = fleetOf(mark('Mark 4', '904', TOP, 'top'), mark('Windward', '905', TOP, 'top'));
    expect(draw(fleet).fleetPoints.map((f) => f.properties.sn)).toEqual(['905']);
    const alone = draw(fleetOf(mark('Mark 4', '904', TOP, 'top')));
    expect(alone.fleetPoints.map((f) => [f.properties.sn, f.properties.sail])).toEqual([['904', '']]);
  });

  it('rings marks except repeaters and the pin end, and labels marks without a role', () => {
    const fleet = {
      ...fleetOf(
        mark('Top Mark', '902', TOP, 'top'),
        mark('Repeater 1', '903', { lat: 55.905, lon: 12.55 }, 'repeater'),
        mark('Pin end', '901', PIN, 'pin'),
      ),
      X9: mark('', '906', { lat: 55.906, lon: 12.55 }, ''),
    };
    const d = draw(fleet);
    expect(d.zones).toHaveLength(2);
    const ring = d.zones[0].geometry.coordinates;
    expect(ring).toHaveLength(37);
    expect(ring[0]).toEqual(ring[36]);
    expect(distanceMeters(TOP.lat, TOP.lon, ring[9][1], ring[9][0])).toBeCloseTo(27, 6);
    expect(props(d, '906')?.sail).toBe('Mark X9');
  });

  it('draws course-store marks the fleet does not have, with role labels', () => {
    const store = new FakeCourseStore({
      manual_top2: { lat: 55.91, lon: 12.553, role: 'top2' },
      '777': { lat: 55.905, lon: 12.551, role: 'offset' },
      '902': { lat: TOP.lat, lon: TOP.lon, role: 'top' },
      manual_gone: { lat: 55.9, lon: 12.55, role: 'top3' },
      '778': { lat: 55.9, lon: 12.55, role: 'ignored' },
      '779': { lat: 55.899, lon: 12.549, role: 'coach' },
    });
    const d = draw(fleetOf(mark('Top Mark', '902', TOP, 'top')), {
      courseStore: store,
      roleLabel: (r) => (r === 'top2' ? 'Mark 1b — Windward 2' : null),
    }, { manualOverrides: { manual_gone: { deleted: true } } });
    const got = d.fleetPoints.map((f) => [f.properties.sn, f.properties.sail, f.properties.icon, f.properties.color]);
    expect(got).toEqual([
      ['902', 'Top Mark', 'none', '#eab308'],
      // Whole-number keys come first in a record's key order.
      ['777', 'Mark 777', 'none', '#eab308'],
      ['779', 'Coach boat', 'rc', '#22c55e'],
      ['manual_top2', 'Mark 1b — Windward 2', 'none', '#eab308'],
    ]);
  });
});

describe('buildCourseDrawing: start and finish lines', () => {
  const line = (a: { lat: number; lon: number }, b: { lat: number; lon: number }): LngLat[] => [[a.lon, a.lat], [b.lon, b.lat]];

  it('takes the course store line before the fleet line and the report line after both', () => {
    expect(draw(baseFleet()).startLine).toEqual(line(RC, PIN));
    const store = new FakeCourseStore({ s1: { lat: 55.8995, lon: 12.549, role: 'rc' }, s2: { lat: 55.8995, lon: 12.557, role: 'pin' } });
    expect(draw(baseFleet(), { courseStore: store }).startLine).toEqual([[12.549, 55.8995], [12.557, 55.8995]]);
    const report = { '2': { rc: [12.1, 55.1] as LngLat, pin: [12.2, 55.1] as LngLat } };
    const noPin = fleetOf(committee(), entry('DEN 1', { sn: '1' }));
    expect(draw(noPin, {}, { reportStartLines: report, activeRaceIndex: 1 }).startLine).toEqual([[12.1, 55.1], [12.2, 55.1]]);
    expect(draw(noPin, {}, { reportStartLines: report, activeRaceIndex: 0 }).startLine).toEqual([]);
  });

  it('puts a committee boat, not a coach boat, at the committee end', () => {
    const coach = entry('Coach', { sn: '950', lat: 55.8998, lon: 12.546, semanticRole: 'coach' });
    for (const order of [[coach, committee()], [committee(), coach]]) {
      const d = draw(fleetOf(...order, mark('Pin end', '901', PIN, 'pin')));
      expect(d.startLine[0]).toEqual([RC.lon, RC.lat]);
    }
    const onlyCoach = draw(fleetOf(coach, mark('Pin end', '901', PIN, 'pin')));
    expect(onlyCoach.startLine[0]).toEqual([12.546, 55.8998]);
  });

  it('chooses the finish line: store roles, the service ends, the gates, the report', () => {
    const A = { lat: 55.905, lon: 12.55 };
    const B = { lat: 55.905, lon: 12.556 };
    const store = new FakeCourseStore({ fa: { ...A, role: 'finish_a' }, fb: { ...B, role: 'finish_b' } });
    expect(draw(baseFleet(), { courseStore: store }).finishLine).toEqual(line(A, B));

    const service: PlaybackView = { _finLineFrozen1: A, _frozenFin2: B };
    expect(draw(baseFleet(), { playback: service }).finishLine).toEqual(line(A, B));

    // Both end devices named: their frozen positions win, else their positions at the median finish.
    const named: PlaybackView = {
      ...service, _activeFinSn1: '31', _activeFinSn2: '32', _fleetFinishTs: GUN + 5,
      getWaypointAtTs: (sn, ts) => (ts === GUN + 5 ? { lat: 55.906, lon: sn === '31' ? 12.551 : 12.555 } : null),
    };
    expect(draw(baseFleet(), { playback: named }).finishLine).toEqual([[12.551, 55.906], [12.555, 55.906]]);
    const frozen = { '31': { lat: 55.907, lon: 12.55, sail: 'F1', sn: 31 }, '32': { lat: 55.907, lon: 12.554, sail: 'F2', sn: 32 } };
    expect(draw(baseFleet(), { playback: named }, { frozenCoursePositions: frozen }).finishLine)
      .toEqual([[12.55, 55.907], [12.554, 55.907]]);

    const gates = fleetOf(...Object.values(baseFleet()), mark('Left Gate', '41', A, 'left_gate'), mark('Right Gate', '42', B, 'right_gate'));
    expect(draw(gates).finishLine).toEqual(line(A, B));
  });

  it('hides a finish line laid on the start line unless its ends are frozen', () => {
    const near = { _finLineFrozen1: { lat: 55.9001, lon: 12.548 }, _finLineFrozen2: { lat: 55.9001, lon: 12.5576 } };
    const d = draw(baseFleet(), { playback: near });
    expect([d.finishHidden, d.finishLine]).toEqual([true, []]);
    const frozen = { '31': { lat: 55.9001, lon: 12.548, sail: 'F1', sn: 31 }, '32': { lat: 55.9001, lon: 12.5576, sail: 'F2', sn: 32 } };
    const kept = draw(baseFleet(), { playback: { ...near, _activeFinSn1: '31', _activeFinSn2: '32' } }, { frozenCoursePositions: frozen });
    expect(kept.finishHidden).toBe(false);
    expect(kept.finishLine).toHaveLength(2);
    const far = { _finLineFrozen1: { lat: 55.901, lon: 12.548 }, _finLineFrozen2: { lat: 55.901, lon: 12.5576 } };
    expect(draw(baseFleet(), { playback: far }).finishLine).toHaveLength(2);
  });

  it('colours the start line red before the gun and green from it, with leader lines only after the gun', () => {
    const before = draw(baseFleet(), {}, { raceInfo: { gunTs: GUN, currentTs: GUN - 1 } });
    expect([before.startColor, before.leaderLines]).toEqual(['#ef4444', []]);
    const at = draw(baseFleet(), {}, { raceInfo: { gunTs: GUN, currentTs: GUN } });
    expect(at.startColor).toBe('#10b981');
    expect(at.leaderLines).toHaveLength(4);
    expect(draw(baseFleet(), {}, { raceInfo: { gunTs: null, currentTs: GUN } }).startColor).toBeNull();
  });
});

describe('buildCourseDrawing: windward axis, rungs and leader lines', () => {
  it('runs the first beat from the start middle to the top mark, with rungs every 100 m', () => {
    const d = draw(baseFleet());
    expect(d.axis).toEqual([[(RC.lon + PIN.lon) / 2, 55.9], [TOP.lon, TOP.lat]]);
    const length = distanceMeters(55.9, (RC.lon + PIN.lon) / 2, TOP.lat, TOP.lon);
    expect(d.rungs).toHaveLength(Math.ceil((length - 30) / 100) - 1);
    const r = d.rungs[0];
    expect(distanceMeters(r[0][1], r[0][0], r[1][1], r[1][0])).toBeCloseTo(120, 3);
  });

  it.each([
    [131, 1],
    [129, 0],
    [100, 0],
    [231, 2],
  ])('an axis of %i m has %i rungs', (length, want) => {
    const end = destinationPoint(55.9, 12.55, length, 0);
    expect(axisRungs([[12.55, 55.9], [end.lon, end.lat]])).toHaveLength(want);
  });

  it('draws an axis of 50 km but no rungs and no leader lines', () => {
    const far = destinationPoint(55.9, 12.5528, 50001, 0);
    const fleet = fleetOf(committee(), mark('Pin end', '901', PIN, 'pin'), mark('Top Mark', '902', far, 'top'), entry('DEN 1', { sn: '1' }));
    const d = draw(fleet, {}, { raceInfo: { gunTs: GUN, currentTs: GUN + 1 } });
    expect(d.axis).not.toBeNull();
    expect([d.axisUsable, d.rungs, d.leaderLines]).toEqual([false, [], []]);
  });

  it('switches the axis with the leading leg', () => {
    const gateL = { lat: 55.9005, lon: 12.551 };
    const gateR = { lat: 55.9005, lon: 12.554 };
    const top2 = { lat: 55.91, lon: 12.553 };
    const fleet = (leg: number) => fleetOf(
      committee(), mark('Pin end', '901', PIN, 'pin'), mark('Top Mark', '902', TOP, 'top'),
      mark('Top 2', '903', top2, 'top2'), mark('Left Gate', '41', gateL, 'left_gate'), mark('Right Gate', '42', gateR, 'right_gate'),
      entry('DEN 1', { sn: '1', leg }),
    );
    const gateMid: LngLat = [(gateL.lon + gateR.lon) / 2, gateL.lat];
    expect(draw(fleet(2)).axis).toEqual([[TOP.lon, TOP.lat], gateMid]);
    expect(draw(fleet(3)).axis).toEqual([gateMid, [top2.lon, top2.lat]]);
    // Leg 3.5 heads for the finish, here the gate line for want of finish marks.
    expect(draw(fleet(3.5)).axis).toEqual([[top2.lon, top2.lat], gateMid]);
  });

  it('picks the leader by leg then distance to the mark, the earlier entry on a tie', () => {
    const fleet = fleetOf(
      entry('A', { sn: 'a', leg: 1, dtm: 100 }),
      entry('B', { sn: 'b', leg: 2, dtm: 900 }),
      entry('C', { sn: 'c', leg: 2, dtm: 900 }),
      entry('D', { sn: 'd', leg: 5, dtm: 0 }),
      entry('E', { sn: 'e', leg: 3, dtm: 0, hasData: false }),
      committee({ leg: 4 }),
    );
    expect(pickLeader(fleet)?.sn).toBe('b');
  });

  it('lays the leader lines across the course through the leader and 10, 20 and 30 m behind', () => {
    const d = draw(baseFleet(), {}, { raceInfo: { gunTs: GUN, currentTs: GUN + 1 } });
    const leader = baseFleet()['DEN 1']; // level with DEN 2: the earlier entry leads
    const mids = d.leaderLines.map(([a, b]) => distanceMeters(leader.lat, leader.lon, (a[1] + b[1]) / 2, (a[0] + b[0]) / 2));
    expect(mids.map((m) => Math.round(m))).toEqual([0, 10, 20, 30]);
    const [a, b] = d.leaderLines[0];
    expect(distanceMeters(a[1], a[0], b[1], b[0])).toBeCloseTo(1500, 0);
  });
});

describe('buildCourseDrawing: trails', () => {
  const selectedWith = (t: BoatTrack, mode: string, currentTs: number, over: Partial<DrawingInput> = {}) =>
    draw(baseFleet(), { playback: { currentEventId: 'e1', currentTs, boatTracks: { '1': t } }, ...over }, {
      selectedBoats: ['1'], comparisonMode: { active: true, trackMode: mode, unselectedOpacity: 0.15 },
    }).trails!.filter((l) => l.properties.isSelected);

  it('in the mode "tail" ends at the playhead and covers 90 s', () => {
    const [trail] = selectedWith(track(fixes()), 'tail', GUN + 300_000);
    expect(trail.geometry.coordinates).toHaveLength(91);
    expect(trail.geometry.coordinates.at(-1)![1]).toBeCloseTo(55.9 + 300 * 0.00003, 9);
  });

  it('in the mode "tail" stops at the finish', () => {
    const [trail] = selectedWith(track(fixes(), { finishTs: GUN + 200_000 }), 'tail', GUN + 300_000);
    expect(trail.geometry.coordinates.at(-1)![1]).toBeCloseTo(55.9 + 200 * 0.00003, 9);
  });

  it.each<[string, number, number | undefined]>([
    ['at the playhead', 300_000, undefined],
    ['stopped at the finish', 300_000, 200_000],
    ['at the first fix', 0, undefined],
  ])('in the mode "tail" draws built fixes as their records, %s', (_name, at, finish) => {
    const form = { stage: new Int32Array(0), stages: [], hasStatus: false, withLeg: true, positionsOnly: false };
    // Ten times the fixes, for a window longer than a trail is drawn unthinned.
    const dense = fixes().flatMap((w, k, all) => k + 1 < all.length
      ? Array.from({ length: 10 }, (_, j) => ({ ...w, ts: w.ts + j * 100, lat: w.lat + (all[k + 1].lat - w.lat) * j / 10 }))
      : [w]);
    const over = finish === undefined ? {} : { finishTs: GUN + finish };
    const records = selectedWith(track(dense, over), 'tail', GUN + at);
    expect(selectedWith(track(waypointView(columnsFromWaypoints(dense), form), over), 'tail', GUN + at)).toEqual(records);
    expect(records).toHaveLength(1);
  });

  it('in the mode "cumulative" is the whole race from leg 1 whatever the playhead', () => {
    const t = track(fixes());
    const early = selectedWith(t, 'cumulative', GUN + 100_000)[0].geometry.coordinates;
    const late = selectedWith(t, 'cumulative', GUN + 500_000)[0].geometry.coordinates;
    expect(early).toEqual(late);
    expect(early).toHaveLength(540);
  });

  it('adds a brighter highlight line inside the session window', () => {
    const lines = draw(baseFleet(), {
      playback: { currentEventId: 'e1', currentTs: GUN, boatTracks: { '1': track(fixes()) }, effStart: GUN + 100_000, effEnd: GUN + 199_000 },
    }, { selectedBoats: ['1'], sessionWindow: { start: GUN + 100_000, stop: GUN + 199_000 } }).trails!.filter((l) => l.properties.isSelected);
    expect(lines.map((l) => [l.properties.opacity, l.properties.isHighlight ?? false, l.geometry.coordinates.length]))
      .toEqual([[0.85 * 0.45, false, 540], [Math.min(1, 0.85 * 1.35), true, 100]]);
  });

  it('draws every boat of a vkx_ event with its track and no wakes', () => {
    const d = draw(baseFleet(), { playback: { currentEventId: 'vkx_1', currentTs: GUN, boatTracks: { '1': track(fixes()) } } });
    expect(d.wakes).toEqual([]);
    expect(d.trails!.filter((t) => t.properties.color === '#f87171')).toHaveLength(2);
  });
});
