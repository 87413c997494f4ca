import { describe, expect, it } from 'vitest';
import { destinationPoint } from '../core/geo';
import { computeBoatHeading } from './boat-heading';

const A = { lat: 55.9, lon: 12.55 };
const at = (metres: number, bearing: number) => destinationPoint(A.lat, A.lon, metres, bearing);
const eased = (from: number, turn: number, dtS: number) => from + turn * (1 - Math.exp(-dtS / 0.25));

interface Step {
  t: number;
  pos?: { lat: number; lon: number };
  sog: number;
  course: number | null;
  want: number;
}

describe('computeBoatHeading', () => {
  const cases: { name: string; steps: Step[] }[] = [
    {
      name: 'turns part of the way towards a new course at the drawing rate',
      steps: [
        { t: 0, sog: 6, course: 90, want: 90 },
        { t: 33, sog: 6, course: 180, want: eased(90, 90, 0.033) },
      ],
    },
    {
      name: 'turns the short way through north',
      steps: [
        { t: 0, sog: 6, course: 350, want: 350 },
        { t: 33, sog: 6, course: 10, want: eased(350, 20, 0.033) },
      ],
    },
    {
      name: 'a boat standing still keeps its last heading',
      steps: [
        { t: 0, sog: 6, course: 90, want: 90 },
        { t: 33, pos: at(0.5, 200), sog: 0.2, course: 200, want: 90 },
        { t: 66, pos: at(1, 200), sog: 0.1, course: 250, want: 90 },
      ],
    },
    {
      name: 'a slow boat that has moved 2 m points along its track',
      steps: [
        { t: 0, sog: 0.3, course: 90, want: 90 },
        { t: 600, pos: at(3, 0), sog: 0.3, course: 90, want: 0 },
      ],
    },
    {
      name: 'without a course a moving boat points along its track',
      steps: [
        { t: 0, sog: 5, course: 90, want: 90 },
        { t: 700, pos: at(5, 45), sog: 5, course: null, want: 45 },
      ],
    },
    {
      name: 'a jump of more than 150 m snaps the icon to the new course',
      steps: [
        { t: 0, sog: 6, course: 90, want: 90 },
        { t: 33, pos: at(400, 0), sog: 6, course: 200, want: 200 },
      ],
    },
    {
      name: 'a pause of more than 0.5 s snaps the icon',
      steps: [
        { t: 0, sog: 6, course: 90, want: 90 },
        { t: 501, sog: 6, course: 180, want: 180 },
      ],
    },
    {
      name: 'a second drawing in the same millisecond leaves the icon where it is',
      steps: [
        { t: 0, sog: 6, course: 90, want: 90 },
        { t: 33, sog: 6, course: 180, want: eased(90, 90, 0.033) },
        { t: 33, sog: 6, course: 180, want: eased(90, 90, 0.033) },
      ],
    },
  ];
  it.each(cases)('$name', ({ steps }) => {
    const states = new Map<string, unknown>();
    for (const s of steps) {
      const p = s.pos ?? A;
      expect(computeBoatHeading(states, '7', p.lat, p.lon, s.sog, s.course, s.t)).toBeCloseTo(s.want, 6);
    }
  });

  it('keeps one state per device', () => {
    const states = new Map<string, unknown>();
    computeBoatHeading(states, '1', A.lat, A.lon, 6, 90, 0);
    computeBoatHeading(states, '2', A.lat, A.lon, 6, 270, 0);
    expect(computeBoatHeading(states, '1', A.lat, A.lon, 6, 90, 33)).toBeCloseTo(90, 9);
    expect(computeBoatHeading(states, '2', A.lat, A.lon, 6, 270, 33)).toBeCloseTo(270, 9);
  });
});
