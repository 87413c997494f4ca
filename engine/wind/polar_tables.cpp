// The polar tables shipped with the program. Numbers are data: copy them exactly, never recompute them.
#include "engine/wind/polar.h"

namespace selvane::wind {
namespace {

// Short names for the last argument of row(): T marks a row that was inferred, F one that was not.
constexpr Flag T = Flag::kTrue;
constexpr Flag F = Flag::kFalse;

// The arguments follow the order of PolarField, because they are stored by position. All are
// doubles, so a swapped pair would still compile and quietly fill the wrong columns.
PolarRow row(double tws, double up, double tack, double upGr, double upWa, double dwn, double gybe, double dwnTwa,
             Flag ex) {
  PolarRow r;
  r.v = {tws, up, tack, upGr, upWa, dwn, gybe, dwnTwa};
  r.extrapolated = ex;
  return r;
}

// For rows taken from a certificate. They are marked as not extrapolated, and the two VMG figures
// sit outside the column array, so targetsAt does not interpolate them and bracket cannot read
// them backwards.
PolarRow orcRow(double tws, double up, double tack, double upGr, double upWa, double dwn, double gybe, double dwnTwa,
                double beat, double run) {
  PolarRow r = row(tws, up, tack, upGr, upWa, dwn, gybe, dwnTwa, F);
  r.orcBeatVmgKn = beat;
  r.orcRunVmgKn = run;
  return r;
}

// Upwind speed rises and tack angle falls at every step, so a value inside the table fits one wind
// speed only. Upwind speed gains 0.33 kn per 2 kn of wind, so its tolerance of 0.2 kn implies an
// error of about 1.2 kn, which is below the ill-conditioned limit.
ShippedPolar dragon() {
  ShippedPolar t;
  t.cls = "Dragon";
  t.source = "measured";
  t.version = 2;
  t.measuredFrom = "Dragon European Championship 2026, Helsinki, races 7 8 9 10";
  // Narrower than the rows, which run from 6 to 16 kn: at 7 kn the table still gives targets, but
  // insideMeasuredRange answers false.
  t.windRangeMeasuredKn = KnotRange{7.1, 14.7};
  // Kept as text; the water angles in the rows are typed in, so a change here does not move them.
  // At 10 kn the model gives 3.9 degrees, and 41.5 over the ground less 3.9 is the 37.6 in the
  // row.
  t.leewayModelDeg = "4.5 - 0.15*(tws-6)";
  t.note =
      "Not a velocity prediction program: the class holds no rating certificate. Measured from the race-management "
      "system's GPS tracks. Boat speed is the 75th percentile of settled runs over 30 s; tack and gybe angles come "
      "from the fleet's own manoeuvres; true wind speed from a shore weather station, hourly, averaged over each race. "
      "Practice races and races whose leg windows collapsed were dropped. The upwind angle is over the ground; the "
      "water angle subtracts the leeway model. The downwind angle showed no trend across 7 to 15 kn and is held "
      "constant.";
  // The raw string ends only at a parenthesis followed by j and a quote, so quotes and brackets
  // inside need no escapes. The content must remain one JSON object.
  t.docJson = R"j({"rowsNote":"The 6 and 16 kn rows follow the fitted slopes of the measured rows. They exist so that the inverse lookup has a row on each side of the measured band (one race peaked at 15.5 kn).","measuredPoints":[{"race":9,"twsKn":7.1,"upSpdKn":4.28,"tackAngleDeg":89.1,"dwnSpdKn":4.65,"gybeAngleDeg":16.4,"tacks":112,"gybes":151,"windScatterDeg":18.3},{"race":7,"twsKn":10.1,"upSpdKn":5.15,"tackAngleDeg":83.3,"dwnSpdKn":4.9,"gybeAngleDeg":21.8,"tacks":202,"gybes":299,"windScatterDeg":5.7},{"race":8,"twsKn":11.9,"upSpdKn":5.41,"tackAngleDeg":78.8,"dwnSpdKn":5.4,"gybeAngleDeg":19.8,"tacks":346,"gybes":113,"windScatterDeg":7.5},{"race":10,"twsKn":14.7,"upSpdKn":5.53,"tackAngleDeg":73.1,"dwnSpdKn":6.52,"gybeAngleDeg":19.6,"tacks":177,"gybes":130,"windScatterDeg":4.4}],"fitQuality":{"upSpdVsTws":0.93,"tackAngleVsTws":-1,"dwnSpdVsTws":0.95,"gybeAngleVsTws":0.51}})j";
  t.rows = {
      row(6, 4.28, 91.7, 45.9, 41.4, 4.15, 19.4, 170.3, T),  row(8, 4.61, 87.4, 43.7, 39.5, 4.64, 19.4, 170.3, F),
      row(10, 4.94, 83.1, 41.5, 37.6, 5.14, 19.4, 170.3, F), row(12, 5.27, 78.8, 39.4, 35.8, 5.63, 19.4, 170.3, F),
      row(14, 5.6, 74.6, 37.3, 34, 6.12, 19.4, 170.3, F),    row(16, 5.93, 70.3, 35.2, 32.2, 6.61, 19.4, 170.3, T),
  };
  return t;
}

ShippedPolar j70() {
  ShippedPolar t;
  t.cls = "J/70";
  // Normalising leaves only two keys here: the first three spellings become "j70", which the class
  // name has already claimed, and the others become "j70mix".
  t.aliases = {"J70", "J 70", "J-70", "J70_Mix", "J/70 Mix", "J70 Mix"};
  t.source = "ORC one-design VPP";
  t.version = 1;
  t.measuredFrom = "ORC International One Design Certificate 2021, VPP 2021 1.00, certificate J-70";
  t.sourceUrl = "https://data.orc.org/public/WPub.dll?action=DownBoatRMS&ext=j70";
  t.windRangeMeasuredKn = KnotRange{6, 20};
  t.leewayModelDeg = "4.5 - 0.15*(tws-6)";
  t.note =
      "Boat speeds are derived from the certificate's beat angle, beat VMG, run VMG and gybe angle by the definition "
      "of VMG: upwind speed = beat VMG / cos(beat angle), downwind speed = run VMG / cos(180 - gybe angle). The raw "
      "certificate figures are kept in orcBeatVmgKn and orcRunVmgKn.";
  t.docJson = R"j({"angleBasis":"ground","angleNote":"The certificate's angles are through the water; the page measures over the ground. So tackAngleDeg is 2 x (beat angle + leeway) and upTwaWaterDeg keeps the certificate's angle. No correction downwind.","nonMonotonic":{"tackAngleDeg":true,"upSpdKn":"flat above 14 kn","why":"The beat angle tightens up to 14 kn and opens again up to 20 kn while the upwind speed barely moves, so reading either column backwards is ambiguous above about 13 kn (a tack angle of 82 degrees fits both 12 and 20 kn). The inverse lookup flags such answers instead of picking one."}})j";
  // The last step is 4 kn wide instead of 2, so 18 kn lies halfway between the final rows and
  // gives a downwind speed of 10.49. Between 14 and 16 kn the upwind speed gains just 0.03 kn; an
  // observed 5.79 reads as about 15.3 kn with an implied error of 13.3 kn, and is not trusted.
  t.rows = {
      orcRow(6, 4.14, 94.6, 47.3, 42.8, 4.35, 70, 145, 3.04, 3.56),
      orcRow(8, 4.98, 92.4, 46.2, 42, 5.29, 64, 148, 3.7, 4.49),
      orcRow(10, 5.49, 88, 44, 40.1, 5.89, 58.4, 150.8, 4.2, 5.14),
      orcRow(12, 5.72, 83, 41.5, 37.9, 6.56, 64, 148, 4.51, 5.56),
      orcRow(14, 5.77, 81.6, 40.8, 37.5, 7.41, 70, 145, 4.58, 6.07),
      orcRow(16, 5.8, 81.8, 40.9, 37.9, 8.42, 73, 143.5, 4.58, 6.77),
      orcRow(20, 5.84, 82.8, 41.4, 39, 12.56, 83.4, 138.3, 4.54, 9.38),
  };
  return t;
}

ShippedPolar etchells() {
  ShippedPolar t;
  t.cls = "Etchells";
  t.aliases = {"Etchells 22", "E22", "Etchells Class", "International Etchells"};
  t.source = "ESTIMATED \u2014 not measured, not a VPP";
  t.version = 1;
  // Without a band, insideMeasuredRange gives no answer rather than false. The merged form falls
  // back to the range of its own rows.
  t.windRangeMeasuredKn = std::nullopt;
  // The other two tables leave this unset, so it is absent there rather than false.
  t.estimated = true;
  t.leewayModelDeg = "4.5 - 0.15*(tws-6)";
  t.note =
      "An estimate that must be replaced by measurement. Derived from hull form and the two other tables. Treat it "
      "as plus or minus half a knot upwind, and worse downwind.";
  t.docJson = R"j({"howItWasDerived":{"hullSpeedKn":6.28,"hullSpeedFrom":"1.34 x the square root of a 22.0 ft waterline","upwind":"Speed as a fraction of hull speed, following the shape of the J/70 table: 0.72, 0.82, 0.885, 0.925, 0.94, 0.947 at 6, 8, 10, 12, 14 and 16 kn.","tackAngle":"The one column set from measurement: 110 tacks measured in two races, 78.7 and 73.3 degrees, at wind speeds nobody recorded; placed by hand.","leeway":"The same model as the Dragon.","downwind":"Angle anchored on a measured gybe angle of 24.2 degrees from 54 gybes, deepening from 162 to 170 degrees.","gybeAngle":"2 x (180 - dwnTwaDeg)"},"windRangeMeasuredNote":"Null because nothing was measured.","rowsNote":"Every row is flagged extrapolated, so anything that tells measurement from inference treats the whole table as inferred.","sanityChecks":["Upwind speed saturates with wind speed.","Upwind speed never exceeds hull speed.","Downwind speed may exceed hull speed.","The table orders against the other two tables by waterline length.","The table agrees with the fleet's own manoeuvres."],"whatWouldFalsifyThis":"Sail a race of known wind speed (a committee boat's anemometer) and compare the fleet's settled upwind speed with the speed column at that wind; a gap beyond half a knot falsifies it."})j";
  // The tack angle stays at 75 from 12 kn upwards. Reading 75 backwards fits 12, 13 and 15 kn, the
  // last two being the middles of flat stretches, so the answer is flagged ambiguous.
  t.rows = {
      row(6, 4.52, 82, 41, 36.5, 4.3, 36, 162, T),    row(8, 5.15, 80, 40, 35.8, 5, 30, 165, T),
      row(10, 5.56, 78, 39, 35.1, 5.6, 26, 167, T),   row(12, 5.81, 75, 37.5, 33.9, 6.1, 24, 168, T),
      row(14, 5.9, 75, 37.5, 34.2, 6.6, 22, 169, T),  row(16, 5.95, 75, 37.5, 34.5, 7, 20, 170, T),
  };
  return t;
}

}  // namespace

// The order decides who owns a key that two tables claim, since the class index keeps the first.
std::span<const ShippedPolar> shippedPolars() {
  // Built once, on the first call, and not changed afterwards. The class index keeps pointers to
  // these elements, so the vector must not grow or be reordered once it has been handed out.
  static const std::vector<ShippedPolar> tables = {dragon(), j70(), etchells()};
  return tables;
}

}  // namespace selvane::wind
