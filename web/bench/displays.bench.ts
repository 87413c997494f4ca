// One leaderboard render on a 60-boat fleet with derived wind (runs on every clock tick while shown), against the
// bare local-wind and settle calls it makes; and one start table built from 60 start records.
import { bench, describe } from 'vitest';
import { leaderboardHtml, trackLookup } from '../displays/leaderboard';
import { loadEngineNode } from '../engine/load-node';
import type { Fleet, FleetEntry } from '../core/race-records';
import type { StartBoat } from '../start/start-analysis';
import { startTableHtml } from '../start/start-table';
import { setPolarStorage } from '../wind/polar-store';
import { sailScene } from '../wind/testing/sailing-scene';
import { twoLapScene } from './two-lap-scene';
import * as wd from '../wind/wind-derivation';

await loadEngineNode();
setPolarStorage({ getItem: () => null, setItem: () => {}, removeItem: () => {} });

const scene = twoLapScene(60);
const tracks = sailScene(scene);
const dw = wd.estimateWind(tracks, scene.gunTs, { className: 'Dragon' })!;
const ts = scene.gunTs + 600000;
const fleet: Fleet = {};
Object.values(tracks).forEach((t, i) => {
  const w = t.waypoints[Math.floor((ts - scene.gunTs) / 1000)];
  fleet[t.sailNum as string] = {
    sail: t.sailNum, sn: String(i), lat: w.lat, lon: w.lon, cog: w.cog, sog: w.sog, isMark: false, isRC: false,
    semanticRole: 'competitor', leg: 1, dtm: 800 - i, dtlLine: 0, progressMeters: 1200 + i * 3, vmc: 4.2, legVmg: 3.1,
    overallVmg: 0, color: '#38bdf8', coveragePct: i % 7 === 0 ? 90 : 100, rank: 60 - i,
  } as unknown as FleetEntry;
});
const trackBySail = trackLookup(() => tracks);
const boats = Object.values(tracks);

describe('displays, 60 boats', () => {
  bench('leaderboard render (ten rows, local wind and settle test each)', () => {
    leaderboardHtml({
      fleet, selectedBoats: [], raceInfo: { gunTs: scene.gunTs, currentTs: ts }, derivedWind: dw, trackQuality: undefined,
      serviceTs: ts, mode: 'top', localWindAt: wd.localWindAt, courseSettled: wd.courseSettled, trackBySail,
    });
  });
  bench('the ten local-wind and settle calls alone', () => {
    for (const b of boats.slice(0, 10)) {
      const w = b.waypoints[600];
      wd.localWindAt(dw, w.lat, w.lon, ts);
      wd.courseSettled(b, ts);
    }
  });
  const starts: StartBoat[] = boats.map((b, i) => ({
    sail: b.sailNum as string, sn: String(i), secondsToLine: i - 5, dtlAtGun: 3 - i * 0.3, isOver: i < 3, sogAtGun: 4.5,
    cogAtGun: 10, metresFromPin: 40, metresFromRc: 60, favouredEnd: 'pin', dataCoveragePct: 99, isOCS: i === 2,
    ocsClearedAfterSec: i === 2 ? 12.5 : null, officialStatus: null, officialDtlAtStart: null, startRank: i + 1,
  }));
  bench('start table markup', () => {
    startTableHtml({ gunTs: scene.gunTs, line: { rc: { lat: 60, lon: 25 }, pin: { lat: 60, lon: 24.99 } }, bias: null, boats: starts });
  });
});
