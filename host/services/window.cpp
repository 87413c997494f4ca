/*
 * Registers the commands by which a page handles windows and listens for resizing, and builds the
 * address of the map window. The handlers for closing, title and full screen act on the label
 * carried by the call, not on one from the arguments; the map command uses a fixed label instead.
 * Registration stops at the first command the table refuses and returns that status. The handlers
 * hold a reference to the host, so it must outlive them.
 */
#include "host/services/window.h"

#include <memory>
#include <set>

namespace selvane::services {

using shell::Answer;
using shell::Call;
using shell::Respond;
using shell::Status;

namespace {

// Keeps the unreserved characters of a URL and writes every other byte as % and two hex digits, so
// a space becomes %20.
std::string percentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned: a negative char would make c >> 4 index before the start of
  // the hex digits.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

MapViewPage mapViewPage(const nlohmann::json& args) {
  std::string page = "index.html?view=map";
  for (const char* name : {"eventId", "division"}) {
    // The const operator[] needs an existing key, so contains has to be tested before the value is
    // read.
    if (!args.is_object() || !args.contains(name) || args[name].is_null()) continue;
    const auto& v = args[name];
    if (!v.is_string()) return {std::nullopt, std::string(name) + " must be a text"};
    const auto& text = v.get_ref<const std::string&>();
    // The limit counts bytes before encoding; 256 bytes can grow to 768 characters in the address.
    if (text.size() > kMapViewArgMaxBytes) return {std::nullopt, std::string(name) + " is too long"};
    if (!text.empty()) page += std::string("&") + name + "=" + percentEncode(text);
  }
  return {page, {}};
}

Status registerWindowCommands(shell::Host& host) {
  auto& t = host.commands();
  Status st = t.add(std::string(context::op::kOpenMapView), [&host](Call c, const Respond& r) {
    MapViewPage p = mapViewPage(c.args);
    if (!p.page) return r(Answer::fail(p.error, shell::Code::InvalidArgument));
    Status s = host.windows().openPageWindow(kMapViewLabel, *p.page, host.config().productName);
    r(s.ok() ? Answer::ok() : Answer::fail(s));
  });
  if (!st.ok()) return st;
  st = t.add(std::string(context::op::kCloseWindow), [&host](Call c, const Respond& r) {
    Status s = host.windows().close(c.windowLabel);
    r(s.ok() ? Answer::ok() : Answer::fail(s));
  });
  if (!st.ok()) return st;
  st = t.add(std::string(context::op::kSetTitle), [&host](Call c, const Respond& r) {
    if (!c.args.contains("title") || !c.args["title"].is_string())
      return r(Answer::fail("title must be a text", shell::Code::InvalidArgument));
    Status s = host.windows().setTitle(c.windowLabel, c.args["title"].get<std::string>());
    r(s.ok() ? Answer::ok() : Answer::fail(s));
  });
  if (!st.ok()) return st;
  st = t.add(std::string(context::op::kIsFullscreen), [&host](Call c, const Respond& r) {
    auto on = host.windows().isFullscreen(c.windowLabel);
    // The first test asks whether there is an answer at all, and *on is the answer, so a window
    // that is not full screen still replies ok with false.
    r(on ? Answer::ok(*on) : Answer::fail("window not found: " + c.windowLabel, shell::Code::NotFound));
  });
  if (!st.ok()) return st;
  return t.add(std::string(context::op::kSetFullscreen), [&host](Call c, const Respond& r) {
    if (!c.args.contains("fullscreen") || !c.args["fullscreen"].is_boolean())
      return r(Answer::fail("fullscreen must be true or false", shell::Code::InvalidArgument));
    Status s = host.windows().setFullscreen(c.windowLabel, c.args["fullscreen"].get<bool>());
    r(s.ok() ? Answer::ok() : Answer::fail(s));
  });
}

Status registerEventCommands(shell::Host& host) {
  // One native subscription per window; the page's bridge fans the event out to its own listeners.
  auto subscribed = std::make_shared<std::set<std::string>>();
  // The handler shares ownership of the set, which therefore outlives this function and remembers
  // labels from one call to the next.
  return host.commands().add(std::string(context::op::kListen), [&host, subscribed](Call c, const Respond& r) {
    std::string event = c.args.value("event", "");
    if (event != "resized") return r(Answer::fail("unknown event: " + event, shell::Code::InvalidArgument));
    std::string label = c.windowLabel;
    if (!subscribed->insert(label).second) return r(Answer::ok());
    // The label is captured by value because the callback runs long after this call has ended.
    Status s = host.windows().onResized(label, [&host, label](int w, int h) {
      host.windows().emit(label, "resized", {{"width", w}, {"height", h}});
    });
    r(s.ok() ? Answer::ok() : Answer::fail(s));
  });
}

}  // namespace selvane::services
