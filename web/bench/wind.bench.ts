// The wind derivation for 100 boats in the page (target under 100 ms, blocking), and one leaderboard tick of
// local wind and settled course for every boat.
import { bench, describe } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { setPolarStorage } from '../wind/polar-store';
import { sailScene, type SailingScene } from '../wind/testing/sailing-scene';
import * as wd from '../wind/wind-derivation';

await loadEngineNode();
setPolarStorage({ getItem: () => null, setItem: () => {}, removeItem: () => {} });

const scene: SailingScene = {
  gunTs: 1.7e12, lat0: 60, lon0: 24.9, twd0: 10, shiftDegPerMin: 0.5, tackAngle: 80, gybeAngle: 40, upSpeedKn: 5.1,
  dwnSpeedKn: 5.6, turnSec: 8,
  legs: [{ beat: true, durSec: 900 }, { beat: false, durSec: 600 }, { beat: true, durSec: 900 }, { beat: false, durSec: 600 }],
  boats: Array.from({ length: 100 }, (_, i) => ({ sail: `B${i}`, phaseMs: (i * 137) % 1000, boardSec: 150 + (i % 13) * 7 })),
};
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
