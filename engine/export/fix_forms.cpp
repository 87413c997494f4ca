#include "engine/export/fix_forms.h"

#include <cmath>

#include "engine/core/js_number.h"

namespace selvane::exports {
namespace {

bool held(const double* col, std::size_t i) { return col != nullptr && !std::isnan(col[i]); }

bool holds(const FixColumns& c, const double* col, std::size_t i, std::uint8_t bit) {
  if (c.present != nullptr) return col != nullptr && (c.present[i] & bit) != 0;
  return held(col, i);
}

bool sameLeg(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void numberMember(Members& m, const char* key, double v) {
  m.key(key);
  putNumber(m.sink(), v);
}

// Absent is written as null.
void nullableMember(Members& m, const char* key, const double* col, std::size_t i) {
  m.key(key);
  if (held(col, i)) putNumber(m.sink(), col[i]);
  else m.sink().put("null");
}

void optionalMember(Members& m, const char* key, const double* col, std::size_t i) {
  if (held(col, i)) numberMember(m, key, col[i]);
}

void optionalMember(Members& m, const FixColumns& c, const char* key, const double* col, std::size_t i, std::uint8_t bit) {
  if (holds(c, col, i, bit)) numberMember(m, key, col[i]);
}

void stateMember(Members& m, const FixColumns& c, std::size_t i) {
  if (c.state == nullptr || c.states == nullptr) return;
  const std::int32_t code = c.state[i];
  if (code < 0 || static_cast<std::size_t>(code) >= c.states->size()) return;
  m.key("state");
  putString(m.sink(), (*c.states)[static_cast<std::size_t>(code)]);
}

void writeFix(ByteSink& sink, const FixColumns& c, FixForm form, std::size_t i, int indent, int depth) {
  Members m(sink, indent, depth, '{', '}');
  switch (form) {
    case FixForm::Full:
      numberMember(m, "ts", c.ts[i]);
      numberMember(m, "lat", c.lat[i]);
      numberMember(m, "lon", c.lon[i]);
      optionalMember(m, c, "cog", c.cog, i, kCog);
      optionalMember(m, c, "sog", c.sog, i, kSog);
      nullableMember(m, "heel", c.heel, i);
      nullableMember(m, "trim", c.trim, i);
      stateMember(m, c, i);
      nullableMember(m, "leg", c.leg, i);
      break;
    case FixForm::Selected:
      numberMember(m, "ts", c.ts[i]);
      numberMember(m, "lat", c.lat[i]);
      numberMember(m, "lon", c.lon[i]);
      optionalMember(m, c, "cog", c.cog, i, kCog);
      optionalMember(m, c, "sog", c.sog, i, kSog);
      stateMember(m, c, i);
      nullableMember(m, "leg", c.leg, i);
      optionalMember(m, "dtl_meters", c.dtlMeters, i);
      optionalMember(m, "dtl_seconds", c.dtlSeconds, i);
      break;
    case FixForm::Thinned:
      numberMember(m, "ts", c.ts[i]);
      numberMember(m, "lat", roundHalfUp(c.lat[i], 6));
      numberMember(m, "lon", roundHalfUp(c.lon[i], 6));
      if (holds(c, c.cog, i, kCog)) numberMember(m, "cog", roundHalfUp(c.cog[i], 1));
      if (holds(c, c.sog, i, kSog)) numberMember(m, "sog", roundHalfUp(c.sog[i], 1));
      stateMember(m, c, i);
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
    const bool keep = i + 1 == n || !sameLeg(legAt(i), legAt(last)) || ts[i] - ts[last] >= intervalMs;
    if (!keep) continue;
    kept.push_back(static_cast<std::uint32_t>(i));
    last = i;
  }
  return kept;
}

void writeFixes(ByteSink& sink, const FixColumns& cols, FixForm form, const std::vector<std::uint32_t>* indices,
                int indent, int depth) {
  Members list(sink, indent, depth, '[', ']');
  const std::size_t count = indices != nullptr ? indices->size() : cols.n;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = indices != nullptr ? (*indices)[k] : k;
    if (i >= cols.n) continue;
    list.next();
    writeFix(sink, cols, form, i, indent, depth + 1);
  }
  list.end();
}

}  // namespace selvane::exports
