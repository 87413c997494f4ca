// The sailed race the wind and display benchmarks share: two laps of a windward-leeward course in a veering
// breeze, boats tacking on boards of their own lengths.
import type { SailingScene } from '../wind/testing/sailing-scene';

export function twoLapScene(boats: number): SailingScene {
  return {
    gunTs: 1.7e12, lat0: 60, lon0: 24.9, twd0: 10, shiftDegPerMin: 0.5, tackAngle: 80, gybeAngle: 40, upSpeedKn: 5.1,
    dwnSpeedKn: 5.6, turnSec: 8,
    legs: [{ beat: true, durSec: 900 }, { beat: false, durSec: 600 }, { beat: true, durSec: 900 }, { beat: false, durSec: 600 }],
    boats: Array.from({ length: boats }, (_, i) => ({ sail: `B${i}`, phaseMs: (i * 137) % 1000, boardSec: 150 + (i % 13) * 7 })),
  };
}
