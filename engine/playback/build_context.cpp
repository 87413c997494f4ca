#include "engine/playback/build_context.h"

namespace selvane::playback::detail {

void BuildContext::setRole(const std::string& sn, const std::string& role, const std::string& sail) {
  if (sn.empty() || role.empty()) return;
  const std::string s = sail.empty() ? role : sail;
  bool found = false;
  for (auto& r : roleMap)
    if (r.sn == sn) {
      r.role = role;
      r.sail = s;
      found = true;
    }
  if (!found) roleMap.push_back({sn, role, s});
  out.effects.push_back({EffectKind::SetRole, {}, sn, role, s});
}

bool isCommitteeLike(const Track& t) {
  return t.semanticRole == "rc" || t.semanticRole == "coach" || t.sailNum == "Race Committee" ||
         t.sailNum == "Start Committee";
}

bool isPinLike(const Track& t) {
  return t.semanticRole == "pin" || t.sailNum == "Pin end" || t.sailNum == "Pin Mark" || t.sailNum == "Pin";
}

}  // namespace selvane::playback::detail
