// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { at } from '../playback/test-harness';
import { courseDistanceRows, distanceRowsMarkup, hasLineAndTop, locateCourseMarks, type CourseMarkSet, type DistanceLine } from './course-distances';

const p = (north: number, east: number) => at(north, east);
const sin10 = Math.sin((10 * Math.PI) / 180);
const cos10 = Math.cos((10 * Math.PI) / 180);

const rowsOf = (lines: DistanceLine[]) => lines.map((l) => (l === 'divider' ? '--' : `${l.label} ${l.value}`));
const valueOf = (lines: DistanceLine[], label: string) =>
  (lines.find((l) => l !== 'divider' && l.label === label) as { value: string } | undefined)?.value;

describe('locateCourseMarks', () => {
  it.each([
    ['Race Committee', false, 'rc'],
    ['Committee Boat 2', false, 'rc'],
    ['Pin end', true, 'pin'],
    ['Pin Mark', true, 'pin'],
    ['Pin', true, 'pin'],
    ['Pinnacle', true, null],
    ['Top Mark', true, 'top'],
    ['GBR Top Gun', false, 'top'],
    ['Top Offset', true, 'offset'],
    ['Offset', true, 'offset'],
    ['Left Gate', false, 'leftGate'],
    ['Gate Left', true, 'leftGate'],
    ['Gate Left', false, null],
    ['Right Gate', false, 'rightGate'],
    ['Right', true, 'rightGate'],
    ['DEN 12', false, null],
  ])('%s (mark %s) takes the slot %s', (label, isMark, slot) => {
    const entry = { ...p(0, 0), isMark };
    const marks = locateCourseMarks({ [label]: entry }, {});
    const slots = Object.keys(marks);
    expect(slots).toEqual(slot ? [slot] : []);
  });

  it('lets a later label win its slot', () => {
    const first = p(0, 0);
    const second = p(10, 0);
    const marks = locateCourseMarks({ 'Top Mark': first, 'DEN Top 7': second }, {});
    expect(marks.top).toBe(second);
  });

  it("pairs the later left gate end with its own gate's right end (the America's Cup race's labels)", () => {
    // Device order 124, 127, 128, 133: the later right end belongs to the other gate.
    const fleet = {
      'Right Gate 1': { ...p(0, 20), isMark: true },
      'Right Gate 2': { ...p(500, 20), isMark: true },
      'Left Gate 2': { ...p(500, -20), isMark: true },
      'Left Gate 1': { ...p(0, -20), isMark: true },
    };
    const marks = locateCourseMarks(fleet, {});
    expect(marks.leftGate).toBe(fleet['Left Gate 1']);
    expect(marks.rightGate).toBe(fleet['Right Gate 1']);
  });

  it('fills only empty slots from the frozen course, and only while the line or top is missing', () => {
    const frozen = { rc: p(1, 1), pin: p(2, 2), top: p(3, 3), offset: p(4, 4), leftGate: p(5, 5) };
    const fleetTop = p(9, 9);
    const partial = locateCourseMarks({ 'Top Mark': fleetTop }, frozen);
    expect(partial.top).toBe(fleetTop);
    expect(partial.rc).toBe(frozen.rc);
    expect(partial.pin).toBe(frozen.pin);
    expect(partial.offset).toBe(frozen.offset);
    expect(partial.leftGate).toBe(frozen.leftGate);
    expect(partial.rightGate).toBeUndefined();

    const full = locateCourseMarks({ 'Race Committee': p(0, 50), Pin: p(0, -50), 'Top Mark': fleetTop }, frozen);
    expect(full.offset).toBeUndefined();
    expect(full.leftGate).toBeUndefined();
    expect(hasLineAndTop(full)).toBe(true);
    expect(hasLineAndTop(locateCourseMarks({ 'Top Mark': fleetTop }, null))).toBe(false);
  });
});

describe('courseDistanceRows', () => {
  const top = p(1000, 0);
  // The line turned 10 degrees off square, the pin end nearer the top mark.
  const tilted = { rc: p(-50 * sin10, 50 * cos10), pin: p(50 * sin10, -50 * cos10), top };

  it('gives the bias angle, the favoured end and what it is worth', () => {
    const lines = courseDistanceRows(tilted);
    expect(valueOf(lines, 'Startline Length:')).toBe('100m');
    expect(valueOf(lines, 'Line Bias (Angle):')).toBe('10.0° to Pin');
    expect(valueOf(lines, 'Line Bias (Advantage):')).toBe(`${(100 * sin10).toFixed(1)}m`);
    expect(valueOf(lines, 'Start ➝ Top:')).toBe('1000m');
    const mirrored = courseDistanceRows({ rc: tilted.pin, pin: tilted.rc, top });
    expect(valueOf(mirrored, 'Line Bias (Angle):')).toBe('10.0° to RC');
  });

  it.each([
    ['both ends within a metre of the same distance', { rc: p(0.4, 50), pin: p(-0.4, -50), top }, '100m', /° to -$/, '0.0m'],
    ['both ends at one point', { rc: p(0, 0), pin: p(0, 0), top }, '0m', /° to -$/, '0.0m'],
  ])('%s: no favoured end, no advantage', (_, marks, length, angle, advantage) => {
    const lines = courseDistanceRows(marks);
    expect(valueOf(lines, 'Startline Length:')).toBe(length);
    expect(valueOf(lines, 'Line Bias (Angle):')).toMatch(angle);
    expect(valueOf(lines, 'Line Bias (Advantage):')).toBe(advantage);
  });

  it('ends after the top without an offset, even with gates', () => {
    const lines = courseDistanceRows({ ...tilted, leftGate: p(-100, -20), rightGate: p(-100, 20) });
    expect(rowsOf(lines).map((r) => r.split(':')[0])).toEqual([
      'Startline Length', 'Line Bias (Angle)', 'Line Bias (Advantage)', '--', 'Start ➝ Top',
    ]);
  });

  it('measures the offset legs and the finish at the line ends, in order with the dividers', () => {
    const marks: CourseMarkSet & typeof tilted = { ...tilted, offset: p(1000, -100), leftGate: p(0, -120), rightGate: p(0, 120) };
    const rows = rowsOf(courseDistanceRows(marks));
    expect(rows.slice(3)).toEqual([
      '--',
      'Start ➝ Top: 1000m',
      'Top ➝ Offset: 100m',
      expect.stringMatching(/^Offset ➝ Left Gate: \d+m$/),
      expect.stringMatching(/^Offset ➝ Right Gate: \d+m$/),
      '--',
      expect.stringMatching(/^Offset ➝ Finish \(RC\): \d+m$/),
      expect.stringMatching(/^Offset ➝ Finish \(Pin\): \d+m$/),
    ]);
  });
});

describe('distanceRowsMarkup', () => {
  it('writes each row as one element with a label and a bold value, dividers with no children', () => {
    const host = document.createElement('div');
    host.innerHTML = distanceRowsMarkup([{ label: 'A <b>:', value: '1m' }, 'divider', { label: 'B:', value: '2m' }]);
    const pairs = [...host.children].filter((el) => el.children.length === 2).map((el) => [el.children[0].textContent, el.children[1].tagName, el.children[1].textContent]);
    expect(pairs).toEqual([['A <b>:', 'B', '1m'], ['B:', 'B', '2m']]);
    expect(host.children[1].children.length).toBe(0);
  });
});
