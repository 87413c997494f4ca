/*
 * Decodes dictionary-coded text cells and appends fixes column by column, keeping the columns
 * equally long so one index picks the same fix in each.
 */
#include "engine/playback/race_records.h"

namespace selvane::playback {

const std::string& TextColumn::at(std::size_t row) const {
  static const std::string kEmpty;
  const int32_t c = codes[row];
  // A negative code has no dictionary entry; the static empty string keeps the returned reference
  // valid.
  return c < 0 ? kEmpty : values[static_cast<std::size_t>(c)];
}

void Fixes::reserve(std::size_t n) {
  for (auto* v : {&ts, &lat, &lon, &cog, &sog, &heel, &trim, &status, &leg}) v->reserve(n);
  stage.reserve(n);
}

void Fixes::push(double t, double la, double lo, double c, double s, double he, double tr, double st, int32_t stg) {
  ts.push_back(t);
  lat.push_back(la);
  lon.push_back(lo);
  cog.push_back(c);
  sog.push_back(s);
  heel.push_back(he);
  trim.push_back(tr);
  status.push_back(st);
  // No leg is passed in, so NaN fills the row and keeps this column aligned with ts, which size()
  // counts.
  leg.push_back(kNaN);
  stage.push_back(stg);
}

}  // namespace selvane::playback
