// The link-opener service: links open in the system's default application.
#include <memory>

#include "host/services/services.h"
#include "host/shell/host.h"

namespace selvane::services {

namespace {

using shell::Answer;
using shell::Call;
using shell::Respond;
using shell::Status;

// Outgoing links: a primary click the page did not handle, without Meta or Alt, on a link with an address that
// has target "_blank" or is clicked with Ctrl or Shift, to a web, mail or telephone address.
constexpr const char* kLinkScript = R"JS((() => {
  const host = window.__SELVANE_HOST__;
  if (!host) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((n) => n instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href, location.href); } catch { return; }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    host.invoke('opener.openUrl', { url: url.href }).catch((err) => console.error(err));
  });
})();)JS";

class OpenerService final : public shell::Service {
 public:
  std::string_view name() const override { return "opener"; }

  Status init(shell::Host& host) override {
    Status st = host.commands().add(std::string(context::op::kOpenUrl), [&host](Call c, const Respond& r) {
      if (!c.args.contains("url") || !c.args["url"].is_string())
        return r(Answer::fail("url must be a text", shell::Code::InvalidArgument));
      std::string url = c.args["url"].get<std::string>();
      if (auto refusal = host.config().permissions.admitUrl(url))
        return r(Answer::fail(refusal->message, shell::Code::Forbidden));
      Status s = host.launcher().open(url);
      r(s.ok() ? Answer::ok() : Answer::fail(s));
    });
    if (!st.ok()) return st;
    host.addPageScript(kLinkScript);
    return Status::success();
  }
};

}  // namespace

std::unique_ptr<shell::Service> makeOpenerService() { return std::make_unique<OpenerService>(); }

}  // namespace selvane::services
