// The header's badge telling whether the course positions of the race on screen were confirmed by hand or inferred,
// and warning when an inferred start line is implausibly long.
import { getCourseManager as pageCourseManager } from '../core/course-store';
import type { StateStore } from '../core/state-store';
import { BAD_FIGURE, CAUTION, GOOD_FIGURE } from '../ui/palette';

/** Beyond this start-line length (m) an inferred pin is suspect, unless the warnings name their own limit. */
export const DEFAULT_MAX_PLAUSIBLE_LINE_M = 250;

export interface CourseBadgeDeps {
  store: Pick<StateStore, 'get' | 'subscribe'>;
  document: Document;
  getCourseManager?: (eventId: string) => {
    setRaceIndex(index: number): unknown;
    load(index?: number): unknown;
    getSource(index?: number): string | null;
  };
}

interface Look {
  text: string;
  background: string;
  color: string;
  border: string;
  title: string;
}

/** What the badge shows for a source and the start-line check; null hides it. */
export function courseBadgeLook(
  source: string | null,
  warnings: { startLineLength?: number; maxPlausibleLine?: number } | null | undefined,
): Look | null {
  if (!source) return null;
  if (source === 'verified') {
    return {
      text: '✓ Course verified',
      background: 'rgba(34, 197, 94, 0.15)',
      color: GOOD_FIGURE,
      border: '1px solid rgba(34, 197, 94, 0.4)',
      title: 'Brennik has verified these course positions.',
    };
  }
  const w = warnings ?? {};
  const limit = w.maxPlausibleLine ?? DEFAULT_MAX_PLAUSIBLE_LINE_M;
  if (typeof w.startLineLength === 'number' && w.startLineLength > limit) {
    return {
      text: `⚠️ Auto — long line (${w.startLineLength}m)`,
      background: 'rgba(239, 68, 68, 0.15)',
      color: BAD_FIGURE,
      border: '1px solid rgba(239, 68, 68, 0.5)',
      title: `Start line is ${w.startLineLength}m — probably wrong. Check pin.`,
    };
  }
  return {
    text: '⚠️ Auto course — check start line',
    background: 'rgba(245, 158, 11, 0.15)',
    color: CAUTION,
    border: '1px solid rgba(245, 158, 11, 0.4)',
    title: 'Course positions were automatically inferred. Brennik should verify.',
  };
}

/** Refreshes the badge from the store and the course store. */
export function updateCourseBadge(deps: CourseBadgeDeps): void {
  const badge = deps.document.getElementById('course-verification-badge');
  if (!badge) return;
  const eventId = deps.store.get('eventId');
  const index = deps.store.get('activeRaceIndex');
  if (!eventId && index !== undefined && index !== null && index !== 0) {
    badge.style.display = 'none';
    return;
  }
  const cm = (deps.getCourseManager ?? pageCourseManager)(eventId || '');
  const race = index ?? 0;
  cm.setRaceIndex(race);
  cm.load(race);
  const look = courseBadgeLook(cm.getSource(race), deps.store.get('courseWarnings'));
  if (!look) {
    badge.style.display = 'none';
    return;
  }
  badge.textContent = look.text;
  badge.title = look.title;
  Object.assign(badge.style, { display: 'inline-block', background: look.background, color: look.color, border: look.border });
}

/** The writes the badge follows. `apiStatus` marks the end of a build (its course record saved, after its warnings)
 * and of a reset (after the purge). */
export const COURSE_BADGE_KEYS = ['activeRaceIndex', 'courseWarnings', 'eventId', 'apiStatus'] as const;

/** Keeps the badge following the race on screen, the event and the start-line check. */
export function installCourseBadge(deps: CourseBadgeDeps): void {
  for (const key of COURSE_BADGE_KEYS) deps.store.subscribe(key, () => updateCourseBadge(deps));
  updateCourseBadge(deps);
}
