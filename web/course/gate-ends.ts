// Which right end goes with a left end. A course with two gates labels their ends "Left Gate 1", "Right Gate 1",
// "Left Gate 2", "Right Gate 2"; taking the first (or last) right end of any gate can pair the ends of two gates.

/** The number a gate end's label carries ("Left Gate 2" → "2"), or null when it has none. */
export function gateNumber(label: string): string | null {
  return /(\d+)\D*$/.exec(label)?.[1] ?? null;
}

/**
 * The right end for the left end `left` among `rights` (in the order they were found): the first one (`pick`
 * "first") or the last one ("last") of the same numbered gate, else of any gate; undefined when `rights` is empty.
 */
export function partnerRightEnd<T>(
  left: T | undefined,
  rights: readonly T[],
  labelOf: (end: T) => string,
  pick: 'first' | 'last',
): T | undefined {
  const ordered = pick === 'first' ? rights : [...rights].reverse();
  const n = left === undefined ? null : gateNumber(labelOf(left));
  return (n !== null ? ordered.find((r) => gateNumber(labelOf(r)) === n) : undefined) ?? ordered[0];
}
