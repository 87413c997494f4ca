/*
 * Turns a track's columns into a JSON array of fix objects, and chooses which fixes survive
 * thinning. writeFixes walks either the whole track or a list of indices, such as the one
 * thinTrack returns, and passes each usable index to writeFix. There a switch on the form sets the
 * order of the members, while small helpers decide whether an absent value becomes null or is left
 * out. The text goes straight into the ByteSink, so no fix is built up in memory first.
 */
#include "engine/export/fix_forms.h"

#include <cmath>

#include "engine/core/js_number.h"

namespace selvane::exports {
namespace {

using Column = std::span<const double>;

bool held(Column col, std::size_t i) { return !col.empty() && !std::isnan(col[i]); }

// A mask, when given, decides alone: a NaN whose bit is set counts as held and is then written as
// null by putNumber. The column must still be non-empty, or the callers would index into nothing.
bool holds(const FixFields& c, Column col, std::size_t i, std::uint8_t bit) {
  if (!c.present.empty()) return !col.empty() && (c.present[i] & bit) != 0;
  return held(col, i);
}

// NaN does not equal itself, so without the first test two fixes with no leg would count as a leg
// change and thinning would keep them all.
bool sameLeg(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void numberMember(Members& m, const char* key, double v) {
  m.key(key);
  putNumber(m.sink(), v);
}

// Absent is written as null.
void nullableMember(Members& m, const char* key, Column col, std::size_t i) {
  m.key(key);
  if (held(col, i)) putNumber(m.sink(), col[i]);
  else m.sink().put("null");
}

void optionalMember(Members& m, const char* key, Column col, std::size_t i) {
  if (held(col, i)) numberMember(m, key, col[i]);
}

void optionalMember(Members& m, const FixFields& c, const char* key, Column col, std::size_t i, std::uint8_t bit) {
  if (holds(c, col, i, bit)) numberMember(m, key, col[i]);
}

void stateMember(Members& m, const FixFields& c, std::size_t i) {
  if (c.state.empty() || c.states == nullptr) return;
  const std::int32_t code = c.state[i];
  // Code -1 means no state; a code past the end of the table is treated the same way, so the
  // member is left out.
  if (code < 0 || static_cast<std::size_t>(code) >= c.states->size()) return;
  m.key("state");
  putString(m.sink(), (*c.states)[static_cast<std::size_t>(code)]);
}

void writeFix(ByteSink& sink, const FixFields& c, FixForm form, std::size_t i, int indent, int depth) {
  const core::FixColumns& f = c.fix;
  Members m(sink, indent, depth, '{', '}');
  switch (form) {
    case FixForm::Full:
      numberMember(m, "ts", f.ts[i]);
      numberMember(m, "lat", f.lat[i]);
      numberMember(m, "lon", f.lon[i]);
      optionalMember(m, c, "cog", f.cog, i, kCog);
      optionalMember(m, c, "sog", f.sog, i, kSog);
      nullableMember(m, "heel", c.heel, i);
      nullableMember(m, "trim", c.trim, i);
      stateMember(m, c, i);
      nullableMember(m, "leg", c.leg, i);
      break;
    case FixForm::Selected:
      numberMember(m, "ts", f.ts[i]);
      numberMember(m, "lat", f.lat[i]);
      numberMember(m, "lon", f.lon[i]);
      optionalMember(m, c, "cog", f.cog, i, kCog);
      optionalMember(m, c, "sog", f.sog, i, kSog);
      stateMember(m, c, i);
      nullableMember(m, "leg", c.leg, i);
      optionalMember(m, "dtl_meters", c.dtlMeters, i);
      optionalMember(m, "dtl_seconds", c.dtlSeconds, i);
      break;
    case FixForm::Thinned:
      numberMember(m, "ts", f.ts[i]);
      numberMember(m, "lat", roundHalfUp(f.lat[i], 6));
      numberMember(m, "lon", roundHalfUp(f.lon[i], 6));
      // Rounding is plain arithmetic with no wrap at 360: a cog of 359.96 is written as 360, not
      // 0.
      if (holds(c, f.cog, i, kCog)) numberMember(m, "cog", roundHalfUp(f.cog[i], 1));
      if (holds(c, f.sog, i, kSog)) numberMember(m, "sog", roundHalfUp(f.sog[i], 1));
      stateMember(m, c, i);
      // An absent leg is left out here, whereas the other two forms write it as null.
      optionalMember(m, c, "leg", c.leg, i, kLeg);
      if (holds(c, c.heel, i, kHeel)) numberMember(m, "heel", roundHalfUp(c.heel[i], 1));
      if (holds(c, c.trim, i, kTrim)) numberMember(m, "trim", roundHalfUp(c.trim[i], 1));
      break;
  }
  m.end();
}

}  // namespace

double roundHalfUp(double x, int decimals) {
  const double p = std::pow(10.0, decimals);
  // Halves go up, towards positive infinity: -1.25 to one decimal scales to -12.5, rounds to -12
  // and gives -1.2.
  return core::jsRound(x * p) / p;
}

std::vector<std::uint32_t> thinTrack(const double* ts, const double* leg, std::size_t n, double intervalMs) {
  std::vector<std::uint32_t> kept;
  if (n == 0) return kept;
  const double none = std::nan("");
  auto legAt = [&](std::size_t i) { return leg != nullptr ? leg[i] : none; };
  std::size_t last = 0;
  kept.push_back(0);
  for (std::size_t i = 1; i < n; ++i) {
    // Leg and time are compared with the last kept fix, not the previous one, so short gaps add
    // up. With times 0, 500, 1000, 2100 and an interval of 2000, the fix at 2100 is kept because
    // 2100 - 0 reaches the interval.
    const bool keep = i + 1 == n || !sameLeg(legAt(i), legAt(last)) || ts[i] - ts[last] >= intervalMs;
    if (!keep) continue;
    kept.push_back(static_cast<std::uint32_t>(i));
    last = i;
  }
  return kept;
}

void writeFixes(ByteSink& sink, const FixFields& cols, FixForm form, const std::vector<std::uint32_t>* indices,
                int indent, int depth) {
  Members list(sink, indent, depth, '[', ']');
  const std::size_t n = cols.fix.size();
  const std::size_t count = indices != nullptr ? indices->size() : n;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = indices != nullptr ? (*indices)[k] : k;
    // Skipped before next() is called, so an index beyond the track leaves no stray comma.
    if (i >= n) continue;
    list.next();
    writeFix(sink, cols, form, i, indent, depth + 1);
  }
  list.end();
}

}  // namespace selvane::exports
