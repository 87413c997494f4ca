// A real race through the page's own road: America's Cup 2013, race 19 (two AC72s at 5 Hz, official times to the
// millisecond), turned at test time into a telemetry event, served by the stand-in, loaded by the playback service
// with the race build in the WebAssembly engine, its marks named in the mark editor as a user names them, and each
// boat's finish and roundings set against the official log.
// The data sits outside the repository (/work/shared/real-data, or SELVANE_REAL_DATA); without it the test is skipped.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startTelemetryStandin, type Standin } from '../../tools/telemetry-standin/standin.mjs';
import { loadEngineNode } from '../engine/load-node';
import { deviceStart, saveDevice, type EditContext } from '../map/mark-editing';
import { locateCourseMarks } from '../panels/course-distances';
import { servedHarness } from './test-harness';
import type { BoatTrack, TelemetryRow } from '../core/race-records';

const DIR = join(process.env.SELVANE_REAL_DATA ?? '/work/shared/real-data', 'ac34-race19-2013');
const HAVE_DATA = existsSync(join(DIR, '20130925130025_boats.xml'));
const EVENT = 'ac34-race19';
const DIVISION = 'AC72';
const FIELDS = ['ts', 'sn', 'division', 'sail_number', 'race_number', 'start_number', 'race_stage', 'role', 'latitude', 'longitude', 'pitch', 'roll', 'heading', 'sog'];
// The two ends of a line share one target in the race definition: they are laid this far either side of it, square to
// the leg, which takes in where both boats crossed.
const LINE_HALF_WIDTH_M = 100;
const M_PER_DEG = 111194.9;

const attrs = (tag: string): Record<string, string> =>
  Object.fromEntries([...tag.matchAll(/(\w+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
const read = (name: string): string => readFileSync(join(DIR, name), 'utf8');

interface Mark {
  sn: number;
  name: string;
  lat: number;
  lon: number;
}

/** The latest race definition: start time, compound marks (with their marks' targets) and the rounding order. */
function raceDefinition() {
  const files = readdirSync(DIR).filter((f) => f.endsWith('_race.xml'));
  const created = (xml: string): number => Date.parse(/<CreationTimeDate>([^<]+)</.exec(xml)?.[1] ?? '') || 0;
  const xml = files.map(read).sort((a, b) => created(b) - created(a))[0];
  const gun = Date.parse(attrs(/<RaceStartTime[^>]*>/.exec(xml)![0]).Start);
  const compound = new Map<string, Mark[]>();
  for (const m of xml.matchAll(/<CompoundMark ([^>]*)>([\s\S]*?)<\/CompoundMark>/g)) {
    const marks = [...m[2].matchAll(/<Mark [^>]*>/g)].map((t) => {
      const a = attrs(t[0]);
      return { sn: Number(a.SourceID), name: a.Name, lat: Number(a.TargetLat), lon: Number(a.TargetLng) };
    });
    compound.set(attrs(m[1]).CompoundMarkID, marks);
  }
  const corners = [...xml.matchAll(/<Corner [^>]*>/g)].map((t) => attrs(t[0]).CompoundMarkID);
  return { gun, compound, corners };
}

const toXY = (p: { lat: number; lon: number }, o: { lat: number; lon: number }) => ({
  x: (p.lon - o.lon) * M_PER_DEG * Math.cos((o.lat * Math.PI) / 180),
  y: (p.lat - o.lat) * M_PER_DEG,
});
const fromXY = (x: number, y: number, o: { lat: number; lon: number }) => ({
  lat: o.lat + y / M_PER_DEG,
  lon: o.lon + x / (M_PER_DEG * Math.cos((o.lat * Math.PI) / 180)),
});

/** The two ends of a line laid square to the leg between `from` and `to`, through `at`. */
function lineEnds(at: Mark, from: Mark, to: Mark): [{ lat: number; lon: number }, { lat: number; lon: number }] {
  const d = toXY(to, from);
  const len = Math.hypot(d.x, d.y);
  const ux = -d.y / len, uy = d.x / len;
  return [fromXY(ux * LINE_HALF_WIDTH_M, uy * LINE_HALF_WIDTH_M, at), fromXY(-ux * LINE_HALF_WIDTH_M, -uy * LINE_HALF_WIDTH_M, at)];
}

interface Nav {
  ts: number[];
  lat: number[];
  lon: number[];
}

/**
 * The race as the telemetry service would serve it: the boats' navigation rows (course over ground as the heading a
 * tracker reports) and one row every 10 s for each mark of the course at its target. The course schema names the
 * start line, the reaching mark, the two gates and the finish line.
 */
function ac34Event() {
  const { gun, compound, corners } = raceDefinition();
  const utcOffsetH = Number(/<UtcOffset>([^<]+)</.exec(read('20130925130025_regatta.xml'))![1]);
  const yachts = new Map<string, number>();
  for (const t of read('20130925130025_boats.xml').matchAll(/<Boat [^>]*>/g)) {
    const a = attrs(t[0]);
    if (a.Type === 'Yacht') yachts.set(a.StoweName, Number(a.SourceID));
  }
  const rows: TelemetryRow[] = [];
  const nav = new Map<string, Nav>();
  for (const file of readdirSync(DIR).filter((f) => /-NAV-\w+\.csv$/.test(f))) {
    const lines = read(file).split('\n').slice(1);
    const track: Nav = { ts: [], lat: [], lon: [] };
    let boat = '';
    for (const line of lines) {
      const c = line.split(',');
      if (c.length < 12) continue;
      boat = c[0];
      const [dd, mm, yyyy] = c[1].split(':').map(Number);
      const ts = Date.UTC(yyyy, mm - 1, dd) + Math.round((Number(c[2]) - utcOffsetH * 3600) * 1000);
      const lat = Number(c[5]), lon = Number(c[6]);
      rows.push([ts, yachts.get(boat)!, DIVISION, boat, 19, 1, '', 'competitor', lat, lon, Number(c[9]), Number(c[8]), Number(c[10]), Number(c[11])]);
      track.ts.push(ts);
      track.lat.push(lat);
      track.lon.push(lon);
    }
    nav.set(boat, track);
  }
  rows.sort((a, b) => (a[0] as number) - (b[0] as number));
  const first = rows[0][0] as number;
  const last = rows[rows.length - 1][0] as number;

  const one = (id: string): Mark[] => compound.get(id) ?? [];
  const startId = corners[1];
  const finishId = corners[corners.length - 1];
  const start = one(startId);
  const finish = one(finishId);
  const lines = new Map<number, { lat: number; lon: number }>();
  const startEnds = lineEnds(start[0], start[0], one(corners[2])[0]);
  const finishEnds = lineEnds(finish[0], one(corners[corners.length - 2])[0], finish[0]);
  lines.set(start[0].sn, startEnds[0]).set(start[1].sn, startEnds[1]);
  lines.set(finish[0].sn, finishEnds[0]).set(finish[1].sn, finishEnds[1]);

  const marks = new Map<number, Mark>();
  for (const id of corners) for (const m of one(id)) marks.set(m.sn, { ...m, ...(lines.get(m.sn) ?? {}) });
  const markRows: TelemetryRow[] = [];
  for (let t = first; t <= last; t += 10000)
    for (const m of marks.values()) markRows.push([t, m.sn, DIVISION, m.name, 19, 1, '', 'mark', m.lat, m.lon, 0, 0, 0, 0]);
  const all = [...rows, ...markRows].sort((a, b) => (a[0] as number) - (b[0] as number));

  const schema: { achievement_type: string; mark_index: number; sn: number; name: string }[] = [];
  const add = (type: string, list: Mark[]) => list.forEach((m, i) => schema.push({ achievement_type: type, mark_index: i, sn: m.sn, name: m.name }));
  add('start_line', start);
  for (const id of corners.slice(2, -1)) {
    const list = one(id);
    if (list.length === 2) add('gate_zone', list);
    else if (!schema.some((s) => s.sn === list[0].sn)) add('port_rounding_zone', list);
  }
  add('finish_line', finish);

  const summary = {
    id: EVENT,
    name: "America's Cup 2013, race 19",
    divisions: [{ division: DIVISION, races: [{ race_number: 19, start_number: 1, begin: first, start: gun, end: last + 1 }] }],
  };
  return { gun, utcOffsetH, compound, corners, nav, finishEnds, event: { summary, courses: { courses: [{ division: DIVISION, marks: schema }] }, fields: FIELDS, rows: all } };
}

/** Official times from the logs: each boat's roundings (the leader's after the start, the other's behind it) and finish. */
function officialTimes(gun: number, utcOffsetH: number) {
  const day = new Date(gun);
  const clock = (hms: string): number => {
    const [h, m, s] = hms.split(':').map(Number);
    return Date.UTC(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate()) + ((h - utcOffsetH) * 3600 + m * 60 + s) * 1000;
  };
  const minSec = (t: string): number => {
    const [m, s] = t.split(':').map(Number);
    return (m * 60 + s) * 1000;
  };
  const roundings = new Map<string, number[]>();
  const leaderAt: number[] = [];
  for (const m of read('130925_chatter.txt').matchAll(/^\S+ (\w+) Rounded Mark (\d+), ([\d:.]+) (after start|behind leader)/gm)) {
    const k = Number(m[2]) - 1;
    const at = m[4] === 'after start' ? gun + minSec(m[3]) : leaderAt[k] + minSec(m[3]);
    if (m[4] === 'after start') leaderAt[k] = at;
    roundings.set(m[1], [...(roundings.get(m[1]) ?? []), at]);
  }
  const finish = new Map<string, number>();
  for (const m of read('130925_stowe.txt').matchAll(/ (\w+) Finished: time ([\d:.]+)/g)) finish.set(m[1], clock(m[2]));
  return { roundings, finish };
}

/** When the boat's own track first crosses the segment a-b after `after`, between its two fixes on either side. */
function crossingTs(nav: Nav, a: { lat: number; lon: number }, b: { lat: number; lon: number }, after: number): number | null {
  const pb = toXY(b, a);
  let prev: { x: number; y: number; ts: number } | null = null;
  for (let i = 0; i < nav.ts.length; i++) {
    if (nav.ts[i] < after) continue;
    const p = { ...toXY({ lat: nav.lat[i], lon: nav.lon[i] }, a), ts: nav.ts[i] };
    if (prev) {
      const s0 = pb.x * prev.y - pb.y * prev.x, s1 = pb.x * p.y - pb.y * p.x;
      if (s0 !== 0 && Math.sign(s0) !== Math.sign(s1)) {
        const f = s0 / (s0 - s1);
        const along = ((prev.x + (p.x - prev.x) * f) * pb.x + (prev.y + (p.y - prev.y) * f) * pb.y) / (pb.x ** 2 + pb.y ** 2);
        if (along >= 0 && along <= 1) return prev.ts + (p.ts - prev.ts) * f;
      }
    }
    prev = p;
  }
  return null;
}

describe.skipIf(!HAVE_DATA)("America's Cup 2013 race 19 loaded as the page loads telemetry", () => {
  let standin: Standin;
  let race: ReturnType<typeof ac34Event>;
  beforeAll(async () => {
    await loadEngineNode();
    race = ac34Event();
    standin = await startTelemetryStandin({ events: { [EVENT]: race.event } });
  }, 120000);
  afterAll(async () => {
    await standin?.close();
  });

  /** Both boats finish as their tracks cross the finish line, in the official order and margin. */
  function expectOfficialFinishes(boats: Record<string, BoatTrack>): void {
    const official = officialTimes(race.gun, race.utcOffsetH);
    const [usa, nzl] = [boats.USA, boats.NZL];
    expect([usa.finishRank, nzl.finishRank]).toEqual([1, 2]);
    // The margin between the boats is the official one, to within a fix or two of each.
    const margin = (official.finish.get('NZL')! - official.finish.get('USA')!) / 1000;
    expect(Math.abs(nzl.finishDeltaSeconds! - margin)).toBeLessThan(1);
    for (const [sail, t] of Object.entries(boats)) {
      const want = official.finish.get(sail)!;
      expect(t.finishTs, sail).toBeTypeOf('number');
      // The finish is where the track crosses the line, timed between the fixes either side of it (a fix lasts 0.2 s).
      const crossed = crossingTs(race.nav.get(sail)!, race.finishEnds[0], race.finishEnds[1], want - 120000)!;
      expect(Math.abs(t.finishTs! - crossed), sail).toBeLessThanOrEqual(5);
      // The official line lay 35 to 50 m up the last leg from the finish target the files give (that is where both
      // boats were at their official times): 2 to 4 s at the boats' speed.
      expect(Math.abs(t.finishTs! - want) / 1000, sail).toBeLessThan(4);
    }
  }

  async function loadByLink() {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const h = servedHarness(standin.url);
    await h.service.loadAndStart(EVENT);
    expect(h.alerts).toEqual([]);
    const boats = (): Record<string, BoatTrack> =>
      Object.fromEntries(Object.values(h.service.boatTracks).filter((t) => t.semanticRole === 'competitor').map((t) => [t.sailNum, t]));
    expect(Object.keys(boats()).sort()).toEqual(['NZL', 'USA']);
    return { h, boats };
  }

  // Two boats are too few to find where a fleet turns, and the ladder has no state for the windward gate: the course's
  // one port-rounding mark is still the top mark, and each boat finishes on the course's finish line.
  it('finishes both boats on the finish line of the course schema without any mark named', async () => {
    const { h, boats } = await loadByLink();
    expectOfficialFinishes(boats());
    // The ladder's gate is one gate of the course, its two ends (the leeward gate, the first the boats reach); the
    // windward gate's ends carry the other number.
    const leeward = race.compound.get(race.corners[3])!.map((m) => String(m.sn));
    expect([h.service.leftGateSn, h.service.rightGateSn]).toEqual(leeward);
    expect(leeward.map((sn) => h.service.boatTracks[sn].sailNum)).toEqual(['Left Gate 2', 'Right Gate 2']);
    // The frozen course and the course distances pair a gate's own ends too: the later left end (gate 1) with its
    // right end, not with the later right end of any gate (Right Gate 2).
    const frozen = h.store.get('frozenCoursePositions')!;
    expect([frozen.leftGate.sail, frozen.rightGate.sail]).toEqual(['Left Gate 1', 'Right Gate 1']);
    const fleet = h.store.get('fleet')!;
    expect(fleet['Left Gate 1'] && fleet['Right Gate 1']).toBeTruthy();
    const marks = locateCourseMarks(fleet, frozen);
    expect([marks.leftGate, marks.rightGate]).toEqual([fleet['Left Gate 1'], fleet['Right Gate 1']]);
  }, 120000);

  it('finishes each boat as its track crosses the finish line, in the official order and margin', async () => {
    const { h, boats } = await loadByLink();
    const courses = h.courseManager;

    // Named in the mark editor: the reaching mark as the top mark, both ends of the windward gate as the second
    // beat's mark (the leeward gate and the finish line come from the course schema).
    const ctx: EditContext = { store: h.store, playback: h.service as never, courseStore: () => courses as never, redraw: () => {} };
    const { compound, corners } = race;
    const named: [number, string, string][] = [
      [compound.get(corners[2])![0].sn, 'Mark 1', 'top'],
      ...compound.get(corners[4])!.map((m): [number, string, string] => [m.sn, m.name, 'top2']),
    ];
    for (const [sn, name, role] of named) saveDevice(ctx, deviceStart({ sn }, h.service as never)!, name, role, 'editor');
    await h.service.recalculateCourse();

    expectOfficialFinishes(boats());
    const official = officialTimes(race.gun, race.utcOffsetH);
    for (const [sail, t] of Object.entries(boats())) {
      // Roundings of the reaching mark, the leeward gate and the windward gate: the gates' ends lay about 60 m either
      // side of their targets, and the boats rounded one end each.
      const ends = Object.entries(t.legWindows ?? {}).sort(([x], [y]) => Number(x) - Number(y)).map(([, w]) => w.end);
      const logged = official.roundings.get(sail)!;
      for (let k = 0; k < 3; k++) expect(Math.abs((ends[k] ?? NaN) - logged[k]) / 1000, `${sail} mark ${k + 1}`).toBeLessThan(8);
    }
  }, 120000);
});
