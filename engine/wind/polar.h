// Polar tables read backwards.
//
// A polar row says, at one true wind speed (TWS), how fast a class sails up- and downwind and how wide it tacks and
// gybes. The page has no wind sensor, so it reads these columns backwards: from the fleet's settled upwind speed or
// its tack angle it finds the wind speed at which the table predicts that value. Columns need not be monotonic (the
// J/70 tack angle narrows, then opens again) and flat stretches make the answer very sensitive, so a reading gives
// every distinct fitting speed, the local slope of the column and the wind-speed error that the measurement
// tolerance alone causes, and refuses to extrapolate far beyond the table.
//
// Units: wind and boat speeds in knots, angles in degrees. A missing value is NaN.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/wind/numbers.h"

namespace selvane::wind {

// The eight numeric columns of a row, in their documented order (NUMERIC_FIELDS).
enum PolarField : int {
  kTwsKn = 0,
  kUpSpdKn,
  kTackAngleDeg,
  kUpTwaGroundDeg,
  kUpTwaWaterDeg,
  kDwnSpdKn,
  kGybeAngleDeg,
  kDwnTwaDeg,
};
inline constexpr int kPolarFieldCount = 8;
inline constexpr std::array<std::string_view, kPolarFieldCount> kNumericFields = {
    "twsKn", "upSpdKn", "tackAngleDeg", "upTwaGroundDeg", "upTwaWaterDeg", "dwnSpdKn", "gybeAngleDeg", "dwnTwaDeg"};

// Tolerances assumed for the columns that are read backwards.
inline constexpr double kUpSpdToleranceKn = 0.2;
inline constexpr double kDwnSpdToleranceKn = 0.2;
inline constexpr double kTackAngleToleranceDeg = 2.0;

// A tri-state flag: absent, false or true.
enum class Flag : int8_t { kAbsent = -1, kFalse = 0, kTrue = 1 };

struct PolarRow {
  std::array<double, kPolarFieldCount> v{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  double orcBeatVmgKn = kNaN;  // J/70 only: the certificate's raw VMG figures
  double orcRunVmgKn = kNaN;
  Flag extrapolated = Flag::kAbsent;
  Flag edited = Flag::kAbsent;

  double tws() const { return v[kTwsKn]; }
};

struct KnotRange {
  double lo = 0;
  double hi = 0;
};

// A table as shipped with the program.
struct ShippedPolar {
  std::string cls;
  std::vector<std::string> aliases;
  std::string source;
  int version = 1;
  std::optional<std::string> measuredFrom;
  std::optional<std::string> sourceUrl;
  std::optional<KnotRange> windRangeMeasuredKn;  // nullopt: nothing was measured
  std::optional<bool> estimated;
  std::string leewayModelDeg;
  std::string note;
  // The table's further documentation fields (read by no operation), as one JSON object text.
  std::string docJson;
  std::vector<PolarRow> rows;
};

// The shipped tables in index order: Dragon, J/70, Etchells.
std::span<const ShippedPolar> shippedPolars();

// Lower case, keeping only a-z and 0-9 ("J/70 Mix" -> "j70mix"). ASCII only: the page computes storage keys itself.
std::string normaliseClassName(std::string_view name);

// The shipped table that claims a class key, or nullptr. Each table claims its class and its aliases; the first to
// claim a key keeps it.
const ShippedPolar* findShippedPolar(std::string_view classKey);

// The merged form: the user's stored rows laid field by field over the shipped rows of the same wind speed.
struct MergedPolar {
  std::vector<PolarRow> rows;  // ascending twsKn, each with edited set
  int editedRows = 0;
  KnotRange tableRangeKn;
  KnotRange windRangeMeasuredKn;  // the shipped range when it has one, else tableRangeKn
};
// Stored rows carry only numeric fields (NaN = absent). Needs at least one stored row.
MergedPolar mergePolar(const ShippedPolar* shipped, std::span<const PolarRow> stored);

// What the readings need of a table.
struct PolarView {
  std::span<const PolarRow> rows;
  std::optional<KnotRange> windRangeMeasuredKn;
};

// Whether tws lies in the measured band, bounds included; nullopt without a band or for a non-finite speed.
std::optional<bool> insideMeasuredRange(const std::optional<KnotRange>& range, double tws);

// The table's targets at a wind speed: the end rows (copied, extrapolated = beyond them) or the two rows around it
// interpolated (2 decimals). nullopt for a non-finite speed or an empty table.
std::optional<PolarRow> targetsAt(std::span<const PolarRow> rows, double tws);

struct Bracket {
  bool outOfRange = false;
  // in range
  double tws = kNaN;  // not rounded
  bool extrapolated = false;
  bool ambiguous = false;
  std::vector<double> alternatives;  // empty when extrapolated (reported as null)
  double sensitivity = kNaN;         // |d field / d tws| of the stretch used, 3 decimals (may be infinite)
  double impliedErrorKn = kNaN;      // tolerance / slope, 1 decimal (may be infinite)
  bool illConditioned = false;       // implied error above 2 kn
  // out of range
  double observed = kNaN;
  KnotRange tableRange;  // smallest and largest value of the field over the usable rows
  std::string reason;
};
std::optional<Bracket> bracket(std::span<const PolarRow> rows, PolarField field, double observed, double tolerance);

struct PolarReading {
  Bracket b;
  double twsKn = kNaN;  // 1 decimal; NaN when out of range
  bool trusted = false;
  std::string_view from;
};
std::optional<PolarReading> twsFromUpwindSpeed(std::span<const PolarRow> rows, double upSpdKn);
std::optional<PolarReading> twsFromTackAngle(std::span<const PolarRow> rows, double tackAngleDeg);
std::optional<PolarReading> twsFromDownwindSpeed(std::span<const PolarRow> rows, double dwnSpdKn);

// Shortest decimal text of a number as JavaScript writes it in the usual range (6, 14.7, -0.25).
std::string jsNumberText(double v);

}  // namespace selvane::wind
