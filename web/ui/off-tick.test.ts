import { afterEach, describe, expect, it, vi } from 'vitest';
import { DeferredDraw, whenIdle } from './off-tick';

afterEach(() => vi.useRealTimers());

describe('drawing after the tick', () => {
  it('asks for an idle callback with the timeout, else runs in a task of its own', () => {
    const asked: { timeout: number }[] = [];
    const idle: (() => void)[] = [];
    const runs: string[] = [];
    whenIdle(200, { requestIdleCallback: (cb, o) => (idle.push(cb), asked.push(o!)) })(() => runs.push('idle'));
    expect(asked).toEqual([{ timeout: 200 }]);
    idle[0]();
    vi.useFakeTimers();
    whenIdle(200, {})(() => runs.push('task'));
    expect(runs).toEqual(['idle']);
    vi.advanceTimersByTime(0);
    expect(runs).toEqual(['idle', 'task']);
  });

  it('runs a drawing once for every run of requests before it, and again for a request after it', () => {
    const later: (() => void)[] = [];
    let drawn = 0;
    const d = new DeferredDraw((run) => later.push(run), () => drawn++);
    d.request();
    d.request();
    d.request();
    expect([later.length, drawn]).toEqual([1, 0]);
    later.shift()!();
    expect(drawn).toBe(1);
    d.request();
    later.shift()!();
    expect(drawn).toBe(2);
  });
});
