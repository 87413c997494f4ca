// The course engine from the page: the course walk of 60 boats of 3600 fixes (an hour at 1 Hz) and the rounding-zone
// scan of the same fleet through WebAssembly, beside a plain TypeScript pass over the same fixes (one distance per fix)
// as the baseline for the boundary's cost.
import { beforeAll, bench, describe } from 'vitest';
import { distanceMeters } from '../core/geo';
import { buildCourseMarks, scanRoundingZones, walkCourse } from '../engine/course';
import type { MotionColumns } from '../core/fix-columns';
import { loadEngineNode } from '../engine/load-node';

const BOATS = 60;
const FIXES = 3600;
const REF = { lat: 55.9, lon: 12.55 };
const at = (n: number, e: number) => ({ lat: REF.lat + n / 111195, lon: REF.lon + e / (111195 * Math.cos((REF.lat * Math.PI) / 180)) });

// Each boat beats 2 km north in 200 m tacks and runs back, twice.
const fleet: MotionColumns[] = Array.from({ length: BOATS }, (_, b) => {
  const c = { ts: new Float64Array(FIXES), lat: new Float64Array(FIXES), lon: new Float64Array(FIXES), cog: new Float64Array(FIXES), sog: new Float64Array(FIXES) };
  for (let k = 0; k < FIXES; k++) {
    const lapT = k % 1800;
    const up = lapT < 1000;
    const n = up ? lapT * 2 : 2000 - (lapT - 1000) * 2.5;
    const e = up ? ((Math.floor(lapT / 70) % 2 === 0 ? lapT % 70 : 70 - (lapT % 70)) * 3 - 105) : 20 + b;
    const p = at(n, e);
    c.ts[k] = 1.7e12 + (k + b * 3) * 1000;
    c.lat[k] = p.lat;
    c.lon[k] = p.lon;
    c.cog[k] = up ? (Math.floor(lapT / 70) % 2 === 0 ? 45 : 315) : 180;
    c.sog[k] = 7;
  }
  return c;
});
let marks: ReturnType<typeof buildCourseMarks> = [];

beforeAll(async () => {
  await loadEngineNode();
  marks = buildCourseMarks({ top: at(2000, 0), left_gate: at(0, -20), right_gate: at(0, 20) }, ['top', 'left_gate', 'top2', 'finish']);
});

describe('course engine, 60 boats x 3600 fixes', () => {
  bench('walkCourse, every boat (WebAssembly)', () => {
    for (const f of fleet) walkCourse(f, marks);
  });
  bench('scanRoundingZones (WebAssembly)', () => {
    scanRoundingZones(fleet);
  });
  bench('baseline: one distance per fix (TypeScript)', () => {
    let s = 0;
    for (const f of fleet) for (let k = 0; k < FIXES; k++) s += distanceMeters(f.lat[k], f.lon[k], REF.lat, REF.lon);
    if (s < 0) throw new Error('unreachable');
  });
});
