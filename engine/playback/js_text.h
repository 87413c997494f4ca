// The few JavaScript behaviours the build's texts and figures depend on: Math.round, Number#toString of the figures
// it prints, Number#toFixed, Date#toISOString and the key order of a JavaScript object.
#pragma once

#include <string>
#include <string_view>

namespace selvane::playback {

// Math.round: halves upward (-2.5 -> -2).
double jsRound(double x);
// Number#toString for the values the build prints (shortest round-trip digits, JavaScript's exponent layout).
std::string jsNumber(double x);
// Number#toFixed(digits) for |x| < 1e21.
std::string jsFixed(double x, int digits);
// Date#toISOString of a time in ms ("1970-01-01T00:00:00.000Z"); "Invalid Date" when not finite.
std::string isoTime(double ms);
// A key that a JavaScript object keeps in ascending numeric order ahead of its other keys (an array index).
bool isArrayIndexKey(std::string_view key);
// "+m:ss" of a duration in ms: whole seconds first, then split, so the seconds never read 60.
std::string plusMinSec(double ms);
// "m:ss" of a duration in ms, rounded the same way.
std::string minSec(double ms);

bool contains(std::string_view text, std::string_view part);
std::string lower(std::string_view text);
std::string trim(std::string_view text);

}  // namespace selvane::playback
