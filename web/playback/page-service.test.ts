import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { pagePlaybackDeps } from './page-service';
import { PlaybackStreamService } from './stream-service';
import { MemoryStorage, ManualClock, StubCourseStore, at, fixes, quietStore, tableOf, track } from './test-harness';

beforeAll(async () => {
  await loadEngineNode();
});
afterEach(() => vi.restoreAllMocks());

describe('the page playback service', () => {
  it('screens positions saved before fleets were stored apart through the engine', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const courses = new StubCourseStore();
    const storage = new MemoryStorage();
    const store = quietStore();
    const service = new PlaybackStreamService(
      pagePlaybackDeps({ store, getCourseManager: () => courses, storage: () => storage, clock: new ManualClock() }),
    );
    // Three boats sail up to a mark 1 km north; another fleet's mark lies 3 km east of the course.
    const boats: Record<string, ReturnType<typeof track>> = {};
    for (let b = 0; b < 3; b++) boats[String(300 + b)] = track(`DEN ${b}`, fixes(250, (t) => ({ north: t * 4, east: b * 10 })));
    service.boatTracks = tableOf(boats);
    service._overridesFromLegacyKey = true;
    store.set('markPosOverrides', {
      manual_top: { ...at(1000, 0), label: 'Top', semanticRole: 'top' },
      manual_offset: { ...at(1000, 3000), label: 'Offset Mark', semanticRole: 'offset' },
    });
    service._screenLegacyPositions(0);
    expect(Object.keys(store.get('markPosOverrides')!)).toEqual(['manual_top']);
    expect(service._screenedAwayKeys.has('manual_offset')).toBe(true);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('🚫 1 saved mark position(s)'));
  });
});
