import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RenderThrottle } from './render-throttle';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

describe('RenderThrottle', () => {
  it('renders at once, then at most once per interval with one trailing render of the latest value', () => {
    let value = 0;
    const seen: number[] = [];
    const t = new RenderThrottle(200, () => seen.push(value));
    t.request();
    // A 30 Hz clock for one second.
    for (let i = 1; i <= 30; i++) {
      vi.advanceTimersByTime(33);
      value = i;
      t.request();
    }
    vi.advanceTimersByTime(1000);
    expect(seen[0]).toBe(0);
    expect(seen.at(-1)).toBe(30);
    expect(seen.length).toBeLessThanOrEqual(1 + Math.ceil(990 / 200) + 1);
    expect(seen.length).toBeGreaterThanOrEqual(4);
  });

  it('replaces a pending trailing render by a later call, and a render that runs drops the pending one', () => {
    let n = 0;
    const t = new RenderThrottle(100, () => n++);
    t.request();
    vi.advanceTimersByTime(10);
    t.request();
    vi.advanceTimersByTime(10);
    t.request();
    expect(n).toBe(1);
    vi.advanceTimersByTime(100);
    expect(n).toBe(2);
    vi.advanceTimersByTime(500);
    expect(n).toBe(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps one timer for the trailing render while a clock calls on every frame, and still renders an interval after the last call', () => {
    let set = 0;
    const timers = {
      now: () => Date.now(),
      setTimeout: (cb: () => void, ms: number) => { set++; return setTimeout(cb, ms); },
      clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
    };
    const renders: number[] = [];
    const t = new RenderThrottle(200, () => renders.push(Date.now()), timers);
    const start = Date.now();
    t.request();
    // Ten calls 16 ms apart, all within the interval of the first render.
    for (let i = 1; i <= 10; i++) {
      vi.advanceTimersByTime(16);
      t.request();
    }
    expect(set).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(renders).toEqual([start, start + 160 + 200]);
    expect(set).toBe(2);
    expect(vi.getTimerCount()).toBe(0);
  });
});
