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

  it('then posts the event with the clock and the selection, a playing clock once a second', async () => {
    const x = opener(false);
    x.store.set('raceInfo', { gunTs: T, currentTs: T });
    x.store.set('selectedBoats', ['B']);
    expect(x.posted).toEqual([]);
    await x.o.openMapWindow();
    const clock = (isPlaying: boolean, currentTs: number) => ({ eventId: 'E/1', division: 'J/70 Open', isPlaying, currentTs });
    expect(x.posted).toEqual([clock(false, T), { selectedBoats: ['B'] }, { comparisonMode: x.store.get('comparisonMode') }]);
    x.posted.length = 0;
    // Paused: every move of the playhead is a seek of the user's, and a stop that changes nothing is no news.
    x.svc.currentTs = T + 500;
    x.store.set('isPlaying', false);
    x.store.set('raceInfo', { gunTs: T, currentTs: T + 500 });
    x.svc.isPlaying = true;
    x.store.set('isPlaying', true);
    x.svc.currentTs = T + 900;
    x.store.set('raceInfo', { gunTs: T, currentTs: T + 900 });
    x.tick(1000);
    x.svc.currentTs = T + 1900;
    x.store.set('raceInfo', { gunTs: T, currentTs: T + 1900 });
    x.store.set('selectedBoats', ['A']);
    expect(x.posted).toEqual([clock(false, T + 500), clock(true, T + 500), clock(true, T + 1900), { selectedBoats: ['A'] }]);
  });
});
