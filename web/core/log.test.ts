import { afterEach, describe, expect, it, vi } from 'vitest';
import { warnOnce } from './log';

describe('warnOnce', () => {
  afterEach(() => vi.restoreAllMocks());

  it('logs what was ignored and why, once per key', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (let i = 0; i < 3; i++) warnOnce('log-test-a', 'Saving the layout failed', new Error('quota exceeded'));
    warnOnce('log-test-b', 'Reading the layout failed', 'not JSON');
    warnOnce('log-test-c', 'Focus could not be moved');
    expect(warn.mock.calls).toEqual([
      ['Saving the layout failed (ignored):', 'quota exceeded'],
      ['Reading the layout failed (ignored):', 'not JSON'],
      ['Focus could not be moved (ignored)'],
    ]);
    warnOnce('log-test-b', 'Reading the layout failed', new Error('another'));
    expect(warn).toHaveBeenCalledTimes(3);
  });

  it('never throws, even when the console does', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {
      throw new Error('console gone');
    });
    expect(() => warnOnce('log-test-d', 'Something', new Error('x'))).not.toThrow();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(() => warnOnce('log-test-d', 'Something', new Error('x'))).not.toThrow();
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
