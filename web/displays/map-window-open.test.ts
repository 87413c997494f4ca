import { describe, expect, it, vi } from 'vitest';
import { quietStore } from '../playback/test-harness';
import { createMapWindowOpener, mapWindowQuery } from './map-window-open';

const T = 1_760_000_000_000;

function opener(inHost: boolean, eventId: string | null = 'E/1', division: string | null = 'J/70 Open') {
  const store = quietStore();
  const posted: unknown[] = [];
  const host = { openMapView: vi.fn(async () => {}) };
  const open = vi.fn();
  let now = 0;
  const svc = { currentEventId: eventId, currentDivision: division, currentTs: T, isPlaying: false };
  const o = createMapWindowOpener({
    host: () => (inHost ? host : null), open, pageUrl: () => 'http://127.0.0.1:9/index.html', store: store as never,
    streamService: svc, openChannel: () => ({ postMessage: (m) => posted.push(m) }), now: () => now,
  });
  return { o, store, posted, host, open, svc, tick: (ms: number) => (now += ms) };
}

describe('map window opener', () => {
  it.each([
    ['E/1', 'J/70 Open', '?view=map&eventId=E%2F1&division=J%2F70+Open'],
    ['E1', null, '?view=map'],
    [null, null, '?view=map'],
  ])('query for %s / %s', (e, d, q) => expect(mapWindowQuery(e, d)).toBe(q));

  it('opens a browser window on the page with the query, or asks the host', async () => {
    const b = opener(false);
    await b.o.openMapWindow();
    expect(b.open).toHaveBeenCalledWith('http://127.0.0.1:9/index.html?view=map&eventId=E%2F1&division=J%2F70+Open', 'map-view');
    const h = opener(true, null, null);
    await h.o.openMapWindow();
    expect(h.host.openMapView).toHaveBeenCalledWith({});
    expect(h.open).not.toHaveBeenCalled();
  });

  it('then posts the event with the clock, and the selection as it changes', async () => {
    const x = opener(false);
    x.store.set('raceInfo', { gunTs: T, currentTs: T });
    expect(x.posted).toEqual([]);
    await x.o.openMapWindow();
    expect(x.posted).toEqual([{ eventId: 'E/1', division: 'J/70 Open', isPlaying: false, currentTs: T }]);
    x.svc.currentTs = T + 500;
    x.store.set('raceInfo', { gunTs: T, currentTs: T + 500 });
    expect(x.posted.length).toBe(1);
    x.tick(1000);
    x.store.set('raceInfo', { gunTs: T, currentTs: T + 500 });
    x.svc.isPlaying = true;
    x.store.set('isPlaying', true);
    x.store.set('selectedBoats', ['A']);
    expect(x.posted.slice(1)).toEqual([
      { eventId: 'E/1', division: 'J/70 Open', isPlaying: false, currentTs: T + 500 },
      { eventId: 'E/1', division: 'J/70 Open', isPlaying: true, currentTs: T + 500 },
      { selectedBoats: ['A'] },
    ]);
  });
});
