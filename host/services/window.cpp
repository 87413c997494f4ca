#include "host/services/window.h"

#include <memory>
#include <set>

namespace selvane::services {

using shell::Answer;
using shell::Call;
using shell::Respond;
using shell::Status;

Status registerWindowCommands(shell::Host& host) {
  auto& t = host.commands();
  Status st = t.add(std::string(context::op::kSetTitle), [&host](Call c, const Respond& r) {
    if (!c.args.contains("title") || !c.args["title"].is_string()) return r(Answer::fail("title must be a text"));
    Status s = host.windows().setTitle(c.windowLabel, c.args["title"].get<std::string>());
    r(s.ok() ? Answer::ok() : Answer::fail(s.message));
  });
  if (!st.ok()) return st;
  st = t.add(std::string(context::op::kIsFullscreen), [&host](Call c, const Respond& r) {
    auto on = host.windows().isFullscreen(c.windowLabel);
    r(on ? Answer::ok(*on) : Answer::fail("window not found: " + c.windowLabel));
  });
  if (!st.ok()) return st;
  return t.add(std::string(context::op::kSetFullscreen), [&host](Call c, const Respond& r) {
    if (!c.args.contains("fullscreen") || !c.args["fullscreen"].is_boolean())
      return r(Answer::fail("fullscreen must be true or false"));
    Status s = host.windows().setFullscreen(c.windowLabel, c.args["fullscreen"].get<bool>());
    r(s.ok() ? Answer::ok() : Answer::fail(s.message));
  });
}

Status registerEventCommands(shell::Host& host) {
  // One native subscription per window; the page's bridge fans the event out to its own listeners.
  auto subscribed = std::make_shared<std::set<std::string>>();
  return host.commands().add(std::string(context::op::kListen), [&host, subscribed](Call c, const Respond& r) {
    std::string event = c.args.value("event", "");
    if (event != "resized") return r(Answer::fail("unknown event: " + event));
    std::string label = c.windowLabel;
    if (!subscribed->insert(label).second) return r(Answer::ok());
    Status s = host.windows().onResized(label, [&host, label](int w, int h) {
      host.windows().emit(label, "resized", {{"width", w}, {"height", h}});
    });
    r(s.ok() ? Answer::ok() : Answer::fail(s.message));
  });
}

}  // namespace selvane::services
