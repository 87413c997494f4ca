// The race clock's per-tick work for a big fleet, against the 33 ms between ticks: 60 devices with 30 000 fixes each
// (10 Hz for 50 minutes), a windward-leeward course, the clock at 20x.
import { bench, describe } from 'vitest';
import { T0, at, harness, showRace, tableOf, track, windwardLeewardMarks } from '../playback/test-harness';
import type { BoatTrack, Waypoint } from '../core/race-records';

const FIXES = 30000;
const BOATS = 54;

function boat(i: number): BoatTrack {
  const wps: Waypoint[] = new Array(FIXES);
  for (let k = 0; k < FIXES; k++) {
    const t = k / 10;
    // Tacking up the beat: a zig-zag of 200 m boards.
    const north = t * 2.5 - i * 3;
    const east = (Math.abs(((t * 2) % 400) - 200) - 100) + i;
    wps[k] = { ts: T0 + k * 100, ...at(north, east), cog: 45, sog: 5.5, state: 'racing', status: null, leg: 1 };
  }
  return track(`DEN ${i}`, wps);
}

const tracks: Record<string, BoatTrack> = windwardLeewardMarks(300, 1800);
for (let i = 0; i < BOATS; i++) tracks[String(1000 + i)] = boat(i);

const h = harness();
showRace(h, tableOf(tracks), T0, { min: T0, max: T0 + FIXES * 100 });
h.service.seek(T0 + 60000);

describe('race clock (frame budget 33 ms)', () => {
  bench(
    `interpolateFleet, ${BOATS + 6} devices x ${FIXES / 1000}k fixes, one tick at 20x`,
    () => {
      h.service.currentTs += 660;
      if (h.service.currentTs >= T0 + FIXES * 100 - 1000) h.service.currentTs = T0 + 60000;
      h.service.interpolateFleet();
    },
    { time: 2000 },
  );

  let forward = true;
  bench(
    'seek across the whole race and back',
    () => {
      h.service.seek(forward ? T0 + FIXES * 100 - 1 : T0);
      forward = !forward;
    },
    { time: 2000 },
  );
});
