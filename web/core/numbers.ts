// Rounding as the page's figures use it. A whole number: Math.round (halves upward). A number of decimals: halves
// away from zero, and the result stays a number. The engine has the same rules (engine/core/js_number.h);
// tests/vectors/js_number.json holds both to node's answers.

/** The figure to `decimals` places (0 to 100, others clamped), halves away from zero: Number(x.toFixed(d)). */
export function roundTo(x: number, decimals: number): number {
  if (!Number.isFinite(x)) return x;
  return Number(x.toFixed(Math.min(100, Math.max(0, Math.trunc(decimals) || 0))));
}
