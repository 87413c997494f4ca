import { beforeAll, describe, expect, it } from 'vitest';
import { runFleetCourseEngine, STAGE_CODE } from '../engine/fleet-course';
import { answerRun, FleetWorkerInbox, type FleetWorkerPost, type FleetWorkerReply } from '../engine/fleet-course-runs';
import { loadEngineNode } from '../engine/load-node';
import { track } from '../playback/test-harness';
import { columnsFromWaypoints, viewSource, waypointView } from '../core/track-columns';
import { createKeyedMap, type BoatTrack, type TrackTable, type Waypoint } from '../core/race-records';
import { classifyCourse, courseShapes, markNameToken, sequenceMatches, tokenMarkNames } from './classify';
import { emptyView, engineFacts, engineLine, engineTracks, runCourseEngineV2 } from './fleet-engine';
import { FleetEngineWorker, type WorkerLike } from './fleet-engine-worker';

beforeAll(async () => {
  await loadEngineNode();
});

const T0 = 1.7e12;
const REF = { lat: 45, lon: 5 };
const at = (northM: number, eastM: number) => ({
  lat: REF.lat + northM / 111195,
  lon: REF.lon + eastM / (111195 * Math.cos((REF.lat * Math.PI) / 180)),
});

// Course L2 at 5 m a fix, one fix a second: up from below the line to a windward mark 1 500 m north, down to a
// leeward gate 100 m above the line, up to the windward mark again and down across the line to finish; racing from
// the gun until the finish. After a general recall the trackers raced for a minute ten minutes before, then went back
// to "starting".
function lap(east: number, delayS: number, recalled = false): Waypoint[] {
  const out: Waypoint[] = [];
  let ts = T0 - 60000;
  let n = -50;
  let e = east;
  const push = (state: string) => {
    const p = at(n, e);
    out.push({ ts, lat: p.lat, lon: p.lon, cog: 0, sog: 9.7, state, status: 0, leg: 1 });
    ts += 1000;
  };
  if (recalled) {
    ts = T0 - 660000;
    for (let s = 0; s < 600; s++) push(s >= 40 && s < 100 ? 'racing' : 'starting');
  }
  for (let s = 0; s < 60 + delayS; s++) push('starting');
  const sail = (toN: number, toE: number, state: (n: number) => string) => {
    const steps = Math.round(Math.hypot(toN - n, toE - e) / 5);
    const [n0, e0] = [n, e];
    for (let k = 1; k <= steps; k++) {
      n = n0 + ((toN - n0) * k) / steps;
      e = e0 + ((toE - e0) * k) / steps;
      push(state(n));
    }
  };
  const racing = () => 'racing';
  sail(1500, 0, racing);
  sail(100, east / 4, racing);
  sail(1500, 0, racing);
  sail(-40, -east, (north) => (north > 0 ? 'racing' : 'finished'));
  return out;
}

function fleet(recalled = false): TrackTable {
  const t = createKeyedMap<BoatTrack>();
  for (let b = 0; b < 6; b++) t[String(101 + b)] = track(`GBR ${6 - b}`, lap(-50 + 20 * b, b * 3, recalled));
  t['7'] = track('Pin', [{ ts: T0, lat: at(0, -100).lat, lon: at(0, -100).lon, cog: 0, sog: 0, state: 'racing', status: 0, leg: 0 }, { ts: T0 + 1000, lat: at(0, -100).lat, lon: at(0, -100).lon, cog: 0, sog: 0, state: 'racing', status: 0, leg: 0 }], { isMark: true, semanticRole: 'pin' });
  t['8'] = track('Coach', lap(0, 0), { semanticRole: 'ignored' });
  return t;
}

describe('runCourseEngineV2', () => {
  const startLine = engineLine(at(0, 100), at(0, -100));

  it('passes the tracks in track order with their ranks by sail label', () => {
    const inputs = engineTracks(fleet());
    expect(inputs.map((t) => t.id)).toEqual(['7', '8', '101', '102', '103', '104', '105', '106']);
    expect(inputs[2].sailRank).toBeGreaterThan(inputs[7].sailRank);
    expect(inputs[2].stage[0]).toBe(STAGE_CODE.starting);
    expect(inputs[2].stage[inputs[2].stage.length - 1]).toBe(3);
  });

  it('finds the gun, the wind axis, Mark 1 and every boat\'s legs to the finish', () => {
    const { doc, app } = runCourseEngineV2(fleet(), { startLine, finishLine: startLine, division: 'A', raceNumber: 2 });
    expect(doc.facts.raceNumber).toBe(2);
    expect(app.gun?.ts).toBe(T0);
    expect(app.gun?.confidence).toBe(1);
    expect(app.wind).toHaveLength(1);
    expect(Math.abs(((app.wind[0].deg + 180) % 360) - 180)).toBeLessThanOrEqual(2);
    expect(app.marks[0]).toMatchObject({ name: 'Mark 1', provenance: 'fleet', boatsAgreeing: 6 });
    expect(app.marks[0].distanceM).toBeGreaterThan(1400);
    // Boats sorted by sail label; the mark and the ignored coach are not boats.
    expect(app.boats.map((b) => b.sail)).toEqual(['GBR 1', 'GBR 2', 'GBR 3', 'GBR 4', 'GBR 5', 'GBR 6']);
    expect(app.marks.map((m) => m.name)).toEqual(['Mark 1', 'Mark 4p/4s (leeward gate)']);
    expect(app.course).toMatchObject({ letter: 'L2', fit: 1, sequence: ['m1', 'leeward_gate', 'm1'], warning: null });
    for (const b of app.boats) {
      expect(b.legs.map((l) => l.n)).toEqual([1, 2, 3, 4]);
      expect(b.finishTs).not.toBeNull();
      expect(b.legs[3].ts1).toBe(b.finishTs);
      expect(b.legs.every((l) => l.measured)).toBe(true);
    }
    // The first boat off the line (GBR 6, no delay) wins.
    expect(app.winner?.sail).toBe('GBR 6');
    expect(app.leg1MedianM).toBeGreaterThan(1400);
    expect(app.warnings).toEqual([]);
  });

  it('leaves the legs unclassified when no course fits what the fleet sailed', () => {
    // Only up to Mark 1 and back down across the line.
    const t = fleet();
    for (const id of Object.keys(t)) {
      const wps = t[id]!.waypoints;
      if (t[id]!.isMark || wps.length < 2) continue;
      const top = wps.findIndex((w, i) => i > 0 && w.lat < wps[i - 1].lat && w.state === 'racing');
      const down = wps.slice(0, top);
      const lastUp = down[down.length - 1];
      let ts = lastUp.ts;
      for (let k = 1; k * 5 < 1540; k++) {
        ts += 1000;
        const p = at(1500 - 5 * k, 0);
        down.push({ ...lastUp, ts, lat: p.lat, lon: p.lon, state: 1500 - 5 * k > 0 ? 'racing' : 'finished' });
      }
      t[id]!.waypoints = down;
    }
    const { app } = runCourseEngineV2(t, { startLine, finishLine: startLine });
    expect(app.course?.letter).toBeNull();
    expect(app.course?.warning).toBe('no Appendix S course fully explains the sailed sequence (m1)');
    expect(app.boats).toHaveLength(6);
    for (const b of app.boats) {
      expect(b.legs).toEqual([]);
      expect(b.finishTs).toBeNull();
    }
    expect(app.winner).toBeNull();
    expect(app.leg1MedianM).toBeNull();
  });

  it('takes the gun of the start the fleet raced from after a general recall', () => {
    const { app } = runCourseEngineV2(fleet(true), { startLine, finishLine: startLine, division: 'A', raceNumber: 2 });
    expect(app.gun?.ts).toBe(T0);
    expect(app.course?.letter).toBe('L2');
  });

  it('warns without a start line and keeps the stage gun', () => {
    const { app } = runCourseEngineV2(fleet(), { startLine: engineLine(null, at(0, 0)) });
    expect(app.warnings).toEqual(['no wind axis — no start line to anchor it']);
    expect(app.marks).toEqual([]);
    expect(app.boats).toEqual([]);
    expect(app.gun?.how).toBe(`race_stage → in_progress at ${T0} ms`);
  });

  it('has an empty view', () => {
    expect(emptyView()).toEqual({
      marks: [],
      course: null,
      boats: [],
      winner: null,
      leg1MedianM: null,
      warnings: [],
      gun: null,
      wind: [],
    });
  });
});

// The fixes as a build holds them: columns and a stage code per fix, read through a list view.
function asBuilt(t: TrackTable): TrackTable {
  const out = createKeyedMap<BoatTrack>();
  for (const [id, tr] of Object.entries(t)) {
    const stages = [...new Set(tr.waypoints.map((w) => w.state ?? 'Unknown'))];
    const stage = Int32Array.from(tr.waypoints, (w) => stages.indexOf(w.state ?? 'Unknown'));
    const form = { stage, stages, hasStatus: true, withLeg: true, positionsOnly: false };
    out[id] = { ...tr, waypoints: waypointView(columnsFromWaypoints(tr.waypoints), form) };
  }
  return out;
}

// The engine's worker as the page talks to it: the worker's own answer to a copy of each message (what postMessage
// hands over), a turn of the event loop later, and nothing once it was ended. `runs` counts the engine's runs.
function inThreadWorker(): { open: () => WorkerLike; opened: () => number; alive: () => number; runs: () => number } {
  let opened = 0;
  let alive = 0;
  let ran = 0;
  const engine = async () => (tracks: Parameters<typeof runFleetCourseEngine>[0], facts: Parameters<typeof runFleetCourseEngine>[1]) => {
    ran++;
    return runFleetCourseEngine(tracks, facts).app;
  };
  return {
    opened: () => opened,
    alive: () => alive,
    runs: () => ran,
    open: () => {
      opened++;
      alive++;
      let ended = false;
      const inbox = new FleetWorkerInbox();
      const w: WorkerLike = {
        onmessage: null,
        onerror: null,
        postMessage(post: FleetWorkerPost, transfer?: Transferable[]) {
          const copy = inbox.take(structuredClone(post, { transfer }));
          if (!copy) return;
          setTimeout(async () => {
            const reply = structuredClone(await answerRun(copy, engine));
            if (!ended) w.onmessage?.({ data: reply } as MessageEvent<FleetWorkerReply>);
          }, 0);
        },
        terminate() {
          if (!ended) alive--;
          ended = true;
        },
      };
      return w;
    },
  };
}

describe('the fleet engine off the page thread', () => {
  const startLine = engineLine(at(0, 100), at(0, -100));
  const facts = { startLine, finishLine: startLine, division: 'A', raceNumber: 2 };

  it('hands the engine the stage of every built fix as the fix records read', () => {
    const plain = engineTracks(fleet());
    const built = engineTracks(asBuilt(fleet()));
    expect(built.map((t) => [t.id, Array.from(t.stage)])).toEqual(plain.map((t) => [t.id, Array.from(t.stage)]));
    // A code with no stage name (past the names, or below them) reads as its record does: "Unknown".
    const odd = asBuilt(fleet());
    const first = Object.values(odd)[0];
    const form = viewSource(first.waypoints)!.form;
    (form.stage as Int32Array)[0] = form.stages.length;
    (form.stage as Int32Array)[1] = -1;
    const records = createKeyedMap<BoatTrack>();
    for (const [id, tr] of Object.entries(odd)) records[id] = { ...tr, waypoints: tr.waypoints.map((w) => ({ ...w })) };
    expect(records[Object.keys(odd)[0]].waypoints[0].state).toBe('Unknown');
    expect(engineTracks(odd).map((t) => Array.from(t.stage))).toEqual(engineTracks(records).map((t) => Array.from(t.stage)));
  });

  it('gives the view of a run in this thread, and runs again only when the tracks or the facts changed', async () => {
    const w = inThreadWorker();
    const engine = new FleetEngineWorker(w.open);
    const first = await engine.run(asBuilt(fleet()), facts);
    expect(first.app).toEqual(runCourseEngineV2(fleet(), facts).app);
    // A rebuild of the same race: new tracks and columns, the same values.
    const again = await engine.run(asBuilt(fleet()), facts);
    expect(again.app).toBe(first.app);
    expect(w.runs()).toBe(1);

    const moved = fleet();
    const wps = moved['101']!.waypoints;
    wps[400] = { ...wps[400], lat: wps[400].lat + 0.0001 };
    const cases: [string, TrackTable, typeof facts][] = [
      ['a moved fix', moved, facts],
      ['another race number', fleet(), { ...facts, raceNumber: 3 }],
      ['no finish line', fleet(), { ...facts, finishLine: null }],
    ];
    for (const [what, tracks, f] of cases) {
      const before = w.runs();
      const r = await engine.run(tracks, f);
      expect(w.runs(), what).toBe(before + 1);
      expect(r.app, what).toEqual(runCourseEngineV2(tracks, f).app);
    }
    // One worker a run, each ended after its answer.
    expect([w.opened(), w.alive()]).toEqual([5, 0]);

    // Two runs posted together share a worker, which ends once both have their answer.
    const [a, b] = await Promise.all([engine.run(fleet(), facts), engine.run(moved, facts)]);
    expect(a.app).toEqual(runCourseEngineV2(fleet(), facts).app);
    expect(b.app).toEqual(runCourseEngineV2(moved, facts).app);
    expect([w.opened(), w.alive()]).toEqual([6, 0]);
  });

  it('fails the runs waiting when the worker stops, and starts a new one for the next run', async () => {
    const w = inThreadWorker();
    let opened = 0;
    const engine = new FleetEngineWorker(() => {
      if (++opened > 1) return w.open();
      const dead: WorkerLike = {
        onmessage: null,
        onerror: null,
        postMessage: () => setTimeout(() => dead.onerror?.({ message: '', preventDefault() {} } as ErrorEvent), 0),
        terminate() {},
      };
      return dead;
    });
    await expect(engine.run(fleet(), facts)).rejects.toThrow('the course engine worker stopped: its script did not load');
    const r = await engine.run(fleet(), facts);
    expect(r.app).toEqual(runCourseEngineV2(fleet(), facts).app);
    expect(engineFacts({})).toEqual({ startLine: null, finishLine: null, division: null, raceNumber: null, ocs: {} });
  });
});

describe('course shapes', () => {
  it('is one frozen catalogue read from the engine', () => {
    const s = courseShapes();
    expect(courseShapes()).toBe(s);
    expect(Object.isFrozen(s.courses[0].signals[0])).toBe(true);
    expect(Object.keys(s)).toEqual([
      'schemaVersion',
      'generated',
      'readThisFirst',
      'sources',
      'markTokens',
      'signalNumberMeaning',
      'courses',
      'classCourses',
      'geometry',
      'howClassifyShouldUseThis',
    ]);
    expect(s.courses.map((c) => c.code)).toEqual(['L', 'LA', 'W', 'WA', 'TL', 'TW']);
    expect(s.classCourses.ilca.map((c) => c.code)).toEqual(['OTI', 'OTI-noOffset', 'OTO', 'OTO1', 'OTO-W']);
    expect(s.classCourses.trapezoidFamily.geometryChecks.leg1ToMark2Fraction).toBe(0.667);
    expect(s.courses[1].signals[0]).toEqual({
      signal: 'LA2',
      printed: 'Start – 1 – 1a – 2s/2p – 1 – 1a – Finish',
      sequence: ['start', 'm1', 'm1a', 'gate2', 'm1', 'm1a', 'finish'],
    });
    expect(tokenMarkNames()).toEqual({
      m1: 'Mark 1',
      m1a: 'Mark 1a',
      m2: 'Mark 2',
      leeward_gate: 'Mark 4p/4s (leeward gate)',
      outer_gate: 'Mark 3p/3s (outer gate)',
    });
  });

  it('classifies visits of named marks', () => {
    const marks = [
      { name: 'Mark 1', _zoneId: 0 },
      { name: 'Mark 4p/4s (leeward gate)', _zoneId: 1 },
    ];
    const fit = classifyCourse(marks, [
      { zoneId: 1, ts0: T0 },
      { zoneId: 0, ts0: T0 + 60000 },
      { zoneId: 1, ts0: T0 + 120000 },
      { zoneId: 0, ts0: T0 + 180000 },
    ]);
    expect(fit).toEqual({
      letter: 'L2',
      fit: 1,
      sequence: ['m1', 'leeward_gate', 'm1'],
      printed: 'Start – 1 – 2s/2p – 1 – Finish',
      authority: 'appendix-s',
      warning: null,
      runnerUp: { code: 'LA2', fit: 0.9, printed: 'Start – 1 – 1a – 2s/2p – 1 – 1a – Finish' },
    });
    expect(sequenceMatches(['m1', 'leeward_gate'], ['m1', 'm1a', 'leeward_gate', 'm1a'])).toBe(true);
    expect(sequenceMatches(['m1', 'constructor'], ['m1', 'constructor'])).toBe(false);
    expect(markNameToken('Mark 3p/3s (outer gate)')).toBe('outer_gate');
    expect(markNameToken(42)).toBeNull();
  });
});
