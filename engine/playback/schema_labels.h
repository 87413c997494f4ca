// The labels of the devices the course names, before any track is made: from the event's course schema (start-line
// ends, gate ends numbered by gate, finish ends, repeaters and the port-rounding marks), then from the fleet panel's
// mark menu. A saved role that contradicts the schema is dropped first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/playback/build_context.h"

namespace selvane::playback::detail {

// Labels by device id, in the order the ids were first labelled (a JavaScript object's creation order).
struct Labels {
  std::vector<std::pair<std::string, Label>> items;
  Label* find(const std::string& sn);
  void set(const std::string& sn, Label l);
  void erase(const std::string& sn);
};

// Labels the devices of the course schema, when the state holds one.
void labelFromSchema(BuildContext& ctx, Labels& labels);
// Applies the fleet panel's mark menu on top and logs the labels in the table order of their ids.
void applyMarkOverrides(BuildContext& ctx, Labels& labels);

}  // namespace selvane::playback::detail
