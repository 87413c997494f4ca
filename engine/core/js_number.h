// Numbers as the page's JavaScript handles them, for engine results that must match the page to the last digit:
// rounding to a whole number (Math.round), rounding to decimals, and number-to-text (Number#toString and
// JSON.stringify). tests/vectors/js_number.json, written by real JavaScript, holds all of them to node's answers.
#pragma once

#include <string>

namespace selvane::core {

// Math.round: the nearest whole number, halves upward (2.5 -> 3, -2.5 -> -2). Keeps the sign of zero
// (-0.2 -> -0) and passes NaN and the infinities through. Not floor(x + 0.5), which is wrong for
// 0.49999999999999994 and for odd numbers above 2^52.
double jsRound(double x);

// A figure to `decimals` places (0 to 100; others are clamped), halves away from zero, as a number:
// Number(x.toFixed(decimals)). Works on the exact binary value, so 1.005 -> 1 (1.005 is 1.00499999...) while
// 2.5 -> 3 and -2.5 -> -3. |x| >= 1e21, NaN and the infinities come back unchanged.
double roundTo(double x, int decimals);

// Number#toString (String(x)): the shortest digits that read back as x, laid out as JavaScript does: plain from
// 1e-6 up to below 1e21, otherwise "1.5e+21" / "1e-7"; "-0" is "0"; "NaN", "Infinity", "-Infinity".
std::string numberToText(double x);

// JSON.stringify of a number: numberToText, but "null" for NaN and the infinities.
std::string jsonNumber(double x);

}  // namespace selvane::core
