// Rounding as the page's figures use it. A whole number: Math.round (halves upward). A number of decimals: halves
// away from zero, and the result stays a number. The engine has the same rules (engine/core/js_number.h);
// tests/vectors/js_number.json holds both to node's answers.

/** The figure to `decimals` places (0 to 100, others clamped), halves away from zero: Number(x.toFixed(d)). */
export function roundTo(x: number, decimals: number): number {
  if (!Number.isFinite(x)) return x;
  return Number(x.toFixed(Math.min(100, Math.max(0, Math.trunc(decimals) || 0))));
}

/** A finite number. */
export const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A number that is not NaN (the infinities pass). */
export const isNumber = (v: unknown): v is number => typeof v === 'number' && !Number.isNaN(v);

/**
 * The upper median of the values that are numbers (NaN left out): the middle one of an odd count, the upper of the
 * two middle ones of an even count; null when there is none.
 */
export function upperMedian(values: readonly unknown[]): number | null {
  const xs = values.filter(isNumber).sort((a, b) => a - b);
  return xs.length ? xs[Math.floor(xs.length / 2)] : null;
}
