/*
 * Writes numbers, times and durations as JavaScript would, with a few small text helpers.
 * Rounding, number text and the array-index test are handed to engine/core, while the calendar
 * arithmetic is done here. isoTime splits a time into days and a remainder, and civilFromDays
 * turns the days into a date.
 */
#include "engine/playback/js_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "engine/core/device_order.h"
#include "engine/core/js_number.h"

namespace selvane::playback {

double jsRound(double x) { return core::jsRound(x); }

std::string jsNumber(double x) { return core::numberToText(x); }

std::string jsFixed(double x, int digits) {
  if (std::isnan(x)) return "NaN";
  // roundTo gives the number toFixed's digits stand for; printed with as many digits, they are toFixed's text.
  const double r = core::roundTo(x, digits);
  std::string s = fmt::format("{:.{}f}", r, digits);
  // A value that rounds to zero can still print its sign: -0.0 with two digits gives "-0.00",
  // which becomes "0.00". A nonzero digit, as in "-1.3", keeps the minus.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

namespace {
// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 1 March of year 0, so a leap day falls last in its year. Day 0 gives era 4, yoe
  // 369 and doy 306, hence mp 10: 1 January, in year 1969 until the last line adds one.
  z += 719468;
  // Integer division truncates towards zero, so a negative count is shifted first to get the
  // floor.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += (m <= 2);
}
}  // namespace

std::string isoTime(double ms) {
  if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) return "Invalid Date";
  const int64_t t = static_cast<int64_t>(std::trunc(ms));
  int64_t days = t / 86400000;
  int64_t rem = t % 86400000;
  // -1 ms splits into 0 days and -1 ms; borrowing a day gives day -1 and 86399999 ms.
  if (rem < 0) {
    rem += 86400000;
    days -= 1;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  const int64_t h = rem / 3600000, mi = rem / 60000 % 60, s = rem / 1000 % 60, milli = rem % 1000;
  std::string year = (y >= 0 && y <= 9999) ? fmt::format("{:04d}", y)
                                           : fmt::format("{}{:06d}", y < 0 ? "-" : "+", y < 0 ? -y : y);
  return fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", year, m, d, h, mi, s, milli);
}

bool isArrayIndexKey(std::string_view key) { return core::isWholeNumberId(key); }

std::string minSec(double ms) {
  const double total = jsRound(ms / 1000);
  const double mins = std::floor(total / 60);
  const double secs = total - mins * 60;
  return fmt::format("{}:{:02d}", jsNumber(mins), static_cast<int>(secs));
}

std::string plusMinSec(double ms) { return "+" + minSec(ms); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass through unchanged.
std::string lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view text) {
  // JavaScript's trim also drops Unicode spaces; telemetry labels only carry ASCII blanks in practice.
  std::size_t a = 0, b = text.size();
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (a < b && ws(text[a])) ++a;
  while (b > a && ws(text[b - 1])) --b;
  return std::string(text.substr(a, b - a));
}

}  // namespace selvane::playback
