// Page side of the map benchmark: the real map panel (MapLibre on WebGL) with its boat hooks, over a fleet of 60
// boats, 15 marks and a committee boat with 5000-fix tracks. Bundled and run in Chromium by map-panel.bench.ts,
// which reads the times measured here around the panel's drawing alone.
import type { Map as MapLibreMap } from 'maplibre-gl';
import { boatHooks } from '../map/boat-hooks';
import { MapPanel } from '../map/map-panel';
import type { PlaybackView } from '../map/course-drawing';
import { fleetEntry, quietStore } from '../playback/test-harness';
import type { BoatTrack, Fleet, FleetEntry, TrackTable, Waypoint } from '../core/race-records';

const GUN = 1_760_000_000_000;
const FRAME_MS = 33;

function entry(i: number, over: Partial<FleetEntry> = {}): FleetEntry {
  const lat = 55.9 + (i % 10) * 0.0006;
  const lon = 12.55 + Math.floor(i / 10) * 0.0008;
  return fleetEntry(`DEN ${i}`, String(1000 + i), {
    lat, lon, cog: 15, state: 'Racing', targetName: '', dtm: 800 - i, dtlLine: -5, progressMeters: i, vmc: 4,
    vmg: null, secondsSincePing: null, coveragePct: 97,
    history: Array.from({ length: 170 }, (_, k) => ({ lat: lat - (170 - k) * 0.00001, lon, ts: GUN + k * 1000 })),
    ...over,
  });
}

export interface MapBenchSetup {
  boats: number;
  fixes: number;
  selected: number;
  trackMode: 'tail' | 'cumulative';
  eventId: string;
}

export interface Timing {
  meanMs: number;
  p95Ms: number;
  maxMs: number;
  /** Mean of the calls that rebuilt the trails. */
  rebuildMeanMs: number;
  rebuilds: number;
  calls: number;
  /** The pop-ups' share of each call: mean and 95th percentile. */
  popupsMeanMs: number;
  popupsP95Ms: number;
}

const p95 = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)] ?? 0;
const stats = (all: number[], rebuilt: number[], popups: number[]): Timing => {
  const mean = (xs: number[]) => (xs.length ? xs.reduce((s, x) => s + x, 0) / xs.length : 0);
  return {
    meanMs: mean(all), p95Ms: p95(all), maxMs: Math.max(0, ...all),
    rebuildMeanMs: mean(rebuilt), rebuilds: rebuilt.length, calls: all.length,
    popupsMeanMs: mean(popups), popupsP95Ms: p95(popups),
  };
};

/** Builds the panel and resolves once the map has loaded and drawn the fleet. */
export async function setupMapBench(o: MapBenchSetup): Promise<void> {
  document.body.innerHTML = '<div id="map-container" style="position:absolute;inset:0"></div>';
  const fleet: Fleet = {};
  const tracks: TrackTable = {};
  for (let i = 0; i < o.boats; i++) {
    const e = entry(i);
    fleet[e.sail] = e;
    const waypoints: Waypoint[] = Array.from({ length: o.fixes }, (_, k) => ({
      ts: GUN + k * 1000, lat: 55.9 + k * 0.000004 + Math.sin(k / 40) * 0.0003, lon: e.lon + Math.cos(k / 40) * 0.0003, leg: 1,
    }));
    tracks[e.sn] = { sailNum: e.sail, color: e.color, isMark: false, isRC: false, semanticRole: 'competitor', markSource: null, currentWpIdx: 0, waypoints } as BoatTrack;
  }
  const roles = ['pin', 'top', 'offset', 'left_gate', 'right_gate', 'top2', 'offset2', 'finish_a', 'finish_b'];
  for (let m = 0; m < 15; m++) {
    const role = roles[m % roles.length];
    fleet[`Mark ${m}`] = entry(100 + m, { sail: m < roles.length ? role : `Mark ${m}`, sn: String(900 + m), isMark: true, semanticRole: role, leg: 0, lat: 55.9 + m * 0.001 });
  }
  fleet['Race Committee'] = entry(200, { sail: 'Race Committee', sn: '950', isRC: true, semanticRole: 'rc', leg: 0, lat: 55.9, lon: 12.548 });

  const store = quietStore();
  let clock = 0;
  let rebuilt = false;
  const playback: PlaybackView = { currentEventId: o.eventId, currentTs: GUN + 2_000_000, boatTracks: tracks };
  const hooks = boatHooks();
  // The pop-ups' time within a call, summed over its drawings.
  let popupMs = 0;
  const popups = hooks.renderPopups!;
  hooks.renderPopups = (panel) => {
    const t0 = performance.now();
    popups(panel);
    popupMs += performance.now() - t0;
  };
  const publish = hooks.onTrailsPublished!;
  hooks.onTrailsPublished = (panel, d, f) => {
    rebuilt = true;
    publish(panel, d, f);
  };
  const panel = new MapPanel('map-container', {
    store, playback: () => playback, courseStore: () => null, now: () => clock,
  }, hooks);
  const map = panel.map as MapLibreMap;
  await new Promise<void>((ok) => (map.loaded() ? ok() : map.once('load', () => ok())));
  store.set('raceInfo', { gunTs: GUN, currentTs: playback.currentTs! });
  store.set('comparisonMode', { active: true, trackMode: o.trackMode, unselectedOpacity: 0.15 });
  store.set('selectedBoats', Object.values(fleet).filter((e) => !e.isMark && !e.isRC).slice(0, o.selected).map((e) => e.sn));
  store.set('fleet', fleet);
  map.jumpTo({ center: [12.552, 55.903], zoom: 15 });
  await new Promise<void>((ok) => map.once('idle', () => ok()));

  const moveFleet = (): Fleet => {
    const next: Fleet = {};
    for (const label in fleet) {
      const e = fleet[label];
      if (!e.isMark && !e.isRC) {
        e.lat += 0.000002;
        e.cog = (e.cog + 1) % 360;
        e.smoothedCog = e.cog;
        e.dtm = Math.max(1, e.dtm - 1);
      }
      next[label] = e;
    }
    return next;
  };
  const w = window as unknown as Record<string, unknown>;
  /** One clock tick while playing: the fleet and the clock record are written, each drawing the map. */
  w.mapTicks = (n: number): Timing => {
    store.set('isPlaying', true);
    const all: number[] = [];
    const withRebuild: number[] = [];
    const inPopups: number[] = [];
    for (let k = 0; k < n; k++) {
      clock += FRAME_MS;
      playback.currentTs! += 1000;
      const next = moveFleet();
      rebuilt = false;
      popupMs = 0;
      const t0 = performance.now();
      store.set('fleet', next);
      store.set('raceInfo', { gunTs: GUN, currentTs: playback.currentTs! });
      const dt = performance.now() - t0;
      all.push(dt);
      inPopups.push(popupMs);
      if (rebuilt) withRebuild.push(dt);
    }
    return stats(all, withRebuild, inPopups);
  };
  /** Drawings while paused: every one rebuilds every trail. */
  w.mapRedraws = (n: number): Timing => {
    store.set('isPlaying', false);
    const all: number[] = [];
    const inPopups: number[] = [];
    for (let k = 0; k < n; k++) {
      clock += FRAME_MS;
      playback.currentTs! += 1000;
      popupMs = 0;
      const t0 = performance.now();
      panel.updateCourseData(fleet);
      all.push(performance.now() - t0);
      inPopups.push(popupMs);
    }
    return stats(all, all, inPopups);
  };
  /** Lets the map render what it was given. */
  w.mapIdle = () => new Promise<void>((ok) => {
    map.once('idle', () => ok());
    map.triggerRepaint();
  });
}

(window as unknown as { setupMapBench: typeof setupMapBench }).setupMapBench = setupMapBench;
