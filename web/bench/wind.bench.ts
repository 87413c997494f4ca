// The wind derivation for 100 boats in the page (target under 100 ms, blocking), and one leaderboard tick of
// local wind and settled course for every boat.
import { bench, describe } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { setPolarStorage } from '../wind/polar-store';
import { sailScene } from '../wind/testing/sailing-scene';
import { twoLapScene } from './two-lap-scene';
import * as wd from '../wind/wind-derivation';

await loadEngineNode();
setPolarStorage({ getItem: () => null, setItem: () => {}, removeItem: () => {} });

const scene = twoLapScene(100);
const tracks = sailScene(scene);
const dw = wd.estimateWind(tracks, scene.gunTs, { className: 'Dragon' })!;
const boats = Object.values(tracks);
let ts = scene.gunTs + 600000;

describe('wind, 100 boats', () => {
  bench('estimateWind', () => {
    wd.estimateWind(tracks, scene.gunTs, { className: 'Dragon' });
  });
  bench('one tick: localWindAt and courseSettled for every boat', () => {
    ts += 33;
    for (const b of boats) {
      const w = b.waypoints[Math.min(b.waypoints.length - 1, Math.floor((ts - scene.gunTs) / 1000))];
      wd.localWindAt(dw, w.lat, w.lon, ts);
      wd.courseSettled(b, ts);
    }
  });
});
