// The fleet-derived course engine from the page: 50 boats at 1 Hz over 90 minutes (about 270 k fixes), two laps of a
// 1.5 km windward-leeward course. The whole run (columns, stage codes, the engine, the records back) beside the
// page's own share of it (the inputs alone) as the baseline.
import { bench, describe } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { engineLine, engineTracks, runCourseEngineV2 } from '../course/fleet-engine';
import { createKeyedMap, type BoatTrack, type Waypoint } from '../core/race-records';
import { track } from '../playback/test-harness';

await loadEngineNode();

const T0 = 1.7e12;
const at = (n: number, e: number) => ({ lat: 45 + n / 111195, lon: 5 + e / (111195 * Math.cos((45 * Math.PI) / 180)) });

function boat(b: number): Waypoint[] {
  const out: Waypoint[] = [];
  let ts = T0 - 180000 + b * 37;
  let n = -60;
  let e = -200 + 8 * b;
  const leg = (toN: number, toE: number, speed: number, state: string) => {
    const steps = Math.max(1, Math.round(Math.hypot(toN - n, toE - e) / speed));
    const dn = (toN - n) / steps, de = (toE - e) / steps;
    for (let k = 0; k < steps; k++) {
      n += dn;
      e += de;
      // Tacks every 90 s on the beats.
      const zig = dn > 0 ? 120 * Math.sin((ts - T0) / 90000 + b) : 0;
      const p = at(n, e + zig);
      out.push({ ts, lat: p.lat, lon: p.lon, cog: 0, sog: 6, state, status: 0, leg: 1 });
      ts += 1000;
    }
  };
  for (let k = 0; k < 180; k++) leg(-60, e + (k % 2 ? 20 : -20), 1, 'starting');
  for (let lap = 0; lap < 2; lap++) {
    leg(1500, 0, 3 + (b % 7) * 0.05, 'racing');
    leg(100, lap ? -20 : 20, 4, 'racing');
  }
  leg(-40, 10, 4, 'racing');
  while (out.length < 5400) leg(-60, 40, 0.5, 'finished');
  return out;
}

const tracks = createKeyedMap<BoatTrack>();
for (let b = 0; b < 50; b++) {
  tracks[String(1000 + b)] = track(`ITA ${b}`, boat(b));
}
const startLine = engineLine(at(0, 200), at(0, -200));

describe('fleet-derived course engine, 50 boats, 90 min at 1 Hz', () => {
  bench('inputs alone (baseline)', () => {
    engineTracks(tracks);
  });
  bench('runCourseEngineV2', () => {
    runCourseEngineV2(tracks, { startLine, finishLine: startLine, division: 'A', raceNumber: 1 });
  });
});
