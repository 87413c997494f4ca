// The map's drawing per clock tick: 60 boats and 15 marks, against the 33 ms frame budget of a 30 Hz clock
// (target: under 4 ms for the whole drawing). The trail rebuild reads 60 tracks of 5000 fixes.
import { bench, describe } from 'vitest';
import { buildCourseDrawing, type DrawingInput, type LngLat } from '../map/course-drawing';
import { fleetEntry } from '../playback/test-harness';
import type { BoatTrack, Fleet, FleetEntry, TrackTable, Waypoint } from '../core/race-records';

const GUN = 1_760_000_000_000;
const BOATS = 60;
const FIXES = 5000;

function entry(i: number, over: Partial<FleetEntry> = {}): FleetEntry {
  const lat = 55.9 + (i % 10) * 0.0006;
  const lon = 12.55 + Math.floor(i / 10) * 0.0008;
  return fleetEntry(`DEN ${i}`, String(1000 + i), {
    lat, lon, cog: 15, state: 'Racing', targetName: '', dtm: 800 - i, progressMeters: 0, vmc: null, vmg: null,
    secondsSincePing: null,
    history: Array.from({ length: 170 }, (_, k) => ({ lat: lat - (170 - k) * 0.00001, lon, ts: GUN + k * 1000 })),
    ...over,
  });
}

const fleet: Fleet = {};
const tracks: TrackTable = {};
for (let i = 0; i < BOATS; i++) {
  const e = entry(i);
  fleet[e.sail] = e;
  const waypoints: Waypoint[] = Array.from({ length: FIXES }, (_, k) => ({
    ts: GUN + k * 1000, lat: 55.9 + k * 0.000004 + Math.sin(k / 40) * 0.0003, lon: e.lon + Math.cos(k / 40) * 0.0003, leg: 1,
  }));
  tracks[e.sn] = { sailNum: e.sail, color: e.color, isMark: false, isRC: false, semanticRole: 'competitor', markSource: null, currentWpIdx: 0, waypoints } as BoatTrack;
}
const roles = ['pin', 'top', 'offset', 'left_gate', 'right_gate', 'top2', 'offset2', 'finish_a', 'finish_b'];
for (let m = 0; m < 15; m++) {
  const role = roles[m % roles.length];
  fleet[`Mark ${m}`] = entry(100 + m, { sail: m < roles.length ? role : `Mark ${m}`, isMark: true, semanticRole: role, leg: 0, lat: 55.9 + m * 0.001 });
}
fleet['Race Committee'] = entry(200, { sail: 'Race Committee', isRC: true, semanticRole: 'rc', leg: 0, lat: 55.9, lon: 12.548 });

const everyone = Object.values(fleet).filter((e) => !e.isMark && !e.isRC).map((e) => e.sn);
const ringCache = new Map<string, LngLat[]>();
const input = (rebuildTrails: boolean, selectedBoats: string[], eventId = 'bench'): DrawingInput => ({
  fleet,
  state: { raceInfo: { gunTs: GUN, currentTs: GUN + 2_000_000 }, selectedBoats, comparisonMode: { active: true, trackMode: 'tail', unselectedOpacity: 0.15 } },
  playback: { currentEventId: eventId, currentTs: GUN + 2_000_000, boatTracks: tracks },
  rebuildTrails,
  ringCache,
});

describe('map drawing per tick (budget 33 ms a frame; target under 4 ms)', () => {
  bench('boats only (between trail rebuilds), 60 boats + 16 marks', () => {
    buildCourseDrawing(input(false, []));
  });
  bench('with wakes rebuilt, nothing selected', () => {
    buildCourseDrawing(input(true, []));
  });
  bench('with trails of 5 selected boats, tail mode', () => {
    buildCourseDrawing(input(true, everyone.slice(0, 5)));
  });
});

describe('trail rebuild, 60 boats x 5000 fixes', () => {
  // A session import (vkx_ event) draws every boat's trail.
  bench('every boat of a session import, tail mode', () => {
    buildCourseDrawing(input(true, [], 'vkx_bench'));
  });
  bench('every boat of a session import, cumulative mode (cached per track)', () => {
    const i = input(true, [], 'vkx_bench');
    i.state.comparisonMode = { active: true, trackMode: 'cumulative', unselectedOpacity: 0.15 };
    buildCourseDrawing(i);
  });
});
