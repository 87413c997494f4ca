/*
 * Combines polar tables and reads them in both directions. A class key leads to a shipped table,
 * the user's rows are laid over it, and the merged rows then answer two questions: the targets at
 * a wind speed, or the wind speed behind an observed value. The backward readings share one path,
 * which screens the input, searches the column and condenses the result into a rounded speed with
 * a trust flag. Both directions rely on rows in ascending wind speed, which the merge provides.
 */
#include "engine/wind/polar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace selvane::wind {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Candidates closer than this (kn) are one answer.
constexpr double kSameAnswerKn = 0.35;
// Extrapolation may reach this share of the table's wind span (at least 1 kn) beyond the end rows.
constexpr double kExtrapolationReach = 0.4;
// An implied wind error above this (kn) makes a reading ill-conditioned.
constexpr double kIllConditionedKn = 2.0;

// The map holds pointers into the static list behind shippedPolars(), so they stay valid for the
// whole run. std::less<> lets a string_view be looked up without building a string.
struct ClassIndex {
  std::map<std::string, const ShippedPolar*, std::less<>> byKey;
  ClassIndex() {
    for (const auto& t : shippedPolars()) {
      claim(t.cls, &t);
      for (const auto& a : t.aliases) claim(a, &t);
    }
  }
  void claim(std::string_view name, const ShippedPolar* t) {
    const std::string key = normaliseClassName(name);
    // A name without a letter or digit normalises to nothing and must not claim the empty key.
    if (!key.empty()) byKey.emplace(key, t);  // emplace keeps the first claim
  }
};

const ClassIndex& classIndex() {
  static const ClassIndex index;
  return index;
}

PolarReading reading(std::optional<Bracket> b, std::string_view from, bool& ok) {
  ok = b.has_value();
  PolarReading r;
  if (!b) return r;
  r.b = std::move(*b);
  r.from = from;
  if (!r.b.outOfRange) {
    r.twsKn = roundTo(r.b.tws, 1);
    // Extrapolation alone does not cost a reading its trust; several fitting speeds or a large
    // implied error do.
    r.trusted = !r.b.ambiguous && !r.b.illConditioned;
  }
  return r;
}

std::optional<PolarReading> read(std::span<const PolarRow> rows, PolarField f, double v, double tol,
                                 std::string_view from) {
  if (rows.empty() || !std::isfinite(v)) return std::nullopt;
  bool ok = false;
  PolarReading r = reading(bracket(rows, f, v, tol), from, ok);
  if (!ok) return std::nullopt;
  return r;
}

}  // namespace

std::string normaliseClassName(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (char ch : name) {
    const char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
  }
  return key;
}

// Expects a key already normalised: "j70" is found, "J/70" is not.
const ShippedPolar* findShippedPolar(std::string_view classKey) {
  const auto& idx = classIndex().byKey;
  const auto it = idx.find(classKey);
  return it == idx.end() ? nullptr : it->second;
}

MergedPolar mergePolar(const ShippedPolar* shipped, std::span<const PolarRow> stored) {
  // Keyed by wind speed; a stable list keeps insertion order for the final stable sort.
  std::vector<PolarRow> rows;
  // Speeds must match exactly: a stored row at 10.1 kn becomes a new row beside the one at 10.
  auto at = [&rows](double tws) -> PolarRow* {
    for (auto& r : rows) {
      if (r.tws() == tws) return &r;
    }
    return nullptr;
  };
  if (shipped) {
    for (PolarRow r : shipped->rows) {
      r.edited = Flag::kFalse;
      if (PolarRow* kept = at(r.tws())) {
        *kept = r;
      } else {
        rows.push_back(r);
      }
    }
  }
  for (const PolarRow& s : stored) {
    PolarRow* kept = at(s.tws());
    if (!kept) {
      rows.emplace_back();
      // Taken after the append, since growing the vector may move the rows.
      kept = &rows.back();
    }
    for (int f = 0; f < kPolarFieldCount; ++f) {
      // A missing stored field leaves the shipped value standing: a J/70 row stored at 10 kn with
      // only a boat speed keeps the tack angle of 88. Column 0 is copied too, which gives a new
      // row its wind speed.
      if (!std::isnan(s.v[f])) kept->v[f] = s.v[f];
    }
    kept->edited = Flag::kTrue;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const PolarRow& a, const PolarRow& b) { return a.tws() < b.tws(); });
  MergedPolar m;
  m.rows = std::move(rows);
  for (const auto& r : m.rows) m.editedRows += r.edited == Flag::kTrue ? 1 : 0;
  if (!m.rows.empty()) m.tableRangeKn = {m.rows.front().tws(), m.rows.back().tws()};
  m.windRangeMeasuredKn = (shipped && shipped->windRangeMeasuredKn) ? *shipped->windRangeMeasuredKn : m.tableRangeKn;
  return m;
}

std::optional<bool> insideMeasuredRange(const std::optional<KnotRange>& range, double tws) {
  if (!range || !std::isfinite(tws)) return std::nullopt;
  return tws >= range->lo && tws <= range->hi;
}

std::optional<PolarRow> targetsAt(std::span<const PolarRow> rows, double tws) {
  if (!std::isfinite(tws) || rows.empty()) return std::nullopt;
  const PolarRow& first = rows.front();
  const PolarRow& last = rows.back();
  if (tws <= first.tws()) {
    PolarRow r = first;
    // Replaces the flag carried by the table row: here it says only whether the requested speed
    // lies beyond the table.
    r.extrapolated = tws < first.tws() ? Flag::kTrue : Flag::kFalse;
    return r;
  }
  if (tws >= last.tws()) {
    PolarRow r = last;
    r.extrapolated = tws > last.tws() ? Flag::kTrue : Flag::kFalse;
    return r;
  }
  // The end checks above ensure that the search stops between the second and the last row, so hi -
  // 1 is a valid index.
  size_t hi = 0;
  while (hi < rows.size() && !(rows[hi].tws() >= tws)) ++hi;
  const PolarRow& a = rows[hi - 1];
  const PolarRow& b = rows[hi];
  const double f = (tws - a.tws()) / (b.tws() - a.tws());
  PolarRow out;
  out.v[kTwsKn] = tws;
  out.extrapolated = Flag::kFalse;
  for (int k = 1; k < kPolarFieldCount; ++k) {
    // Dragon at 9 kn lies halfway between 87.4 and 83.1 degrees, giving a tack angle of 85.25. A
    // column missing in either row stays NaN.
    if (std::isfinite(a.v[k]) && std::isfinite(b.v[k])) out.v[k] = roundTo(a.v[k] + (b.v[k] - a.v[k]) * f, 2);
  }
  return out;
}

std::optional<Bracket> bracket(std::span<const PolarRow> rows, PolarField field, double v, double tolerance) {
  std::vector<const PolarRow*> use;
  for (const auto& r : rows) {
    // Rows without this column are skipped, so a stretch may span the gap they leave.
    if (std::isfinite(r.v[field])) use.push_back(&r);
  }
  if (use.size() < 2) return std::nullopt;

  struct Candidate {
    double tws, slope;
  };
  std::vector<Candidate> cands;
  for (size_t i = 0; i + 1 < use.size(); ++i) {
    const double av = use[i]->v[field], bv = use[i + 1]->v[field];
    if (v < std::min(av, bv) || v > std::max(av, bv)) continue;
    const double d = bv - av;
    // On a flat stretch each speed fits equally well, so its middle stands for it.
    const double u = d == 0 ? 0.5 : (v - av) / d;
    const double w = use[i + 1]->tws() - use[i]->tws();
    cands.push_back({use[i]->tws() + w * u, w == 0 ? kInf : std::fabs(d / w)});
  }

  Bracket b;
  if (!cands.empty()) {
    std::vector<Candidate> kept;
    for (const auto& c : cands) {
      // A value exactly on a row fits the stretches on both sides of it; this keeps such a pair
      // from looking ambiguous.
      const bool same = std::any_of(kept.begin(), kept.end(),
                                    [&c](const Candidate& k) { return std::fabs(k.tws - c.tws) < kSameAnswerKn; });
      if (!same) kept.push_back(c);
    }
    // Stretches are searched upwards, so this is the lowest fitting speed. A J/70 tack angle of 82
    // fits 13.4 and 16.8 kn; the first has a slope of 0.7 degrees per knot, so the 2 degree
    // tolerance implies an error of 2.9 kn.
    const Candidate& ans = kept.front();
    const double err = ans.slope == 0 ? kInf : tolerance / ans.slope;
    b.tws = ans.tws;
    b.extrapolated = false;
    b.ambiguous = kept.size() > 1;
    for (const auto& k : kept) b.alternatives.push_back(roundTo(k.tws, 1));
    b.sensitivity = roundTo(ans.slope, 3);
    b.impliedErrorKn = roundTo(err, 1);
    b.illConditioned = err > kIllConditionedKn;
    return b;
  }

  const PolarRow& first = *use.front();
  const PolarRow& last = *use.back();
  // No stretch contains the value, so the line through the two outermost rows at the end with the
  // closer value is extended.
  const bool nearFirst = std::fabs(v - first.v[field]) <= std::fabs(v - last.v[field]);
  const PolarRow& lo = nearFirst ? *use[0] : *use[use.size() - 2];
  const PolarRow& hi = nearFirst ? *use[1] : *use[use.size() - 1];
  const double l = hi.v[field] - lo.v[field];
  const double w = hi.tws() - lo.tws();
  if (l == 0 || w == 0) return std::nullopt;
  const double tws = lo.tws() + w * (v - lo.v[field]) / l;
  // The span counts as at least 1 kn. For Dragon the reach is 4 kn: an upwind speed of 6.2 extends
  // to about 17.6 kn and is accepted, while 7 extends to about 22.5 and is refused.
  const double reach = kExtrapolationReach * std::max(1.0, last.tws() - first.tws());
  if (!std::isfinite(tws) || tws <= 0 || tws < first.tws() - reach || tws > last.tws() + reach) {
    b.outOfRange = true;
    b.observed = v;
    double mn = kInf, mx = -kInf;
    // The extremes may lie inside the table, because a column can turn.
    for (const auto* r : use) {
      mn = std::min(mn, r->v[field]);
      mx = std::max(mx, r->v[field]);
    }
    b.tableRange = {mn, mx};
    b.reason = fmt::format("observed {} of {} lies too far outside this polar ({}-{} kn) to read backwards",
                           kNumericFields[field], jsNumberText(v), jsNumberText(first.tws()), jsNumberText(last.tws()));
    return b;
  }
  const double slope = std::fabs(l / w);
  b.tws = tws;
  b.extrapolated = true;
  b.ambiguous = false;
  b.sensitivity = roundTo(slope, 3);
  // The slope cannot be 0 here, as a flat end stretch has already returned.
  const double err = tolerance / slope;
  b.impliedErrorKn = roundTo(err, 1);
  b.illConditioned = err > kIllConditionedKn;
  return b;
}

std::optional<PolarReading> twsFromUpwindSpeed(std::span<const PolarRow> rows, double upSpdKn) {
  return read(rows, kUpSpdKn, upSpdKn, kUpSpdToleranceKn, "boat speed");
}
std::optional<PolarReading> twsFromTackAngle(std::span<const PolarRow> rows, double tackAngleDeg) {
  return read(rows, kTackAngleDeg, tackAngleDeg, kTackAngleToleranceDeg, "tack angle");
}
std::optional<PolarReading> twsFromDownwindSpeed(std::span<const PolarRow> rows, double dwnSpdKn) {
  return read(rows, kDwnSpdKn, dwnSpdKn, kDwnSpdToleranceKn, "downwind speed");
}

std::string jsNumberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // Catches negative zero as well, which would otherwise print with its sign.
  if (v == 0) return "0";
  return fmt::format("{}", v);
}

}  // namespace selvane::wind
