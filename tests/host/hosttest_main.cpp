// The host with test seams, for the tests under Xvfb: scripted pickers, a recording message box and launcher,
// an optional disk that refuses writes, console forwarding, and a driver script that runs in the page and
// reports through a test-only message handler. The shipped program has none of this.
//
//   selvane_hosttest --driver FILE.js --out DIR [--refuse-writes-under PREFIX] [--init FILE.js] [--on-crash report]
// --init runs its script at document start, before the page's own (page settings, test routes).
// --on-crash report only reports a dead web process and leaves the recovery to the host (the crash test); by
// default the test host says why and quits with status 3.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "host/app_lib.h"
#include "host/services/files.h"
#include "host/services/services.h"
#include "host/shell/compat.h"
#include "host/shell/gtk_runtime.h"

namespace {

using namespace selvane;
using nlohmann::json;

// Shared by the dialogs, the launcher and the message handler, and read or changed only with mu
// held. The page queues answers with next-open and next-save, the pickers take them from the front
// in the same order, and the logs grow for the whole run because nothing clears them.
struct Recorder {
  std::mutex mu;
  std::deque<json> openAnswers, saveAnswers;  // what the next pickers answer (null, a path or a list)
  // These start as empty arrays, so a test that asks for the record before anything happened gets
  // [] and not null.
  json opened = json::array(), saved = json::array(), messages = json::array(), launched = json::array();
  int printed = 0;  // print requests of the page (any frame), answered without a print dialog
};

// Answers pickers without a window: done is called before open or save returns, not later from the
// main loop.
class ScriptedDialogs final : public shell::Dialogs {
 public:
  explicit ScriptedDialogs(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  void open(const std::string& label, const shell::OpenOptions& o,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // A fresh json is null, so a picker with no queued answer behaves as if the user cancelled it.
    json answer;
    {
      // The lock ends with this block, before done is called. The mutex is not recursive, so a
      // done that opened another picker or showed a message on this thread would otherwise
      // deadlock.
      std::lock_guard lock(r_->mu);
      json filters = json::array();
      for (const auto& f : o.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
      r_->opened.push_back({{"window", label}, {"multiple", o.multiple}, {"directory", o.directory},
                            {"title", o.title}, {"filters", filters}});
      if (!r_->openAnswers.empty()) {
        answer = r_->openAnswers.front();
        r_->openAnswers.pop_front();
      }
    }
    if (answer.is_null()) return done(std::nullopt);
    // A single path becomes a list of one: "/a.txt" gives {"/a.txt"}. Anything else that is not
    // null must be a list of strings, or the conversion below throws.
    if (answer.is_string()) return done(std::vector<std::string>{answer.get<std::string>()});
    done(answer.get<std::vector<std::string>>());
  }
  void save(const std::string& label, const shell::SaveOptions& o,
            std::function<void(std::optional<std::string>)> done) override {
    json answer;
    {
      std::lock_guard lock(r_->mu);
      // Only the number of filters is kept here, while open records their names and extensions.
      r_->saved.push_back({{"window", label}, {"defaultPath", o.defaultPath}, {"filters", o.filters.size()}});
      if (!r_->saveAnswers.empty()) {
        answer = r_->saveAnswers.front();
        r_->saveAnswers.pop_front();
      }
    }
    if (answer.is_null()) return done(std::nullopt);
    // A save has one target, so its queued answer must be null or a string; a list throws here.
    done(answer.get<std::string>());
  }
  void message(const std::string&, const std::string& text) override {
    std::lock_guard lock(r_->mu);
    r_->messages.push_back(text);
  }

 private:
  std::shared_ptr<Recorder> r_;
};

class RecordingLauncher final : public shell::Launcher {
 public:
  explicit RecordingLauncher(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  // Records the address and starts nothing, so a test can check what would have been opened.
  shell::Status open(const std::string& url) override {
    std::lock_guard lock(r_->mu);
    r_->launched.push_back(url);
    return {};
  }

 private:
  std::shared_ptr<Recorder> r_;
};

// Refuses writes below one folder the way a read-only drive does.
class RefusingFileSystem final : public services::FileSystem {
 public:
  explicit RefusingFileSystem(std::string prefix) : prefix_(std::move(prefix)) {}
  std::variant<std::vector<std::uint8_t>, services::FsError> read(const std::string& p) override { return disk_.read(p); }
  std::variant<std::monostate, services::FsError> write(const std::string& p, const std::vector<std::uint8_t>& b) override {
    // rfind from position 0 matches only at the start of the path: with the prefix /mnt/ro,
    // /mnt/ro/a.txt fails with EPERM and /tmp/mnt/ro/a.txt is written. An empty prefix would match
    // every path, so it is ruled out first and means that nothing is refused.
    if (!prefix_.empty() && p.rfind(prefix_, 0) == 0) return services::FsError::of(EPERM);
    return disk_.write(p, b);
  }
  std::variant<std::monostate, services::FsError> mkdirAll(const std::string& p) override { return disk_.mkdirAll(p); }

 private:
  std::string prefix_;
  services::PosixFileSystem disk_;
};

// Wraps the page's console so that each call still reaches the original first and is then posted
// to the host. Errors are sent with their stack, objects as JSON, and an object that JSON cannot
// hold, such as a cyclic one, as its String form. __selvaneTest returns the promise of
// postMessage, so a driver can await the host's reply.
constexpr const char* kConsoleScript = R"JS((() => {
  const post = (m) => window.webkit.messageHandlers.selvaneTest.postMessage(m);
  for (const level of ['log', 'info', 'warn', 'error']) {
    const orig = console[level].bind(console);
    console[level] = (...args) => {
      orig(...args);
      post({ kind: 'console', level, text: args.map((a) => (a instanceof Error ? String(a) + (a.stack ? '\n' + a.stack : '') : typeof a === 'object' ? (() => { try { return JSON.stringify(a); } catch { return String(a); } })() : String(a))).join(' ') });
    };
  }
  window.addEventListener('error', (e) => post({ kind: 'console', level: 'uncaught', text: String(e.message) + ' at ' + e.filename + ':' + e.lineno }));
  window.addEventListener('unhandledrejection', (e) => post({ kind: 'console', level: 'unhandled', text: String(e.reason && e.reason.stack || e.reason) }));
  window.__selvaneTest = (kind, payload) => post(Object.assign({ kind }, payload || {}));
})();)JS";

// A file that cannot be opened reads as an empty string, which main treats like a script that was
// not given.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Signal handlers get this as a raw pointer. main holds a shared_ptr to it until after the run, so
// it outlives the main loop that calls them.
struct TestState {
  std::shared_ptr<Recorder> recorder;
  std::string outDir;
  bool quitOnCrash = true;
  int exitCode = 0;
};

// Sends a value back by way of JSON text, made in the context the message came from. nullptr
// becomes JSON null, which the branches with nothing to tell use as a plain acknowledgement.
void reply(WebKitScriptMessageReply* r, JSCValue* msg, const json& value) {
  JSCValue* v = jsc_value_new_from_json(jsc_value_get_context(msg), value.dump().c_str());
  webkit_script_message_reply_return_value(r, v);
  g_object_unref(v);
}

// Dispatches on the message's kind. Each branch answers the page exactly once, and all but
// snapshot do so before returning; a new branch has to keep to this, since a driver may be
// awaiting the reply.
gboolean onTestMessage(WebKitUserContentManager* ucm, JSCValue* msg, WebKitScriptMessageReply* r, gpointer data) {
  auto* st = static_cast<TestState*>(data);
  char* text = jsc_value_to_json(msg, 0);
  // With exceptions off, bad JSON gives a discarded value that is not an object. The kind is then
  // empty and the message ends in the error reply at the bottom.
  json m = json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  std::string kind = m.is_object() ? m.value("kind", "") : "";
  if (kind == "console") {
    // Console lines go to stderr and reports to stdout, so a test can read the REPORT lines
    // without page noise between them.
    std::cerr << "[page " << m.value("level", "") << "] " << m.value("text", "") << std::endl;
    reply(r, msg, nullptr);
  } else if (kind == "report") {
    // dump without indentation escapes line breaks inside strings, so a report stays on one line.
    std::cout << "REPORT " << m.value("data", json()).dump() << std::endl;
    reply(r, msg, nullptr);
  } else if (kind == "next-open" || kind == "next-save") {
    // A message without an answer queues null, a cancelled picker. After next-open with "/a" and
    // then one with no answer, the first picker returns /a and the second is cancelled.
    std::lock_guard lock(st->recorder->mu);
    (kind == "next-open" ? st->recorder->openAnswers : st->recorder->saveAnswers).push_back(m.value("answer", json()));
    reply(r, msg, nullptr);
  } else if (kind == "recorded") {
    std::lock_guard lock(st->recorder->mu);
    reply(r, msg, {{"opened", st->recorder->opened}, {"saved", st->recorder->saved},
                   {"messages", st->recorder->messages}, {"launched", st->recorder->launched},
                   {"printed", st->recorder->printed}});
  } else if (kind == "snapshot") {
    // The snapshot finishes after this handler has returned, so whatever the callback needs is
    // kept here on the heap.
    struct Snap {
      WebKitScriptMessageReply* r;
      JSCValue* msg;
      std::string path;
    };
    // The reply and the message are only borrowed during the signal. A reference to each keeps
    // them alive until the callback has answered, and the callback drops both.
    auto* snap = new Snap{webkit_script_message_reply_ref(r), JSC_VALUE(g_object_ref(msg)),
                          st->outDir + "/" + m.value("name", "page") + ".png"};
    auto* view = WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(ucm), "view"));
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer user) {
          auto* sn = static_cast<Snap*>(user);
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
          // Stays null when there is no surface or the PNG could not be written, so the page
          // learns of the failure; on success it gets the path.
          json answer = nullptr;
          if (surface) {
            if (cairo_surface_write_to_png(surface, sn->path.c_str()) == CAIRO_STATUS_SUCCESS) answer = sn->path;
            cairo_surface_destroy(surface);
          }
          reply(sn->r, sn->msg, answer);
          webkit_script_message_reply_unref(sn->r);
          g_object_unref(sn->msg);
          delete sn;
        },
        snap);
  } else if (kind == "title" || kind == "resize") {
    auto* view = GTK_WIDGET(g_object_get_data(G_OBJECT(ucm), "view"));
    GtkWindow* win = GTK_WINDOW(gtk_widget_get_toplevel(view));
    // GTK only takes this as a request, so the reply may reach the page before the window has its
    // new size.
    if (kind == "resize") gtk_window_resize(win, m.value("width", 800), m.value("height", 600));
    reply(r, msg, kind == "title" ? json(gtk_window_get_title(win)) : json(nullptr));
  } else if (kind == "windows") {
    // The titles of the shown windows, in no particular order of creation.
    json titles = json::array();
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_title(w)) titles.push_back(gtk_window_get_title(w));
    }
    // Frees the list only; the windows in it still belong to GTK.
    g_list_free(all);
    // Sorted so that a test can compare the whole list with a fixed one.
    std::sort(titles.begin(), titles.end());
    reply(r, msg, titles);
  } else if (kind == "click") {
    // A real pointer click for the web view, so the page has a user gesture (file inputs need one).
    auto* view = GTK_WIDGET(g_object_get_data(G_OBJECT(ucm), "view"));
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    // A click needs both events, press first, at the same point.
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      // gdk_event_free drops a reference to the event's window, so the event must own one; without
      // it the view's window would lose a reference with each event.
      e->button.window = GDK_WINDOW(g_object_ref(window));
      e->button.send_event = TRUE;
      e->button.time = GDK_CURRENT_TIME;
      e->button.x = m.value("x", 0.0);
      e->button.y = m.value("y", 0.0);
      e->button.button = 1;
      gdk_event_set_device(e, pointer);
      // Hands the event straight to the widget, so the real pointer neither moves nor has to be
      // over the view.
      gtk_widget_event(view, e);
      gdk_event_free(e);
    }
    reply(r, msg, nullptr);
  } else if (kind == "quit") {
    st->exitCode = m.value("code", 0);
    // The reply goes out before the loop is told to stop; main picks up exitCode once the run has
    // returned.
    reply(r, msg, nullptr);
    gtk_main_quit();
  } else {
    // Rejects the page's promise, so a misspelt kind shows up in the driver as an error.
    webkit_script_message_reply_return_error_message(r, ("unknown test message " + kind).c_str());
  }
  // Tells WebKit that the message is handled and the reply is taken care of here.
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // g_get_real_time counts microseconds, so this prints milliseconds since the epoch, taken before
  // any setup.
  std::cout << "START " << g_get_real_time() / 1000 << std::endl;
  std::string driver, outDir = ".", refuseUnder, init, onCrash = "quit";
  // Arguments are read as pairs of flag and value; an unknown flag is skipped together with its
  // value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--driver") driver = argv[i + 1];
    else if (a == "--out") outDir = argv[i + 1];
    else if (a == "--refuse-writes-under") refuseUnder = argv[i + 1];
    else if (a == "--init") init = argv[i + 1];
    else if (a == "--on-crash") onCrash = argv[i + 1];
  }
  auto state = std::make_shared<TestState>();
  state->recorder = std::make_shared<Recorder>();
  state->outDir = outDir;
  state->quitOnCrash = onCrash != "report";
  std::string driverSource = driver.empty() ? "" : readFile(driver);
  std::string initSource = init.empty() ? "" : readFile(init);

  shell::GtkRuntimeOptions options;
  options.dialogs = std::make_shared<ScriptedDialogs>(state->recorder);
  options.launcher = std::make_shared<RecordingLauncher>(state->recorder);
  options.onWebView = [state, driverSource, initSource](WebKitWebView* view, WebKitUserContentManager* ucm,
                                                        const std::string&) {
    // Connected before the handler is registered, so no message can arrive unheard. The detail
    // after :: must equal the registered name.
    g_signal_connect(ucm, "script-message-with-reply-received::selvaneTest", G_CALLBACK(onTestMessage), state.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "selvaneTest", nullptr);
    // Added before the other scripts, and scripts of the same injection time run in the order they
    // were added, so the init script already has the forwarded console and __selvaneTest.
    WebKitUserScript* console = webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, console);
    webkit_user_script_unref(console);
    if (!initSource.empty()) {
      WebKitUserScript* i = webkit_user_script_new(initSource.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, i);
      webkit_user_script_unref(i);
    }
    if (!driverSource.empty()) {
      // Runs at document end, when the page's elements have been parsed and the driver can find
      // them.
      WebKitUserScript* d = webkit_user_script_new(driverSource.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, d);
      webkit_user_script_unref(d);
    }
    // The message handler receives only the content manager and looks up its view here. The
    // pointer is stored without a reference.
    g_object_set_data(G_OBJECT(ucm), "view", view);
    // A crashed page would leave the window open with nobody to report: say why and quit.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer data) {
                       const char* what = why == WEBKIT_WEB_PROCESS_CRASHED                    ? "it crashed"
                                          : why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                                             : "the host ended it";
                       std::cerr << "[host] the web process ended: " << what << std::endl;
                       auto* st = static_cast<TestState*>(data);
                       // For the crash test the handler stops after the log line and leaves the
                       // main loop running.
                       if (!st->quitOnCrash) return;
                       st->exitCode = 3;
                       gtk_main_quit();
                     }),
                     state.get());
    // A print request is counted and handled here: under Xvfb nobody would close the print dialog.
    g_signal_connect(view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer data) -> gboolean {
                       auto* st = static_cast<TestState*>(data);
                       std::lock_guard lock(st->recorder->mu);
                       ++st->recorder->printed;
                       // TRUE keeps WebKit from going on to its own print dialog.
                       return TRUE;
                     }),
                     state.get());
  };

  app_lib::Startup s;
  // Installed on every run; without --refuse-writes-under the prefix is empty and writes go
  // through to the disk.
  s.services.push_back(services::makeFileService(std::make_shared<RefusingFileSystem>(refuseUnder)));
  s.services.push_back(services::makeDialogService());
  s.services.push_back(services::makeOpenerService());
  s.runtime = shell::gtkRuntime(options);
  int status = app_lib::run(std::move(s));
  // A failure of the host itself wins over the page's code: status 0 with quit code 4 returns 4,
  // but status 1 returns 1 whatever the page asked for.
  return status != 0 ? status : state->exitCode;
}
