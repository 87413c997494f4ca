import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaybackStreamService, RunFleetEngine } from './stream-service';
import { StubCourseStore, at, fixes, harness, tableOf, track } from './test-harness';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

/** A build that reads the overrides the way every build does and records what it saw. */
function recordingBuild(seen: unknown[]) {
  return vi.fn(async (svc: PlaybackStreamService) => {
    svc.loadOverridesFromLocalStorage();
    seen.push(svc.deps.store.get('markPosOverrides'));
    return true;
  });
}

describe('PlaybackStreamService#recalculateCourse with edits on screen', () => {
  const dropped = { manual_top: { lat: 55.9, lon: 12.5, label: 'Top Mark', semanticRole: 'top' } };

  it.each([
    ['nothing stored for the race', null],
    ['an older bundle stored for the race', JSON.stringify({ markPosOverrides: {}, manualOverrides: {}, markOverrides: {} })],
  ])('rebuilds with a mark dropped but not saved (%s)', async (_name, stored) => {
    const seen: unknown[] = [];
    const h = harness({ loadRace: recordingBuild(seen) });
    h.service.currentEventId = 'ev1';
    if (stored) h.storage.setItem(h.service.getOverridesCacheKey(), stored);
    h.store.set('markPosOverrides', dropped);
    await h.service.recalculateCourse();
    expect(seen).toEqual([dropped]);
    // The next build of another kind (a race switch, a load) reads storage again.
    await h.service.loadRace(0);
    expect(seen[1]).toEqual({});
    expect(h.service._keepStateOverrides).toBe(false);
  });

  it('lets go of the hold when the build fails before reading the overrides', async () => {
    const h = harness({ loadRace: vi.fn(async () => Promise.reject(new Error('rows gone'))) });
    await expect(h.service.recalculateCourse()).rejects.toThrow('rows gone');
    expect(h.service._keepStateOverrides).toBe(false);
  });
});

class CourseWithRoles extends StubCourseStore {
  byRole: Record<string, { lat: number; lon: number }> = {};
  getPositionByRole(role: string): { lat: number; lon: number } | null {
    return this.byRole[role] ?? null;
  }
}

describe('PlaybackStreamService#_runEngineV2', () => {
  function engineHarness(run: RunFleetEngine) {
    const courses = new CourseWithRoles();
    const h = harness({ getCourseManager: () => courses, runEngineV2: run });
    h.service.boatTracks = tableOf({ '11': track('DEN 11', fixes(5, (t) => ({ north: t, east: 0 }))) });
    h.store.set('activeRaceIndex', 2);
    h.store.set('division', 'J/70 Open');
    return { h, courses };
  }
  const view = { marks: [], course: null, boats: [], winner: null, leg1MedianM: null, warnings: [], gun: null, wind: [] };

  it('hands the engine the lines with finite ends, the division and the race number, and publishes the view', () => {
    const run = vi.fn<RunFleetEngine>(() => ({ app: view }));
    const { h, courses } = engineHarness(run);
    courses.startLine = { rc: at(0, 0), pin: at(0, 200) };
    courses.byRole = { finish_a: at(10, 0), finish_b: { lat: Number.NaN, lon: 12 } };
    h.store.set('engineV2Error', 'old failure');
    h.service._runEngineV2();
    expect(run).toHaveBeenCalledWith(h.service.boatTracks, {
      startLine: { a: at(0, 0), b: at(0, 200) },
      finishLine: null,
      division: 'J/70 Open',
      raceNumber: 3,
      ocs: {},
    });
    expect(h.store.get('engineV2Result')).toBe(view);
    expect(h.store.get('engineV2Error')).toBeNull();
  });

  it('takes a finish line only with both ends and no start line without a pin', () => {
    const run = vi.fn<RunFleetEngine>(() => ({ app: view }));
    const { h, courses } = engineHarness(run);
    courses.startLine = { rc: at(0, 0), pin: null };
    courses.byRole = { finish_a: at(10, 0), finish_b: at(10, 50) };
    h.service._runEngineV2();
    expect(run.mock.calls[0][1].startLine).toBeNull();
    expect(run.mock.calls[0][1].finishLine).toEqual({ a: at(10, 0), b: at(10, 50) });
  });

  it('publishes a run that settles later only while no later run has started and the event is the same', async () => {
    const settle: ((v: Awaited<ReturnType<RunFleetEngine>>) => void)[] = [];
    const { h } = engineHarness(() => new Promise((resolve) => settle.push(resolve)));
    const first = h.service._runEngineV2();
    const second = h.service._runEngineV2();
    const late = { ...view, leg1MedianM: 7 };
    settle[1]({ app: view });
    await second;
    settle[0]({ app: late });
    await first;
    expect(h.store.get('engineV2Result')).toBe(view);

    // Nor once the event was reset.
    const third = h.service._runEngineV2();
    h.service.clearCache(false);
    settle[2]({ app: late });
    await third;
    expect(h.store.get('engineV2Result')).not.toBe(late);
  });

  it('logs a failure and publishes its message, keeping the page going', () => {
    const { h } = engineHarness(() => {
      throw new Error('engine fell over');
    });
    h.service._runEngineV2();
    expect(h.store.get('engineV2Error')).toBe('engine fell over');
    expect(console.error).toHaveBeenCalledWith('Course Engine v2 failed:', expect.any(Error));
  });
});
