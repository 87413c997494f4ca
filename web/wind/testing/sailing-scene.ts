// Test-only: the page's copy of engine/testing/sailing_fixture.h. Boats sail boards at a fixed angle either side of
// a steadily veering wind, turning slowly (below 2 kn) between boards. tests/vectors/wind-fleet.json holds the scene.
import type { WindTrackLike } from '../../core/wind-records';

export interface SailingScene {
  gunTs: number;
  lat0: number;
  lon0: number;
  twd0: number;
  shiftDegPerMin: number;
  tackAngle: number;
  gybeAngle: number;
  upSpeedKn: number;
  dwnSpeedKn: number;
  turnSec: number;
  legs: { beat: boolean; durSec: number }[];
  boats: { sail: string; phaseMs: number; boardSec: number }[];
}

export const twdAtTime = (s: SailingScene, ts: number) => s.twd0 + (s.shiftDegPerMin * (ts - s.gunTs)) / 60000;

export function sailScene(s: SailingScene): Record<string, WindTrackLike & { waypoints: { ts: number; lat: number; lon: number; cog: number; sog: number }[] }> {
  const rad = Math.PI / 180;
  const out: ReturnType<typeof sailScene> = {};
  s.boats.forEach((b, i) => {
    let lat = s.lat0;
    let lon = s.lon0;
    const legWindows: Record<string, { start: number; end: number }> = {};
    let legStart = s.gunTs;
    s.legs.slice(0, 4).forEach((l, li) => {
      legWindows[li + 1] = { start: legStart, end: legStart + l.durSec * 1000 };
      legStart += l.durSec * 1000;
    });
    const waypoints: { ts: number; lat: number; lon: number; cog: number; sog: number }[] = [];
    const cycle = b.boardSec + s.turnSec;
    let legT0 = s.gunTs;
    for (const leg of s.legs) {
      const half = (leg.beat ? s.tackAngle : s.gybeAngle) / 2;
      const base = leg.beat ? 0 : 180;
      const speed = leg.beat ? s.upSpeedKn : s.dwnSpeedKn;
      for (let t = legT0 + b.phaseMs; t < legT0 + leg.durSec * 1000; t += 1000) {
        const tau = (t - legT0) / 1000;
        const board = Math.floor(tau / cycle);
        const inCycle = tau - board * cycle;
        const sign = board % 2 === 0 ? 1 : -1;
        let cog: number;
        let sog: number;
        if (inCycle < b.boardSec) {
          cog = twdAtTime(s, t) + base + sign * half;
          sog = speed;
        } else {
          const u = (inCycle - b.boardSec) / s.turnSec;
          cog = twdAtTime(s, t) + base + sign * half * (1 - 2 * u);
          sog = 1.0;
        }
        cog = ((cog % 360) + 360) % 360;
        lat += (sog * 0.514444 * Math.cos(cog * rad)) / 111319.5;
        lon += (sog * 0.514444 * Math.sin(cog * rad)) / (111319.5 * Math.cos(lat * rad));
        waypoints.push({ ts: t, lat, lon, cog, sog });
      }
      legT0 += leg.durSec * 1000;
    }
    out[String(100 + i)] = { sailNum: b.sail, isMark: false, isRC: false, waypoints, legWindows };
  });
  return out;
}
