#include "engine/core/js_number.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace selvane::core {
namespace {

// 2^52: from here up every double is a whole number.
constexpr double kAllWhole = 4503599627370496.0;

// Shortest round-trip digits of a finite x > 0 and the decimal point position n: x = 0.d1d2...dk x 10^n.
void shortestDigits(double x, std::string& digits, int& n) {
  const std::string s = fmt::format("{}", x);  // shortest digits, in whichever layout {fmt} picks
  const auto e = s.find_first_of("eE");
  const std::string mant = s.substr(0, e);
  const int exp10 = e == std::string::npos ? 0 : std::atoi(s.c_str() + e + 1);
  const auto dot = mant.find('.');
  const int intLen = static_cast<int>(dot == std::string::npos ? mant.size() : dot);
  digits = mant;
  if (dot != std::string::npos) digits.erase(dot, 1);
  const auto first = digits.find_first_not_of('0');
  n = intLen - static_cast<int>(first) + exp10;
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
}

}  // namespace

double jsRound(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= kAllWhole) return x;
  double r = std::floor(x);
  if (x - r >= 0.5) r += 1;  // exact: x and floor(x) are close enough that the difference has no rounding
  if (r == 0 && std::signbit(x)) return -0.0;
  return r;
}

double roundTo(double x, int decimals) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) return x;
  const int d = std::clamp(decimals, 0, 100);
  const double ax = std::fabs(x);
  // The exact decimal expansion of ax: a double m * 2^e (m odd) has exactly -e digits after the point.
  int e2 = 0;
  const double frac = std::frexp(ax, &e2);  // ax = frac * 2^e2, frac in [0.5, 1)
  auto mant = static_cast<std::uint64_t>(std::ldexp(frac, 53));
  int e = e2 - 53;
  while (mant != 0 && (mant & 1) == 0) {
    mant >>= 1;
    ++e;
  }
  const int exactDigits = std::max(0, -e);
  std::string s = fmt::format("{:.{}f}", ax, std::max(exactDigits, d + 1));
  const auto dot = s.find('.');
  const char next = s[dot + 1 + static_cast<std::size_t>(d)];
  s.resize(d == 0 ? dot : dot + 1 + static_cast<std::size_t>(d));
  if (next >= '5') {
    // The dropped part is at least a half: away from zero. Carry through the kept digits.
    int i = static_cast<int>(s.size()) - 1;
    for (; i >= 0; --i) {
      if (s[i] == '.') continue;
      if (s[i] == '9') {
        s[i] = '0';
      } else {
        ++s[i];
        break;
      }
    }
    if (i < 0) s.insert(s.begin(), '1');
  }
  const double r = std::strtod(s.c_str(), nullptr);
  return x < 0 ? -r : r;  // "-0.00" reads back as -0, as in JavaScript; -0 itself gives "0"
}

std::string numberToText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (x == 0) return "0";
  if (x < 0) return "-" + numberToText(-x);
  std::string d;
  int n = 0;
  shortestDigits(x, d, n);
  const int k = static_cast<int>(d.size());
  if (k <= n && n <= 21) return d + std::string(static_cast<std::size_t>(n - k), '0');
  if (0 < n && n <= 21) return d.substr(0, static_cast<std::size_t>(n)) + "." + d.substr(static_cast<std::size_t>(n));
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + d;
  const int exp = n - 1;
  std::string out = d.substr(0, 1);
  if (k > 1) out += "." + d.substr(1);
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exp));
  return out;
}

std::string jsonNumber(double x) { return std::isfinite(x) ? numberToText(x) : "null"; }

}  // namespace selvane::core
