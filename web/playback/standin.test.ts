// Loading generated regattas from the local telemetry stand-in through the page's own client, race build and
// engine: the road a user takes from a pasted link to a race ready to play.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTelemetryStandin, type Standin } from '../../tools/telemetry-standin/standin.mjs';
import { loadEngineNode } from '../engine/load-node';
import { servedHarness, type Harness } from './test-harness';

// Six boats, two races of 30 minutes and a third that was never recorded.
const EVENT = 'spring';
const BOATS = 6;
const GENERATED = {
  generate: {
    preset: 'S' as const,
    seed: 7,
    eventId: EVENT,
    args: ['--boats', String(BOATS), '--duration', '30', '--races', '2', '--empty-race'],
  },
};

let standin: Standin;
beforeAll(async () => {
  await loadEngineNode();
  standin = await startTelemetryStandin({ events: { [EVENT]: GENERATED } });
}, 120000);
afterAll(async () => {
  await standin?.close();
});
beforeEach(() => {
  standin.resetSwitches();
  standin.log.length = 0;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function onStandin(): Harness {
  return servedHarness(standin.url);
}

const pagesAsked = () => standin.log.filter((e) => e.path.startsWith('/telemetry/event/')).length;

describe('PlaybackStreamService against the telemetry stand-in', () => {
  it('loads the last recorded race, ready two minutes before the gun, and plays at real time', async () => {
    const h = onStandin();
    await h.service.loadAndStart(EVENT);
    expect(h.alerts).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('Race 3 has no telemetry data, trying previous race...');
    expect(h.store.get('activeRaceIndex')).toBe(1);
    expect(h.store.get('division')).toBe('J/70 Open');
    expect(h.store.get('courseAvailable')).toBe(true);
    const gun = h.store.get('raceInfo').gunTs!;
    expect(Math.abs(gun - h.store.get('races')[1].start!)).toBeLessThan(1000);
    expect(h.service.currentTs).toBe(gun - 120000);
    const boats = Object.values(h.store.get('fleet')).filter((e) => !e.isMark && !e.isRC && e.semanticRole === 'competitor');
    const competitors = Object.values(h.service.boatTracks).filter((t) => t.semanticRole === 'competitor');
    expect(competitors).toHaveLength(BOATS);
    // Boats that carry the same sail number keep an entry each.
    expect(boats).toHaveLength(BOATS);

    h.service.startPlayback(false);
    for (let i = 0; i < 60 * 60; i++) h.clock.advance(1000 / 60);
    expect(Math.abs(h.service.currentTs - (gun - 60000))).toBeLessThan(20);

    // Back and forth between races: the second visit needs no request.
    h.service.stop();
    await h.service.loadRace(0);
    const asked = pagesAsked();
    await h.service.loadRace(1);
    await h.service.loadRace(0);
    expect(pagesAsked()).toBe(asked);
    expect(h.store.get('activeRaceIndex')).toBe(0);
  }, 120000);

  it('lets a second load overtake the first: one set of races is fetched and shown', async () => {
    const h = onStandin();
    standin.setSwitches({ slowMs: 30 });
    const first = h.service.loadAndStart(EVENT);
    const second = h.service.loadAndStart(EVENT);
    await Promise.all([first, second]);
    expect(h.alerts).toEqual([]);
    expect(standin.log.filter((e) => e.path.startsWith('/telemetry/racing-summary/'))).toHaveLength(2);
    // The overtaken load stops at its first answer: no course request and no race pages of its own.
    expect(standin.log.filter((e) => e.path.startsWith('/courses/'))).toHaveLength(1);
    expect(h.service.raceRowsCache.size).toBe(2);
    expect(h.service.isLoaded).toBe(true);
  }, 120000);

  it('shows the service’s own words when the event cannot be loaded', async () => {
    const h = onStandin();
    standin.setSwitches({ problem: 1, problemStatus: 404, problemTitle: 'Not Found', problemDetail: 'No such event.' });
    const before = h.store.get('apiStatus');
    await h.service.loadAndStart('nothing-here');
    expect(h.alerts).toEqual(['Could not load regatta:\n\nNot Found (404): No such event.']);
    expect(h.store.get('apiStatus')).toBe(before);
    expect(h.store.get('eventId')).not.toBe('nothing-here');
  });
});
