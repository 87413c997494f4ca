import { describe, expect, it } from 'vitest';
import { gateNumber, partnerRightEnd } from './gate-ends';

// The America's Cup race's gate ends in device order (sn 124, 127, 128, 133), as the race build labels them.
const AC_RIGHTS = ['Right Gate 1', 'Right Gate 2'];

describe('partnerRightEnd', () => {
  it.each([
    ['Left Gate 1', 'last', 'Right Gate 1'],
    ['Left Gate 2', 'first', 'Right Gate 2'],
    ['Left Gate 2', 'last', 'Right Gate 2'],
    // No partner of that number, or no number: the first or last right end, as before.
    ['Left Gate 3', 'first', 'Right Gate 1'],
    ['Left Gate', 'last', 'Right Gate 2'],
    [undefined, 'first', 'Right Gate 1'],
  ] as const)('pairs %s with the %s numbered right end: %s', (left, pick, want) => {
    expect(partnerRightEnd(left, AC_RIGHTS, (l) => l, pick)).toBe(want);
  });

  it('has no right end without one', () => {
    expect(partnerRightEnd('Left Gate 1', [], (l: string) => l, 'last')).toBeUndefined();
  });
});

describe('gateNumber', () => {
  it.each([
    ['Left Gate 12', '12'],
    ['Gate 2 Right', '2'],
    ['Right Gate', null],
  ])('%s carries %s', (label, n) => expect(gateNumber(label)).toBe(n));
});
