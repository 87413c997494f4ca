// Native dialogs on GTK, the launcher, and the web view's own file inputs.
#include "host/shell/gtk_runtime.h"

namespace selvane::shell {

namespace {

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkRuntime& rt) : rt_(rt) {}
  void open(const std::string&, const OpenOptions&,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  void save(const std::string&, const SaveOptions&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void message(const std::string&, const std::string&) override {}

 private:
  GtkRuntime& rt_;
};

class GioLauncher final : public Launcher {
 public:
  Status open(const std::string&) override { return Status::error(Code::Failed, "not yet"); }
};

}  // namespace

std::shared_ptr<Dialogs> gtkDialogs(GtkRuntime& rt) { return std::make_shared<GtkDialogs>(rt); }
std::shared_ptr<Launcher> gtkLauncher() { return std::make_shared<GioLauncher>(); }

void answerFileChooser(GtkRuntime&, ShellWindow*, WebKitFileChooserRequest* request) {
  webkit_file_chooser_request_cancel(request);
}

}  // namespace selvane::shell
