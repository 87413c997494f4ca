import { describe, expect, it } from 'vitest';
import { installFailureHandlers, onceWhileRepeating } from './failure-alerts';

function harness() {
  let now = 0;
  const shown: string[] = [];
  const listeners: Record<string, (e: unknown) => void> = {};
  const target = { addEventListener: (type: string, fn: (e: unknown) => void) => (listeners[type] = fn) };
  installFailureHandlers(target as never, { alert: (m) => shown.push(m), now: () => now });
  return { shown, fire: (type: string, e: unknown) => listeners[type](e), advance: (ms: number) => (now += ms) };
}

describe('installFailureHandlers', () => {
  it('alerts an uncaught error with its line and file', () => {
    const h = harness();
    h.fire('error', { message: 'boom', lineno: 12, filename: 'index.html' });
    expect(h.shown).toEqual(['FATAL ERROR: boom\nLine: 12\nFile: index.html']);
  });

  it.each([
    [Object.assign(new Error('bad'), { stack: 'Error: bad\n  at x' }), 'PROMISE CRASH: Error: bad\n  at x'],
    [{ message: 'no stack' }, 'PROMISE CRASH: no stack'],
    ['plain text', 'PROMISE CRASH: plain text'],
    [undefined, 'PROMISE CRASH: undefined'],
  ])('alerts an unhandled rejection of %j', (reason, text) => {
    const h = harness();
    h.fire('unhandledrejection', { reason });
    expect(h.shown).toEqual([text]);
  });

  it('shows an error thrown on every tick once, and again after it has been quiet for a second', () => {
    const h = harness();
    const tickError = { message: 'x is undefined', lineno: 1, filename: 'f' };
    for (let i = 0; i < 90; i++) {
      h.fire('error', tickError);
      h.advance(33);
    }
    expect(h.shown).toHaveLength(1);
    h.fire('unhandledrejection', { reason: 'other' });
    expect(h.shown).toHaveLength(2);
    h.advance(1000);
    h.fire('error', tickError);
    expect(h.shown).toHaveLength(3);
  });
});

describe('onceWhileRepeating', () => {
  it('tells texts apart, also when they alternate', () => {
    let now = 0;
    const shown: string[] = [];
    const show = onceWhileRepeating({ alert: (m) => shown.push(m), now: () => now });
    for (let i = 0; i < 10; i++) {
      show('a');
      show('b');
      now += 100;
    }
    expect(shown).toEqual(['a', 'b']);
  });

  it('counts the quiet time from the dismissal of an alert that blocks', () => {
    let now = 0;
    const shown: string[] = [];
    // The user takes 3 s to dismiss; the error goes on firing every 16 ms afterwards.
    const show = onceWhileRepeating({ alert: (m) => { shown.push(m); now += 3000; }, now: () => now });
    show('a');
    for (let i = 0; i < 30; i++) {
      now += 16;
      show('a');
    }
    expect(shown).toEqual(['a']);
  });
});
