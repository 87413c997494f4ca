// The start table's call on every tick for 100 boats of 6,000 fixes: with its kept answer (the usual tick) and
// with the answer worked out afresh (a tick after the tracks changed). Target under 0.5 ms per call.
import { bench, describe } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { createStartAnalysis, type StartTrackLike } from '../start/start-analysis';

await loadEngineNode();

const G = 1_700_000_000_000;
const lonPerM = 1 / (111319.5 * Math.cos((60 * Math.PI) / 180));
const tracks: Record<string, StartTrackLike> = {};
for (let b = 0; b < 100; b++) {
  const waypoints = [];
  for (let k = 0; k < 6000; k++) {
    const t = k - 600;
    waypoints.push({ ts: G + t * 1000 + b, lat: 60 + ((t - b * 0.1) * 2.5) / 111319.5, lon: 25 + (b * 2 - 100) * lonPerM, cog: 0, sog: 5 });
  }
  tracks[String(100 + b)] = { sailNum: `S${b}`, isMark: false, isRC: false, semanticRole: 'competitor', waypoints };
}
const state: Record<string, unknown> = { raceInfo: { gunTs: G }, activeRaceIndex: 0, races: [], trackQuality: {} };
const line = { rc: { lat: 60, lon: 25 + 200 * lonPerM, role: 'rc' }, pin: { lat: 60, lon: 25 - 200 * lonPerM, role: 'pin' } };
const sa = createStartAnalysis({
  get: (k) => state[k],
  playback: () => ({ boatTracks: tracks, currentEventId: 'e', getWaypointAtTs: () => null }),
  courseManager: () => ({ getStartLine: () => line }),
});
sa.computeStartAnalysis();

describe('computeStartAnalysis, 100 boats', () => {
  bench('per tick with its kept answer', () => {
    state.raceInfo = { gunTs: G, currentTs: G };
    sa.computeStartAnalysis();
  });
  let flip = 0;
  bench('afresh (the gun moved)', () => {
    flip ^= 1;
    state.raceInfo = { gunTs: G + flip, currentTs: G };
    sa.computeStartAnalysis();
  });
});
