// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { CourseManager } from '../core/course-store';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from '../playback/race-build';
import { beatRaceTelemetry, harness, quietStore } from '../playback/test-harness';
import { courseBadgeLook, installCourseBadge } from './course-badge';

describe('courseBadgeLook', () => {
  it.each([
    ['no record', null, {}, null],
    ['verified, even with a long line', 'verified', { startLineLength: 900 }, '✓ Course verified'],
    ['auto without warnings', 'auto', undefined, '⚠️ Auto course — check start line'],
    ['auto, line at exactly the default limit', 'auto', { startLineLength: 250 }, '⚠️ Auto course — check start line'],
    ['auto, line over the default limit', 'auto', { startLineLength: 251 }, '⚠️ Auto — long line (251m)'],
    ['auto, line within its own limit', 'auto', { startLineLength: 300, maxPlausibleLine: 400 }, '⚠️ Auto course — check start line'],
    ['auto, line over its own limit', 'auto', { startLineLength: 300, maxPlausibleLine: 200 }, '⚠️ Auto — long line (300m)'],
  ])('%s', (_n, source, warnings, text) => {
    expect(courseBadgeLook(source, warnings)?.text ?? null).toBe(text);
  });
});

describe('installCourseBadge', () => {
  it('follows the race on screen: hidden without a record, shown with its source', () => {
    document.body.innerHTML = '<div id="course-verification-badge" style="display: none"></div>';
    const store = quietStore();
    const sources: Record<number, string | null> = { 0: null, 1: 'auto', 2: 'verified' };
    let race = 0;
    const cm = {
      setRaceIndex: (i: number) => (race = i),
      load: () => undefined,
      getSource: (i?: number) => sources[i ?? race] ?? null,
    };
    installCourseBadge({ store, document, getCourseManager: () => cm });
    const badge = document.getElementById('course-verification-badge')!;
    expect(badge.style.display).toBe('none');
    store.set('eventId', 'ev1');
    store.set('activeRaceIndex', 1);
    store.set('courseWarnings', { startLineLength: 612 });
    expect(badge.style.display).toBe('inline-block');
    expect(badge.textContent).toBe('⚠️ Auto — long line (612m)');
    expect(badge.title).toBe('Start line is 612m — probably wrong. Check pin.');
    store.set('activeRaceIndex', 2);
    expect(badge.textContent).toBe('✓ Course verified');
    store.set('activeRaceIndex', 0);
    expect(badge.style.display).toBe('none');
  });
});

describe('the course badge over the playback service', () => {
  it('shows the auto course once a load has built and saved it, and hides after Clear Memory', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await loadEngineNode();
    document.body.innerHTML = '<div id="course-verification-badge" style="display: none"></div>';
    const h = harness({ loadRace, telemetry: beatRaceTelemetry(Date.UTC(2026, 5, 1, 12, 0, 0)) });
    const cm = new CourseManager('', { storage: () => h.storage, division: () => h.store.get('division') });
    h.deps.getCourseManager = () => cm;
    installCourseBadge({ store: h.store, document, getCourseManager: () => cm });
    const badge = document.getElementById('course-verification-badge')!;

    await h.service.loadAndStart('ev-sound', 'J/70');
    expect(h.service.isLoaded).toBe(true);
    expect(badge.style.display).toBe('inline-block');
    expect(badge.textContent).toBe('⚠️ Auto course — check start line');

    h.service.clearCache(true, true);
    expect(badge.style.display).toBe('none');
    vi.restoreAllMocks();
  });
});
