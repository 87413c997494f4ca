// The dialog service: pickers and the message box. Picked paths join the file service's allowed paths.
#include <memory>

#include "context/permissions.h"
#include "host/services/services.h"
#include "host/shell/host.h"

namespace selvane::services {

namespace {

using shell::Answer;
using shell::Call;
using shell::Respond;
using shell::Status;

// Replaces the page's alert: the text goes to the host's message box and alert returns at once.
constexpr const char* kAlertScript = R"JS((() => {
  const host = window.__SELVANE_HOST__;
  if (!host) return;
  window.alert = function alert(message) {
    const text = arguments.length === 0 || message === undefined ? '' : String(message);
    host.invoke('dialog.message', { message: text }).catch(() => {});
  };
})();)JS";

// A capture listener that tells the shell, before the chooser opens, whether a file input asks for a folder:
// the web view's own request does not say.
constexpr const char* kFileInputScript = R"JS((() => {
  const post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.selvaneFileInput;
  if (!post) return;
  window.addEventListener('click', (e) => {
    const t = e.target;
    if (t instanceof HTMLInputElement && t.type === 'file') post.postMessage({ directory: t.webkitdirectory === true });
  }, true);
})();)JS";

// Reads the page's filter list leniently: a missing or non-array list gives no filters, and
// entries that are not objects or extensions that are not strings are skipped.
std::vector<shell::FileFilter> filters(const nlohmann::json& args) {
  std::vector<shell::FileFilter> out;
  // The contains test must come first, because operator[] on a const JSON object requires the key
  // to exist.
  if (!args.contains("filters") || !args["filters"].is_array()) return out;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    shell::FileFilter ff{f.value("name", ""), {}};
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) ff.extensions.push_back(e.get<std::string>());
    out.push_back(std::move(ff));
  }
  return out;
}

// Records the path in its resolved form; one that does not resolve is left out, so picking it
// grants nothing.
void remember(shell::Host& host, const std::string& path, bool folder) {
  auto resolved = context::resolveOnDisk(path);
  if (resolved) host.pickedPaths().add(*resolved, folder);
}

// Keeps no state of its own: its handlers hold the host by reference, so the host must outlive the
// commands registered with it.
class DialogService final : public shell::Service {
 public:
  std::string_view name() const override { return "dialog"; }

  Status init(shell::Host& host) override {
    auto& t = host.commands();
    Status st = t.add(std::string(context::op::kOpenPicker), [&host](Call c, const Respond& r) {
      shell::OpenOptions o;
      o.multiple = c.args.value("multiple", false);
      o.directory = c.args.value("directory", false);
      o.title = c.args.value("title", "");
      o.filters = filters(c.args);
      // The options and the responder are captured by copy, which keeps the callback valid even if
      // it runs after this handler has returned.
      host.dialogs().open(c.windowLabel, o, [&host, o, r](std::optional<std::vector<std::string>> picked) {
        // A cancelled dialog and an empty selection both answer null, so the page has one case to
        // test. The check also guards front() below.
        if (!picked || picked->empty()) return r(Answer::ok(nullptr));
        // Paths are remembered before the answer goes out, so the page can use them as soon as it
        // hears of them. The folder flag follows what was asked for, not what is on disk.
        for (const auto& p : *picked) remember(host, p, o.directory);
        // The answer's shape follows the request: with multiple set, even a single pick comes back
        // as an array.
        if (o.multiple) return r(Answer::ok(*picked));
        r(Answer::ok(picked->front()));
      });
    });
    if (!st.ok()) return st;
    st = t.add(std::string(context::op::kSavePicker), [&host](Call c, const Respond& r) {
      shell::SaveOptions o;
      o.defaultPath = c.args.value("defaultPath", "");
      o.filters = filters(c.args);
      host.dialogs().save(c.windowLabel, o, [&host, r](std::optional<std::string> picked) {
        if (!picked) return r(Answer::ok(nullptr));
        remember(host, *picked, false);
        r(Answer::ok(*picked));
      });
    });
    if (!st.ok()) return st;
    st = t.add(std::string(context::op::kMessageBox), [&host](Call c, const Respond& r) {
      const auto& m = c.args.contains("message") ? c.args["message"] : nlohmann::json();
      // Text is shown as it is, a missing or null message as an empty one, and other values as
      // their JSON, so the number 5 reads "5".
      host.dialogs().message(c.windowLabel, m.is_string() ? m.get<std::string>() : m.is_null() ? "" : m.dump());
      r(Answer::ok());
    });
    if (!st.ok()) return st;
    // The page scripts go in only after all three commands were registered; an earlier failure
    // returns without adding them.
    host.addPageScript(kAlertScript);
    host.addPageScript(kFileInputScript);
    return Status::success();
  }
};

}  // namespace

std::unique_ptr<shell::Service> makeDialogService() { return std::make_unique<DialogService>(); }

}  // namespace selvane::services
