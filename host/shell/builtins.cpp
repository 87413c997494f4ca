// The shell's built-in services. Those the page uses register their commands; the others only hold their place
// in the order (the permission set grants the page nothing of theirs).
#include "host/services/window.h"
#include "host/shell/builder.h"

namespace selvane::shell {

namespace {

class Named final : public Service {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Status init(Host&) override { return Status::success(); }

 private:
  std::string name_;
};

class WindowsService final : public Service {
 public:
  std::string_view name() const override { return "windows"; }
  Status init(Host& host) override { return services::registerWindowCommands(host); }
};

class EventsService final : public Service {
 public:
  std::string_view name() const override { return "events"; }
  Status init(Host& host) override { return services::registerEventCommands(host); }
};

}  // namespace

std::vector<std::unique_ptr<Service>> builtinServices() {
  std::vector<std::unique_ptr<Service>> s;
  s.push_back(std::make_unique<Named>("paths"));
  s.push_back(std::make_unique<EventsService>());
  s.push_back(std::make_unique<WindowsService>());
  s.push_back(std::make_unique<Named>("webviews"));
  s.push_back(std::make_unique<Named>("app"));
  s.push_back(std::make_unique<Named>("resources"));
  s.push_back(std::make_unique<Named>("images"));
  s.push_back(std::make_unique<Named>("menus"));
  // The byte channel itself is part of the scheme; this keeps its place last in the order.
  s.push_back(std::make_unique<Named>("channel"));
  return s;
}

}  // namespace selvane::shell
