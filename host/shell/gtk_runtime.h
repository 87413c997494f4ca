// The shell on GTK 3 and WebKitGTK 4.1: windows with a web view each, the app's own URI scheme serving the asset
// table and the byte channel, the command bridge, the default menu and the GTK event loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/shell/channel.h"
#include "host/shell/gobject.h"
#include "host/shell/runtime.h"

namespace selvane::shell {

// The app's own scheme: pages load from selvane://localhost/<key>.
inline constexpr const char* kScheme = "selvane";
inline constexpr const char* kOrigin = "selvane://localhost";

struct GtkRuntimeOptions {
  // Seams for test builds: scripted dialogs and launcher, and a look at every web view as it is made.
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Launcher> launcher;
  std::function<void(WebKitWebView*, WebKitUserContentManager*, const std::string& label)> onWebView;
};

RuntimeFactory gtkRuntime(GtkRuntimeOptions options = {});

class GtkRuntime;

struct ShellWindow {
  GtkRuntime* runtime = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  std::string startUri;  // the app page the window opened with
  gint64 reloadedAfterCrashUs = 0;  // monotonic time the page was last loaded again after its process died, or 0
  bool fullscreen = false;
  bool nextChooserIsFolder = false;  // told by the page just before its file input opens a chooser
  int lastWidth = 0, lastHeight = 0;  // physical pixels
  std::vector<std::function<void(int, int)>> resizeCallbacks;
  std::vector<gulong> viewHandlers, windowHandlers;
};

class GtkRuntime final : public Runtime, public Windows {
 public:
  GtkRuntime(std::shared_ptr<const context::ShellConfig> config, GtkRuntimeOptions options);
  ~GtkRuntime() override;

  // Runtime
  void setMenu(std::vector<Menu> menu) override { menu_ = std::move(menu); }
  Status run(const std::function<Status()>& setup) override;

  // Host
  const context::ShellConfig& config() const override { return *config_; }
  CommandTable& commands() override { return commands_; }
  void addPageScript(std::string source) override { scripts_.push_back(std::move(source)); }
  TaskRunner& tasks() override { return tasks_; }
  void onMain(std::function<void()> fn) override;
  context::PickedPaths& pickedPaths() override { return picked_; }
  const context::PathVariables& pathVariables() const override { return vars_; }
  Dialogs& dialogs() override { return *dialogs_; }
  Launcher& launcher() override { return *launcher_; }
  Windows& windows() override { return *this; }

  // Windows
  Status setTitle(const std::string& label, const std::string& title) override;
  std::optional<bool> isFullscreen(const std::string& label) override;
  Status setFullscreen(const std::string& label, bool on) override;
  Status onResized(const std::string& label, std::function<void(int, int)> cb) override;
  Status openPageWindow(const std::string& label, const std::string& page, const std::string& title) override;
  Status close(const std::string& label) override;
  void emit(const std::string& label, const std::string& event, const nlohmann::json& payload) override;

  // Used by the shell's own parts.
  Channel& channel() { return channel_; }
  ShellWindow* window(const std::string& label);
  ShellWindow* windowOf(WebKitWebView* view);
  GtkWindow* gtkWindow(const std::string& label);
  void quit();
  void windowGone(ShellWindow* w);
  void menuAction(ShellWindow* w, int action);
  void pageProcessEnded(ShellWindow* w, WebKitWebProcessTerminationReason why);

 private:
  Status openWindow(const context::WindowConfig& wc);
  WebKitWebView* makeWebView(ShellWindow* w);
  GtkWidget* makeMenuBar(ShellWindow* w, GtkAccelGroup* accel);

  std::shared_ptr<const context::ShellConfig> config_;
  GtkRuntimeOptions options_;
  CommandTable commands_;
  context::PickedPaths picked_;
  context::PathVariables vars_;
  std::vector<std::string> scripts_;
  std::vector<Menu> menu_;
  Channel channel_;
  guint channelSweep_ = 0;  // the timer that frees unclaimed channel bytes
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<Launcher> launcher_;
  GRef<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  bool running_ = false;
  // Without a GPU, pages are painted without accelerated compositing: composited in software GL, every frame also
  // costs a GL composite and a read-back on the CPU, and WebKit's compositor thread crashed in llvmpipe while the
  // map repainted on every frame.
  bool gpuRenderNode_ = true;
  // Last, so its workers stop first: their tasks use the members above.
  TaskRunner tasks_;
};

// Parts of the shell in their own files.
void serveScheme(GtkRuntime& rt, WebKitURISchemeRequest* request);
std::string bridgeScript(const std::string& label);
void connectBridge(GtkRuntime& rt, ShellWindow* w, WebKitUserContentManager* ucm);
std::shared_ptr<Dialogs> gtkDialogs(GtkRuntime& rt);
std::shared_ptr<Launcher> gtkLauncher();
void answerFileChooser(GtkRuntime& rt, ShellWindow* w, WebKitFileChooserRequest* request);

}  // namespace selvane::shell
