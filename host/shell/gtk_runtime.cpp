/*
 * Runs the shell's windows on the GTK main loop, each a top-level window around a web view that
 * shows a page of the app's own scheme. The constructor settles folders, dialogs and launcher and
 * starts the byte sweep; run then builds the web context, opens the configured windows, calls
 * setup and blocks until quit. The context has to exist before a window opens, because the views
 * are created in it. Windows are kept in a map by label, and when the last one is destroyed the
 * loop ends.
 */
#include "host/shell/gtk_runtime.h"

#include <glib-unix.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>

#include "host/shell/compat.h"

namespace selvane::shell {

namespace {

// Falls back to "/" when the account has no entry, and to the path as written when resolveOnDisk
// gives no value.
std::string homeFolder() {
  // The password database, not $HOME: the process reads no environment of its own.
  const passwd* pw = getpwuid(getuid());
  std::string home = pw && pw->pw_dir ? pw->pw_dir : "/";
  return context::resolveOnDisk(home).value_or(home);
}

// Runs one queued function, then has GLib remove the source, which in turn calls deleteFunction.
gboolean runIdle(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // never unwind into GLib
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes away, whether or not the function ran, so it is freed
// exactly once either way.
void deleteFunction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Whether the machine has a GPU that GL can draw with: Mesa reaches one through a DRM render node, and without one
// it draws in software (llvmpipe).
bool hasGpuRenderNode() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      // One render node, such as renderD128, settles the question, so the rest of the folder is
      // not read.
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// A page whose process dies again this soon after being loaded again is not loaded a third time: something in it
// (or in the machine's GL) kills it each time, and the window says so instead of flickering.
constexpr std::chrono::seconds kCrashReloadGuard{30};

// The page shown in place of one that keeps stopping: plain HTML, no script, and a link back to the app that the
// navigation policy lets through (the app's own scheme).
std::string stoppedPage(const std::string& startUri, const char* why) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Selvane</title></head>"
         "<body style=\"font:15px/1.5 sans-serif;margin:15vh auto;max-width:36em;padding:0 1em;color:#222\">"
         "<main id=\"selvane-page-stopped\"><h1 style=\"font-size:20px\">The page stopped</h1>"
         "<p>Selvane's page stopped twice in a short time: " +
         std::string(why) +
         ".</p><p><a id=\"selvane-reload\" href=\"" + startUri +
         "\">Reload Selvane</a></p></main></body></html>";
}

// GLib calls this from the main loop and not inside the signal handler itself, so GTK calls are
// allowed here. The source stays installed because run removes it by id once the loop has ended.
gboolean onQuitSignal(gpointer data) {
  static_cast<GtkRuntime*>(data)->quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// GTK is initialised when the factory is called, not when it is made. Without a display the caller
// gets a null runtime and the reason in error.
RuntimeFactory gtkRuntime(GtkRuntimeOptions options) {
  return [options](std::shared_ptr<const context::ShellConfig> config, Status& error) -> std::unique_ptr<Runtime> {
    if (!gtk_init_check(nullptr, nullptr)) {
      error = Status::error(Code::Failed, "GTK could not be initialised (no display)");
      return nullptr;
    }
    return std::make_unique<GtkRuntime>(std::move(config), options);
  };
}

// The command table keeps a pointer into config_, so config_ must be initialised before commands_,
// and the shared ownership held here keeps the permission set alive.
GtkRuntime::GtkRuntime(std::shared_ptr<const context::ShellConfig> config, GtkRuntimeOptions options)
    : config_(std::move(config)), options_(std::move(options)), commands_(&config_->permissions) {
  vars_.home = homeFolder();
  gpuRenderNode_ = hasGpuRenderNode();
  std::string appData = std::string(g_get_user_data_dir()) + "/" + config_->identifier;
  // When resolveOnDisk gives no value the joined path is used as it is.
  vars_.appData = context::resolveOnDisk(appData).value_or(appData);
  // Dialogs and launcher given in the options take the place of the GTK ones.
  dialogs_ = options_.dialogs ? options_.dialogs : gtkDialogs(*this);
  launcher_ = options_.launcher ? options_.launcher : gtkLauncher();
  // Unclaimed bytes are freed even when the page sends nothing more.
  channelSweep_ = g_timeout_add_seconds(
      static_cast<guint>(Channel::kUnclaimedLifetime.count() / 2),
      [](gpointer self) -> gboolean {
        // Runs every 30 s, half of the 60 s lifetime, so unclaimed bytes are gone after about 90 s
        // at the latest while the loop turns.
        try {
          static_cast<GtkRuntime*>(self)->channel_.expire();
        } catch (...) {
          // Nothing may unwind into GLib; the next sweep tries again.
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

GtkRuntime::~GtkRuntime() {
  // The timer's callback uses this object, so it has to go before anything else is torn down.
  if (channelSweep_) g_source_remove(channelSweep_);
  for (auto& [label, w] : windows_) {
    // Handlers are disconnected before the widgets are destroyed. Otherwise the window's "destroy"
    // signal would reach windowGone, which erases from windows_ while this loop is walking it.
    for (gulong id : w->viewHandlers) g_signal_handler_disconnect(w->view, id);
    for (gulong id : w->windowHandlers) g_signal_handler_disconnect(w->window, id);
    gtk_widget_destroy(w->window);
  }
  windows_.clear();
}

// Queues fn for the main loop and returns at once; g_idle_add_full may be called from any thread.
// Default priority keeps the work from waiting until the loop is otherwise idle.
void GtkRuntime::onMain(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runIdle, new std::function<void()>(std::move(fn)), deleteFunction);
}

void GtkRuntime::quit() {
  // The flag lets gtk_main_quit through only while the loop runs, and once per run. A quit before
  // the loop starts has no effect.
  if (running_) {
    running_ = false;
    gtk_main_quit();
  }
}

Status GtkRuntime::run(const std::function<Status()>& setup) {
  // What pages store goes under the app's data folder, what can be fetched again under the user's
  // cache folder.
  std::string data = vars_.appData + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + config_->identifier;
  GRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // The context holds its own reference to the manager, so the local holder may release its one
  // when run returns.
  context_ = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_register_uri_scheme(
      context_.get(), kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { serveScheme(*static_cast<GtkRuntime*>(self), request); },
      this, nullptr);
  // Secure and CORS-enabled, not local: a local scheme turns on file-path separation, which breaks workers,
  // broadcast channels and fetch of the app's own files.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  const context::Icon& icon = config_->defaultWindowIcon;
  // An icon of zero width counts as none, and GTK's default stays.
  if (icon.width > 0) {
    // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to the bytes, so both
    // locals are released right after use.
    GBytes* b = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // Pixels are RGBA at 8 bits a channel with no padding between rows: an icon 32 wide has rows
    // of 32 * 4 = 128 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    g_bytes_unref(b);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  for (const auto& wc : config_->windows) {
    // The first window that fails to open ends the run with its status, before setup is called.
    Status st = openWindow(wc);
    if (!st.ok()) return st;
  }
  // Setup runs once the configured windows exist and before the loop starts, so it can find them
  // by label.
  Status st = setup();
  if (!st.ok()) return st;
  guint sigint = g_unix_signal_add(SIGINT, onQuitSignal, this);
  guint sigterm = g_unix_signal_add(SIGTERM, onQuitSignal, this);
  // With no window there would be no last one to close and end the loop, so it is not entered at
  // all.
  running_ = !windows_.empty();
  if (running_) gtk_main();
  g_source_remove(sigint);
  g_source_remove(sigterm);
  return Status::success();
}

// Builds the window from the inside out: menu bar and web view go into a vertical box, handlers
// are connected, the window is entered in the map, and only then does its page load. A label
// already in use is refused before anything is created.
Status GtkRuntime::openWindow(const context::WindowConfig& wc) {
  if (windows_.count(wc.label)) return Status::error(Code::Duplicate, "window " + wc.label + " exists");
  auto owned = std::make_unique<ShellWindow>();
  ShellWindow* w = owned.get();
  w->runtime = this;
  w->label = wc.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_default_size(win, wc.width, wc.height);
  gtk_window_set_resizable(win, wc.resizable);
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_keep_above(win, wc.alwaysOnTop);
  gtk_window_set_accept_focus(win, wc.focus);
  if (wc.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(win, accel);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  w->menubar = makeMenuBar(w, accel);
  // The window took its own reference to the group, so the one from its creation can go.
  g_object_unref(accel);
  if (w->menubar) gtk_box_pack_start(GTK_BOX(box), w->menubar, FALSE, FALSE, 0);
  w->view = makeWebView(w);
  // The view expands and fills, so it gets all the room the menu bar leaves.
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  w->windowHandlers.push_back(g_signal_connect(
      w->window, "window-state-event", reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
        auto* sw = static_cast<ShellWindow*>(data);
        // The flag follows what the window manager reports, so it is also right when the user
        // leaves full screen without the app asking.
        sw->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        // As on other desktops, the menu bar makes room for the page in full screen.
        if (sw->menubar) gtk_widget_set_visible(sw->menubar, !sw->fullscreen);
        // FALSE lets GTK's other handlers see the event too.
        return FALSE;
      }),
      w));
  w->windowHandlers.push_back(g_signal_connect(
      w->window, "destroy", reinterpret_cast<GCallback>(+[](GtkWidget*, gpointer data) {
        // Reached however the window ends, by the user's close button or by close below, so the
        // clean-up sits in one place.
        auto* sw = static_cast<ShellWindow*>(data);
        sw->runtime->windowGone(sw);
      }),
      w));
  // Entered before the load starts, so window and windowOf already find it when the page begins to
  // run. Moving the unique_ptr leaves the object where it is, and w stays valid.
  windows_.emplace(wc.label, std::move(owned));

  // Kept in the window because a reload after a crash goes back to this address.
  w->startUri = std::string(kOrigin) + "/" + wc.page;
  webkit_web_view_load_uri(w->view, w->startUri.c_str());
  if (wc.fullscreen) gtk_window_fullscreen(win);
  if (wc.maximized) gtk_window_maximize(win);
  // Widgets start hidden in GTK 3; show_all covers the box, the menu bar and the view along with
  // the window.
  if (wc.visible) gtk_widget_show_all(w->window);
  return Status::success();
}

void GtkRuntime::windowGone(ShellWindow* w) {
  auto it = windows_.find(w->label);
  // The pointer is compared as well as the label, so a different window registered under the same
  // label is left alone.
  if (it == windows_.end() || it->second.get() != w) return;
  // The widgets are being destroyed: their handlers go with them.
  auto owned = std::move(it->second);
  // The entry goes first, so the map no longer counts this window in the test below; owned keeps
  // the object itself alive until the function returns.
  windows_.erase(it);
  if (windows_.empty()) quit();
}

void GtkRuntime::pageProcessEnded(ShellWindow* w, WebKitWebProcessTerminationReason why) {
  // Ended by the host itself (a view being torn down): nothing to recover.
  if (why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* what = why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "its process exceeded the memory limit"
                                                                     : "its process crashed";
  // Monotonic microseconds, so setting the system clock cannot stretch or shorten the guard; 30 s
  // is 30,000,000 in this unit.
  gint64 now = g_get_monotonic_time();
  auto guardUs = std::chrono::duration_cast<std::chrono::microseconds>(kCrashReloadGuard).count();
  // Zero means never reloaded. After a reload at 100 s, a stop at 120 s is 20 s later and counts
  // as again, while one at 140 s gets a new reload.
  bool again = w->reloadedAfterCrashUs != 0 && now - w->reloadedAfterCrashUs < guardUs;
  std::cerr << "selvane: the page of window " << w->label << " stopped (" << what << "); "
            << (again ? "it stopped again soon after a reload, showing a notice" : "loading it again") << std::endl;
  if (again) {
    // The notice stands under the start page's address. The time of the last reload is left as it
    // was, so the guard still counts from there.
    webkit_web_view_load_alternate_html(w->view, stoppedPage(w->startUri, what).c_str(), w->startUri.c_str(),
                                        nullptr);
    return;
  }
  w->reloadedAfterCrashUs = now;
  // The start page, not the last address: the page restores what the user set from its own storage.
  webkit_web_view_load_uri(w->view, w->startUri.c_str());
}

ShellWindow* GtkRuntime::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Goes from a view back to its window by a linear search; null when no registered window holds it.
ShellWindow* GtkRuntime::windowOf(WebKitWebView* view) {
  for (auto& [label, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

// Null for an unknown label, which the dialogs pass on as having no parent.
GtkWindow* GtkRuntime::gtkWindow(const std::string& label) {
  ShellWindow* w = window(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* GtkRuntime::makeWebView(ShellWindow* w) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Scripts run in the top frame only, at document start, before the page's own. The manager keeps
  // its own reference to each, so ours is dropped at once.
  auto add = [ucm](const std::string& source) {
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  // The bridge is added ahead of scripts_, so those scripts can build on it.
  add(bridgeScript(w->label));
  for (const auto& s : scripts_) add(s);
  // Connected before the view exists, so no page can run without the host's side of the bridge in
  // place.
  connectBridge(*this, w, ucm);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a render node GL would draw in software, so accelerated compositing is turned off for
  // the view.
  if (!gpuRenderNode_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The context and the content manager can only be set at construction, hence g_object_new with
  // properties. The new view's reference is floating and is taken over when openWindow packs it
  // into the box.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings",
                                            settings, "user-content-manager", ucm, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);

  // The app stays on its own pages: links leave through the link opener, dropped files go nowhere.
  w->viewHandlers.push_back(g_signal_connect(
      view, "decide-policy",
      reinterpret_cast<GCallback>(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
        // A request for a new window is dropped; TRUE tells WebKit that the decision has been made
        // here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(d);
          return TRUE;
        }
        // Other decisions, such as those on responses, are left to WebKit's default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        std::string u = uri ? uri : "";
        // A match at position 0 is a prefix test, and the colon keeps out schemes that merely
        // begin with the same letters. A missing address becomes an empty string, matches neither
        // and is refused.
        if (u.rfind(std::string(kScheme) + ":", 0) == 0 || u.rfind("about:", 0) == 0) return FALSE;
        webkit_policy_decision_ignore(d);
        return TRUE;
      }),
      nullptr));
  // A dead web process leaves a blank window: bring the page back.
  w->viewHandlers.push_back(g_signal_connect(
      view, "web-process-terminated",
      reinterpret_cast<GCallback>(+[](WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer data) {
        auto* sw = static_cast<ShellWindow*>(data);
        try {
          sw->runtime->pageProcessEnded(sw, why);
        } catch (...) {
          // never unwind into GLib
        }
      }),
      w));
  w->viewHandlers.push_back(g_signal_connect(
      view, "run-file-chooser", reinterpret_cast<GCallback>(+[](WebKitWebView*, WebKitFileChooserRequest* r, gpointer data) -> gboolean {
        auto* sw = static_cast<ShellWindow*>(data);
        answerFileChooser(*sw->runtime, sw, r);
        // TRUE claims the request, so WebKit shows no picker of its own; the files follow when the
        // user has chosen.
        return TRUE;
      }),
      w));
  w->viewHandlers.push_back(g_signal_connect(
      view, "size-allocate", reinterpret_cast<GCallback>(+[](GtkWidget* widget, GdkRectangle* a, gpointer data) {
        auto* sw = static_cast<ShellWindow*>(data);
        // GTK allocates in logical units, while the callbacks get device pixels: 800x600 at scale
        // 2 is reported as 1600x1200.
        int scale = gtk_widget_get_scale_factor(widget);
        int pw = a->width * scale, ph = a->height * scale;
        // GTK may allocate again without a change of size; only a real change in pixels reaches
        // the callbacks.
        if (pw == sw->lastWidth && ph == sw->lastHeight) return;
        sw->lastWidth = pw;
        sw->lastHeight = ph;
        for (auto& cb : sw->resizeCallbacks) cb(pw, ph);
      }),
      w));
  // The window is not in the map yet at this point, so a lookup by its label finds nothing from
  // inside this hook.
  if (options_.onWebView) options_.onWebView(view, ucm, w->label);
  return view;
}

// Windows

Status GtkRuntime::setTitle(const std::string& label, const std::string& title) {
  GtkWindow* win = gtkWindow(label);
  if (!win) return Status::error(Code::NotFound, "window not found: " + label);
  gtk_window_set_title(win, title.c_str());
  return Status::success();
}

// No value means there is no such window, which a plain false could not tell apart from one that
// is not in full screen.
std::optional<bool> GtkRuntime::isFullscreen(const std::string& label) {
  ShellWindow* w = window(label);
  if (!w) return std::nullopt;
  return w->fullscreen;
}

// Only asks the window manager: success means the request was made, and isFullscreen changes when
// the window-state event arrives.
Status GtkRuntime::setFullscreen(const std::string& label, bool on) {
  GtkWindow* win = gtkWindow(label);
  if (!win) return Status::error(Code::NotFound, "window not found: " + label);
  if (on) gtk_window_fullscreen(win);
  else gtk_window_unfullscreen(win);
  return Status::success();
}

// Adds to the callbacks already there. The current size is not reported, so the first call comes
// with the next change.
Status GtkRuntime::onResized(const std::string& label, std::function<void(int, int)> cb) {
  ShellWindow* w = window(label);
  if (!w) return Status::error(Code::NotFound, "window not found: " + label);
  w->resizeCallbacks.push_back(std::move(cb));
  return Status::success();
}

Status GtkRuntime::openPageWindow(const std::string& label, const std::string& page, const std::string& title) {
  // A window already open under this label is brought to the front as it is; page and title are
  // not applied to it.
  if (ShellWindow* open = window(label)) {
    gtk_window_present(GTK_WINDOW(open->window));
    return Status::success();
  }
  // The same size and behaviour as the configured window; the page in the web context all windows share, so
  // its broadcast channels reach the other windows' pages.
  context::WindowConfig wc = config_->windows.empty() ? context::WindowConfig{} : config_->windows.front();
  wc.label = label;
  wc.page = page;
  wc.title = title;
  // The first window's settings are only a model: its full-screen or maximized start is not
  // carried over, and the new window is shown even if the model starts hidden.
  wc.fullscreen = wc.maximized = false;
  wc.visible = true;
  return openWindow(wc);
}

Status GtkRuntime::close(const std::string& label) {
  if (!window(label)) return Status::error(Code::NotFound, "window not found: " + label);
  // Later, from the main loop: the command that asks comes from the window's own web view.
  onMain([this, label] {
    // Looked up again, because the window may have gone between the request and this turn of the
    // loop. Its "destroy" signal then leads to windowGone.
    if (ShellWindow* w = window(label)) gtk_widget_destroy(w->window);
  });
  return Status::success();
}

void GtkRuntime::emit(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  ShellWindow* w = window(label);
  // An event for a window that no longer exists is dropped without an error.
  if (!w) return;
  // Dumping the name as JSON makes it a quoted script string, with quotes inside it escaped. The
  // test in front turns the script into a no-op on a page without the host object.
  std::string js = "window.__SELVANE_HOST__&&window.__SELVANE_HOST__.__emit(" + nlohmann::json(event).dump() + "," +
                   payload.dump() + ");";
  compat::runScript(w->view, js.c_str());
}

}  // namespace selvane::shell
