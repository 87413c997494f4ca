import { afterEach, describe, expect, it, vi } from 'vitest';
import { T0, fixes, harness, showRace, tableOf, track, type Harness } from './test-harness';

function playingRace(speed = 1): Harness {
  const h = harness();
  showRace(h, tableOf({ '101': track('DEN 1', fixes(3600, (t) => ({ north: t, east: 0 }))) }));
  h.service.seek(T0);
  h.service.setSpeed(speed);
  h.service.startPlayback(false);
  return h;
}

afterEach(() => vi.restoreAllMocks());

describe('PlaybackStreamService#tick', () => {
  // Wall time between frames -> playhead advance, at speed 1 and 5.
  it.each([
    [20, 1, 0],
    [50, 1, 50],
    [2000, 1, 100],
    [50, 5, 250],
    [2000, 20, 2000],
  ])('a frame %i ms after the last tick at speed %i advances the playhead %i ms', (gap, speed, advance) => {
    const h = playingRace(speed);
    h.clock.advance(gap);
    expect(h.service.currentTs).toBe(T0 + advance);
    expect(h.service.isPlaying).toBe(true);
  });

  it('plays at real time: 60 s of frames at 30, 60 or 144 Hz advance the race 60 s', () => {
    for (const hz of [60, 30, 144]) {
      const h = playingRace();
      const frames = 60 * hz;
      for (let i = 0; i < frames; i++) h.clock.advance(1000 / hz);
      // Frames closer than 33 ms are skipped but their time is not lost, so at most one frame of drift.
      expect(Math.abs(h.service.currentTs - (T0 + 60000))).toBeLessThanOrEqual(1000 / hz + 1e-6);
    }
  });

  it('holds the playhead while a mark is dragged, then advances at most 100 ms', () => {
    const h = playingRace();
    h.store.set('isDraggingMark', true);
    for (let i = 0; i < 30; i++) h.clock.advance(50);
    expect(h.service.currentTs).toBe(T0);
    expect(h.clock.pending.size).toBe(1);
    h.store.set('isDraggingMark', false);
    h.clock.advance(50);
    expect(h.service.currentTs).toBe(T0 + 100);
  });

  it('publishes fleet and then raceInfo on every advance', () => {
    const h = playingRace();
    const order: string[] = [];
    h.store.subscribe('fleet', () => order.push('fleet'));
    h.store.subscribe('raceInfo', (v) => order.push(`raceInfo ${v.currentTs! - T0}`));
    h.clock.advance(40);
    h.clock.advance(10);
    h.clock.advance(40);
    expect(order).toEqual(['fleet', 'raceInfo 40', 'fleet', 'raceInfo 90']);
  });

  it('keeps running when a follower throws, and logs the failure once', () => {
    const h = playingRace();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    h.store.subscribe('fleet', () => {
      throw new Error('panel broke');
    });
    // The followers after it, and the timer and slider that follow raceInfo, still get every tick.
    const later: number[] = [];
    h.store.subscribe('fleet', (f) => later.push(f['DEN 1'].lat ?? NaN));
    const shown: number[] = [];
    h.store.subscribe('raceInfo', (info) => shown.push(info?.currentTs ?? NaN));
    for (let i = 0; i < 5; i++) h.clock.advance(50);
    expect(h.service.currentTs).toBe(T0 + 250);
    expect(h.service.isPlaying).toBe(true);
    expect(h.clock.pending.size).toBe(1);
    expect(err).toHaveBeenCalledTimes(1);
    expect(later).toHaveLength(5);
    expect(shown).toEqual([T0 + 50, T0 + 100, T0 + 150, T0 + 200, T0 + 250]);
  });

  it('seeks and plays from the start when a follower of the fleet throws, and logs the failure once', () => {
    const h = harness();
    showRace(h, tableOf({ '101': track('DEN 1', fixes(3600, (t) => ({ north: t, east: 0 }))) }), T0, { min: T0 - 60000, max: T0 + 3600000 });
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    h.store.subscribe('fleet', () => {
      throw new Error('panel broke');
    });
    const shown: number[] = [];
    h.store.subscribe('raceInfo', (info) => shown.push(info?.currentTs ?? NaN));
    h.service.seek(T0 + 60000);
    expect(h.service.currentTs).toBe(T0 + 60000);
    h.service.startPlayback(false);
    h.service.seek(T0 + 120000);
    expect([h.service.currentTs, h.service.isPlaying]).toEqual([T0 + 120000, true]);
    h.service.stop();
    h.service.startPlayback(true);
    expect([h.service.currentTs, h.service.isPlaying, h.store.get('isPlaying')]).toEqual([T0 - 60000, true, true]);
    h.clock.advance(50);
    expect(h.service.currentTs).toBe(T0 - 60000 + 50);
    expect(shown).toEqual([T0 + 60000, T0 + 120000, T0 - 60000, T0 - 60000 + 50]);
    expect(err).toHaveBeenCalledTimes(1);
  });

  it('stops at the end of the time range with the fleet as of the last tick', () => {
    const h = harness();
    showRace(h, tableOf({ '101': track('DEN 1', fixes(100, (t) => ({ north: t, east: 0 }))) }), T0, {
      min: T0,
      max: T0 + 150,
    });
    h.service.seek(T0);
    h.service.startPlayback(false);
    h.clock.advance(100);
    const lastFleet = h.store.get('fleet');
    const lat = lastFleet['DEN 1'].lat;
    h.clock.advance(100);
    expect(h.service.isPlaying).toBe(false);
    expect(h.store.get('isPlaying')).toBe(false);
    expect(h.clock.pending.size).toBe(0);
    expect(h.store.get('fleet')['DEN 1'].lat).toBe(lat);
  });
});

describe('PlaybackStreamService#seek', () => {
  it('clamps into the time range and says so', () => {
    const h = harness();
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    showRace(h, tableOf({ '7': track('7', fixes(10, (t) => ({ north: t, east: 0 }))) }), T0, { min: T0, max: T0 + 9000 });
    h.service.seek(T0 + 60000);
    expect(h.service.currentTs).toBe(T0 + 9000);
    expect(log).toHaveBeenCalledWith(
      `⏱️ Seek ${new Date(T0 + 60000).toISOString()} clamped to telemetry window → ${new Date(T0 + 9000).toISOString()}`,
    );
    h.service.seek(T0 - 5);
    expect(h.service.currentTs).toBe(T0);
  });

  it('shows the fleet at the very end of the range', () => {
    const h = harness();
    showRace(h, tableOf({ '7': track('7', fixes(10, (t) => ({ north: t, east: 0 }))) }), T0, { min: T0, max: T0 + 9000 });
    h.service.seek(T0 + 9000);
    expect(h.store.get('fleet')['7']).toBeDefined();
    expect(h.store.get('raceInfo').currentTs).toBe(T0 + 9000);
  });

  it.each([NaN, Infinity, -Infinity, 'soon' as unknown as number])('ignores a time that is not finite (%s)', (ts) => {
    const h = harness();
    showRace(h, tableOf({ '7': track('7', fixes(10, (t) => ({ north: t, east: 0 }))) }), T0, { min: T0, max: T0 + 9000 });
    h.service.seek(T0 + 4000);
    h.service.seek(ts);
    expect(h.service.currentTs).toBe(T0 + 4000);
    expect(h.store.get('raceInfo').currentTs).toBe(T0 + 4000);
  });

  it('does nothing while no race is shown', () => {
    const h = harness();
    h.service.seek(T0);
    expect(h.service.currentTs).toBe(0);
  });

  it('keeps the clock running across a seek', () => {
    const h = playingRace();
    h.service.seek(T0 + 600000);
    expect(h.service.isPlaying).toBe(true);
    h.clock.advance(50);
    expect(h.service.currentTs).toBe(T0 + 600050);
    expect(h.clock.pending.size).toBe(1);
  });
});

describe('PlaybackStreamService#startPlayback', () => {
  it('does nothing without a time range', () => {
    const h = harness();
    h.service.startPlayback();
    expect(h.service.isPlaying).toBe(false);
    expect(h.clock.pending.size).toBe(0);
  });

  it('from the start seeks to the first telemetry time', () => {
    const h = harness();
    showRace(h, tableOf({ '7': track('7', fixes(10, (t) => ({ north: t, east: 0 }))) }));
    h.service.startPlayback();
    expect(h.service.currentTs).toBe(T0 - 180000);
    expect(h.store.get('connectionStatus')).toBe('connected');
    h.service.stop();
    expect(h.store.get('connectionStatus')).toBe('disconnected');
  });

  it('changing speed while playing keeps one frame loop and the playhead', () => {
    const h = playingRace();
    h.clock.advance(50);
    h.service.setSpeed(20);
    h.service.setSpeed(5);
    expect(h.clock.pending.size).toBe(1);
    h.clock.advance(50);
    expect(h.service.currentTs).toBe(T0 + 50 + 250);
  });
});
