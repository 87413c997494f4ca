/*
 * Settles what each course device is called by laying sources over one another in a shared Labels.
 * Saved roles that the schema contradicts are dropped first, then the schema's marks are labelled
 * in list order, the port marks together after them, and the manual choices last. A later label
 * replaces an earlier one for the same id, so the order of these steps decides which wins; a
 * finish end is the exception and yields to a label already there.
 */
#include "engine/playback/schema_labels.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/core/device_order.h"
#include "engine/course/screens.h"
#include "engine/playback/gate_numbers.h"
#include "engine/playback/port_marks.h"

namespace selvane::playback::detail {

// The pointer leads into items and lasts only until an entry is added or erased.
Label* Labels::find(const std::string& sn) {
  for (auto& [k, v] : items)
    if (k == sn) return &v;
  return nullptr;
}

// A replaced label keeps its place in the order; an id erased and set again goes to the end.
void Labels::set(const std::string& sn, Label l) {
  if (Label* e = find(sn)) {
    *e = std::move(l);
  } else {
    items.emplace_back(sn, std::move(l));
  }
}

void Labels::erase(const std::string& sn) {
  std::erase_if(items, [&](const auto& p) { return p.first == sn; });
}

namespace {

void dropRolesAgainstSchema(BuildContext& ctx) {
  std::vector<course::SavedRole> roles;
  for (const auto& r : ctx.roleMap) roles.push_back({r.sn, r.role});
  std::vector<course::SchemaMark> marks;
  // A mark without a serial is still passed to the check, as nullopt instead of an empty id.
  for (const auto& m : ctx.in.schemaMarks)
    marks.push_back({m.sn.empty() ? std::nullopt : std::optional<std::string>(m.sn), m.achievementType});
  const course::RoleCheck check = course::checkRolesAgainstSchema(roles, marks);
  if (!check.checked || check.dropped.empty()) return;
  // Two effects for each dropped role, then a single save after the loop: two dropped roles give
  // five effects.
  for (const auto& d : check.dropped) {
    std::erase_if(ctx.roleMap, [&](const RoleEntry& r) { return r.sn == d.sn; });
    ctx.out.effects.push_back({EffectKind::RemoveRole, {}, d.sn, {}, {}});
    ctx.out.effects.push_back({EffectKind::ClearRoleFromAllRaces, {}, d.sn, d.role, {}});
  }
  ctx.out.effects.push_back({EffectKind::SaveRoles, {}, {}, {}, {}});
  ctx.warn("🚫 Saved role(s) that contradict this event's own course schema — dropped: " +
           course::describeDroppedRoles(check.dropped) +
           ". Name them again if the committee really did use them that way.");
}

}  // namespace

void labelFromSchema(BuildContext& ctx, Labels& labels) {
  if (!ctx.in.hasCourse) return;
  dropRolesAgainstSchema(ctx);
  numberGates(ctx);
  std::vector<std::string> portMarks;
  for (const auto& m : ctx.in.schemaMarks) {
    if (m.sn.empty()) continue;
    // A missing index (NaN) counts as the first end, so such a start_line mark becomes the pin.
    const bool first = std::isnan(m.markIndex) || m.markIndex == 0;
    const std::string& t = m.achievementType;
    // Gives " 2" for a device of gate 2, and nothing where the gate has no number.
    auto gateSuffix = [&]() -> std::string {
      auto it = ctx.gateOrdinal.find(m.sn);
      return it == ctx.gateOrdinal.end() ? "" : " " + std::to_string(it->second);
    };
    if (t == "repeater") {
      labels.set(m.sn, Label{"GPS extension (ignore)", true, false, "schema", std::nullopt});
    } else if (t == "start_line") {
      labels.set(m.sn, first ? Label{"Pin end", true, false, "schema", std::nullopt}
                             : Label{"Race Committee", false, true, "schema", std::nullopt});
    } else if (t == "gate_zone") {
      labels.set(m.sn, Label{(first ? "Left Gate" : "Right Gate") + gateSuffix(), true, false, "schema",
                             std::nullopt});
    } else if (t == "finish_line") {
      // A device that also ends the start line keeps its start label in either list order: listed
      // later, start_line overwrites the finish label.
      if (!labels.find(m.sn))
        labels.set(m.sn, first ? Label{"Finish Pin", true, false, "schema", "finish_a"}
                               : Label{"Finish RC", false, true, "schema", "finish_b"});
    } else if (t == "port_rounding_zone") {
      // A device listed twice is taken once, at its first place.
      if (std::find(portMarks.begin(), portMarks.end(), m.sn) == portMarks.end()) portMarks.push_back(m.sn);
    }
  }
  if (!portMarks.empty()) labelPortMarks(ctx, labels, portMarks);
  ctx.log("⚡ Using official Vakaros API course schema marks strictly without imaginary dummy marks.");
}

void applyMarkOverrides(BuildContext& ctx, Labels& labels) {
  for (const auto& o : ctx.in.markOverrides) {
    if (o.action == "set_mark") {
      labels.set(o.id, Label{o.label && !o.label->empty() ? *o.label : "Mark " + o.id, true, false, "manual",
                             std::nullopt});
    } else if (o.action == "hide") {
      // Hiding still sets a label, with the same flags as set_mark; without a text, id 42 becomes
      // "Hidden 42".
      labels.set(o.id, Label{o.label && !o.label->empty() ? *o.label : "Hidden " + o.id, true, false, "manual",
                             std::nullopt});
    } else if (o.action == "set_competitor") {
      // Without a label the device is no longer named as part of the course.
      labels.erase(o.id);
    }
  }
  // Sorts a copy, so the labels keep their own order.
  auto ordered = labels.items;
  core::sortInTableOrder(ordered, [](const auto& p) -> const std::string& { return p.first; });
  std::string summary;
  for (std::size_t i = 0; i < ordered.size(); ++i)
    summary += (i ? ", " : "") + ordered[i].second.label + " (sn " + ordered[i].first + ", " +
               ordered[i].second.markSource + ")";
  ctx.log("🏁 Course Resolution Summary: " + summary);
}

}  // namespace selvane::playback::detail
