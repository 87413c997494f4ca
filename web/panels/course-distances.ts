// Course distances read-out: start-line length, the line's bias against the windward mark with its favoured end,
// and mark-to-mark distances, from the committee boat, pin, top, offset and gate marks at the playhead. Shown by the
// live stream panel and by the map-only window's distances dashboard; the standings read the panel's rows back.
import { escapeHtml } from '../core/html';
import { bearingDeg, distanceMeters } from '../core/geo';
import { partnerRightEnd } from '../course/gate-ends';

export interface CoursePoint {
  lat: number;
  lon: number;
}

/** Where the read-out's marks are; `rc` is the line's starboard end, `pin` its port end. */
export interface CourseMarkSet {
  rc?: CoursePoint;
  pin?: CoursePoint;
  top?: CoursePoint;
  offset?: CoursePoint;
  leftGate?: CoursePoint;
  rightGate?: CoursePoint;
}

type Slot = keyof CourseMarkSet;
const SLOTS: readonly Slot[] = ['rc', 'pin', 'top', 'offset', 'leftGate', 'rightGate'];

export interface DistanceRow {
  label: string;
  value: string;
}

/** A row, or a divider between groups of rows. */
export type DistanceLine = DistanceRow | 'divider';

/** Within this many metres of each other the two ends are equally near the top mark: no end is favoured. */
export const FAVOURED_END_MARGIN_M = 1;

function slotOf(label: string, isMark: boolean): Slot | null {
  if (label === 'Race Committee' || label.includes('Committee')) return 'rc';
  if (label === 'Pin end' || label === 'Pin Mark' || label === 'Pin') return 'pin';
  if (label === 'Top Mark' || (label.includes('Top') && !label.includes('Offset'))) return 'top';
  if (label.includes('Offset')) return 'offset';
  if (label.includes('Left Gate') || (isMark && label.includes('Left'))) return 'leftGate';
  if (label.includes('Right Gate') || (isMark && label.includes('Right'))) return 'rightGate';
  return null;
}

/**
 * The marks by the fleet's sail labels (a later match for a slot wins, but the right gate end is the left end's
 * partner where the gates are numbered); when the committee boat, pin or top is missing, the empty slots come from
 * the frozen course's aliases.
 */
export function locateCourseMarks(
  fleet: Readonly<Record<string, CoursePoint & { isMark?: boolean }>> | null | undefined,
  frozen: Readonly<Record<string, CoursePoint>> | null | undefined,
): CourseMarkSet {
  const found: CourseMarkSet = {};
  const rights: string[] = [];
  let left: string | undefined;
  for (const label in fleet ?? {}) {
    const entry = fleet![label];
    const slot = slotOf(label, entry?.isMark === true);
    if (slot === 'rightGate') rights.push(label);
    else if (slot === 'leftGate') left = label;
    if (slot) found[slot] = entry;
  }
  const right = partnerRightEnd(left, rights, (label) => label, 'last');
  if (right !== undefined) found.rightGate = fleet![right];
  if (!found.rc || !found.pin || !found.top) {
    for (const slot of SLOTS) {
      if (!found[slot] && frozen && Object.prototype.hasOwnProperty.call(frozen, slot) && frozen[slot]) {
        found[slot] = frozen[slot];
      }
    }
  }
  return found;
}

/** The read-out needs the committee boat, the pin and the top mark. */
export function hasLineAndTop(marks: CourseMarkSet): marks is CourseMarkSet & Required<Pick<CourseMarkSet, 'rc' | 'pin' | 'top'>> {
  return !!marks.rc && !!marks.pin && !!marks.top;
}

const dist = (a: CoursePoint, b: CoursePoint): number => distanceMeters(a.lat, a.lon, b.lat, b.lon);
const metres = (m: number): string => `${Math.round(m)}m`;

/** The read-out's rows in their fixed order, with the two dividers. */
export function courseDistanceRows(marks: CourseMarkSet & Required<Pick<CourseMarkSet, 'rc' | 'pin' | 'top'>>): DistanceLine[] {
  const { rc, pin, top, offset, leftGate, rightGate } = marks;
  const mid: CoursePoint = { lat: (rc.lat + pin.lat) / 2, lon: (rc.lon + pin.lon) / 2 };
  const length = dist(rc, pin);
  const lineBearing = bearingDeg(rc.lat, rc.lon, pin.lat, pin.lon);
  const axis = bearingDeg(mid.lat, mid.lon, top.lat, top.lon);
  const bias = Math.abs(90 - (Math.abs(lineBearing - axis) % 180));
  const fromRc = dist(rc, top);
  const fromPin = dist(pin, top);
  let advantage = length * Math.sin((bias * Math.PI) / 180);
  let end = '-';
  if (fromRc > fromPin + FAVOURED_END_MARGIN_M) end = 'Pin';
  else if (fromPin > fromRc + FAVOURED_END_MARGIN_M) end = 'RC';
  else advantage = 0;

  const lines: DistanceLine[] = [
    { label: 'Startline Length:', value: metres(length) },
    { label: 'Line Bias (Angle):', value: `${bias.toFixed(1)}° to ${end}` },
    { label: 'Line Bias (Advantage):', value: `${advantage.toFixed(1)}m` },
    'divider',
    { label: 'Start ➝ Top:', value: metres(dist(mid, top)) },
  ];
  if (offset) {
    lines.push({ label: 'Top ➝ Offset:', value: metres(dist(top, offset)) });
    if (leftGate) lines.push({ label: 'Offset ➝ Left Gate:', value: metres(dist(offset, leftGate)) });
    if (rightGate) lines.push({ label: 'Offset ➝ Right Gate:', value: metres(dist(offset, rightGate)) });
    lines.push('divider');
    lines.push({ label: 'Offset ➝ Finish (RC):', value: metres(dist(offset, rc)) });
    lines.push({ label: 'Offset ➝ Finish (Pin):', value: metres(dist(offset, pin)) });
  }
  return lines;
}

/** The read-out from the fleet and the frozen course, or null when the committee boat, pin or top is not found. */
export function courseDistancesAt(
  fleet: Parameters<typeof locateCourseMarks>[0],
  frozen: Parameters<typeof locateCourseMarks>[1],
): DistanceLine[] | null {
  const marks = locateCourseMarks(fleet, frozen);
  return hasLineAndTop(marks) ? courseDistanceRows(marks) : null;
}

/**
 * The rows as the live panel shows them: each row one element with exactly a label element and a bold value
 * element (the standings read them back that way); a divider holds no children.
 */
export function distanceRowsMarkup(lines: readonly DistanceLine[]): string {
  return lines
    .map((line) =>
      line === 'divider'
        ? '<div class="dist-divider" style="border-top: 1px solid var(--border); margin: 5px 0;"></div>'
        : '<div class="dist-row" style="display: flex; justify-content: space-between; gap: 8px; font-size: 0.8rem; padding: 1px 0;">' +
          `<span style="color: var(--text-muted);">${escapeHtml(line.label)}</span><b>${escapeHtml(line.value)}</b></div>`,
    )
    .join('');
}
