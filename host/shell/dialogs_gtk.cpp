// Native dialogs on GTK, the launcher, and the web view's own file inputs.
#include <gio/gio.h>

#include <cctype>
#include <memory>

#include "host/shell/gtk_runtime.h"

namespace selvane::shell {

namespace {

using Paths = std::optional<std::vector<std::string>>;

// GTK 3 patterns are case-sensitive: "json" becomes "*.[jJ][sS][oO][nN]".
std::string caseless(const std::string& ext) {
  // Letters become a pair of both cases and other plain characters are copied: "7z" gives
  // "*.7[zZ]".
  std::string p = "*.";
  // Unsigned, because std::isalpha and its kin are undefined for negative values, which bytes
  // above 127 have where char is signed.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A glob character in brackets matches only itself: "a*" gives "*.[aA][*]", not a pattern
      // for everything that begins with a.
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// Adds one named entry per filter, with one pattern per extension. The chooser takes over each
// filter's floating reference, so none is released here.
void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, caseless(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Shows a native chooser and answers the chosen paths once it closes.
void runChooser(GtkFileChooserNative* native, std::function<void(Paths)> done) {
  // This function returns before the user answers, so the callback moves to the heap and the
  // response handler becomes its owner.
  auto* cb = new std::function<void(Paths)>(std::move(done));
  g_signal_connect(native, "response", reinterpret_cast<GCallback>(+[](GtkNativeDialog* d, gint response, gpointer data) {
    std::unique_ptr<std::function<void(Paths)>> callback(static_cast<std::function<void(Paths)>*>(data));
    Paths picked;
    if (response == GTK_RESPONSE_ACCEPT) {
      // Any response but accept leaves picked without a value, which is how the receiver learns
      // that the user chose nothing.
      picked.emplace();
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
      for (GSList* n = names; n; n = n->next) picked->emplace_back(static_cast<char*>(n->data));
      // The caller owns both the list and its strings; the paths were copied out just above.
      g_slist_free_full(names, g_free);
    }
    // Drops the reference that creating the chooser gave. The paths are already in picked, so the
    // callback needs nothing from the dialog.
    g_object_unref(d);
    try {
      (*callback)(std::move(picked));
    } catch (...) {
      // never unwind into GTK
    }
  }), cb);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Opens each dialog over the window with the given label; a label with no window gives a null
// parent, and the dialog then stands alone. Answers to open and save come later, from the main
// loop.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkRuntime& rt) : rt_(rt) {}

  void open(const std::string& label, const OpenOptions& o, std::function<void(Paths)> done) override {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        o.title.empty() ? nullptr : o.title.c_str(), rt_.gtkWindow(label),
        o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), o.multiple);
    // The filters are patterns for file names, so a folder picker gets none.
    if (!o.directory) addFilters(GTK_FILE_CHOOSER(native), o.filters);
    runChooser(native, std::move(done));
  }

  void save(const std::string& label, const SaveOptions& o, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(nullptr, rt_.gtkWindow(label),
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!o.defaultPath.empty()) {
      // An absolute path is split at its last slash: "/home/a/x.json" opens folder "/home/a" with
      // the name "x.json". A path that does not start with a slash goes whole into the name field
      // and leaves the folder to GTK.
      auto slash = o.defaultPath.rfind('/');
      if (o.defaultPath[0] == '/' && slash != std::string::npos) {
        // A slash at 0, as in "/x.json", would leave an empty folder, so the root is named
        // outright. The temporary substring lives until the call ends, which keeps its c_str()
        // valid.
        gtk_file_chooser_set_current_folder(chooser, slash == 0 ? "/" : o.defaultPath.substr(0, slash).c_str());
        gtk_file_chooser_set_current_name(chooser, o.defaultPath.substr(slash + 1).c_str());
      } else {
        gtk_file_chooser_set_current_name(chooser, o.defaultPath.c_str());
      }
    }
    addFilters(chooser, o.filters);
    // The shared chooser answers with a list, while a save has one path: the first is passed on,
    // and a cancel or an empty list becomes nullopt.
    runChooser(native, [done = std::move(done)](Paths picked) {
      if (!picked || picked->empty()) return done(std::nullopt);
      done(picked->front());
    });
  }

  void message(const std::string& label, const std::string& text) override {
    // The text is an argument to "%s", not the format itself, so a percent sign in it is shown as
    // it stands.
    GtkWidget* box = gtk_message_dialog_new(rt_.gtkWindow(label), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), rt_.config().productName.c_str());
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    // Not run modally: the page's alert has already returned.
    gtk_widget_show(box);
  }

 private:
  GtkRuntime& rt_;
};

// Hands an address to the desktop's default application for it and turns GLib's error into a
// Status.
class GioLauncher final : public Launcher {
 public:
  Status open(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Status::success();
    // The message is copied before g_clear_error frees the error that holds it.
    std::string message = error ? error->message : "no application opens " + url;
    g_clear_error(&error);
    return Status::error(Code::Failed, message);
  }
};

}  // namespace

std::shared_ptr<Dialogs> gtkDialogs(GtkRuntime& rt) { return std::make_shared<GtkDialogs>(rt); }
std::shared_ptr<Launcher> gtkLauncher() { return std::make_shared<GioLauncher>(); }

// The web view's file inputs go through the same open picker as the page's commands: several files when the
// input allows it, a whole folder when it asks for one (WebKit then reads the folder's files itself).
void answerFileChooser(GtkRuntime& rt, ShellWindow* w, WebKitFileChooserRequest* request) {
  OpenOptions o;
  o.directory = w->nextChooserIsFolder;
  // The mark counts for one request: cleared at once, it cannot turn the next plain file input
  // into a folder picker.
  w->nextChooserIsFolder = false;
  o.multiple = !o.directory && webkit_file_chooser_request_get_select_multiple(request);
  // The picker answers after this function has returned, so the request gets a reference of its
  // own, released at the end of the callback.
  g_object_ref(request);
  rt.dialogs().open(w->label, o, [request](Paths picked) {
    if (!picked || picked->empty()) {
      webkit_file_chooser_request_cancel(request);
    } else {
      std::vector<const char*> names;
      // WebKit wants a null-terminated array of C strings. These pointers reach into picked, which
      // outlives the call below.
      for (const auto& p : *picked) names.push_back(p.c_str());
      names.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, names.data());
    }
    g_object_unref(request);
  });
}

}  // namespace selvane::shell
