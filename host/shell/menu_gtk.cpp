// The default menu as a GTK menu bar at the top of each window.
#include <string>

#include "host/shell/gtk_runtime.h"

namespace selvane::shell {

namespace {

// What one item's activate handler needs. The signal connection owns this struct; the window
// pointer is only borrowed, so the ShellWindow has to stay alive while its menu items can still be
// activated.
struct ItemData {
  ShellWindow* window;
  MenuAction action;
};

}  // namespace

// Returns null when no menu was set, so the caller has to cope with a window without a bar.
// Otherwise the bar comes back unshown and with a floating reference, which the container it is
// put into takes over.
GtkWidget* GtkRuntime::makeMenuBar(ShellWindow* w, GtkAccelGroup* accel) {
  if (menu_.empty()) return nullptr;
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Menu& m : menu_) {
    GtkWidget* top = gtk_menu_item_new_with_label(m.title.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accel);
    for (const MenuItem& item : m.items) {
      if (item.action == MenuAction::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        // Splits the text into a key and its modifiers: "<Shift><Control>z" gives the z key with
        // Shift and Control set.
        gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods);
        if (item.bindAccelerator) {
          gtk_widget_add_accelerator(mi, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        } else {
          // Shown only: the web view answers these keys itself.
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(mi))), key, mods);
        }
      }
      // The closure's destroy notify deletes the ItemData when the connection goes away with the
      // item, so nothing else may free it.
      g_signal_connect_data(
          mi, "activate", reinterpret_cast<GCallback>(+[](GtkMenuItem*, gpointer data) {
            auto* d = static_cast<ItemData*>(data);
            d->window->runtime->menuAction(d->window, static_cast<int>(d->action));
          }),
          new ItemData{w, item.action}, [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
          GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), mi);
    }
    // A menu without items, such as Help, still gets its submenu, which is then empty.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

// Carries out one item for the window whose bar it sits in. The raw number has to be a MenuAction
// value, as the activate handler passes it.
void GtkRuntime::menuAction(ShellWindow* w, int raw) {
  auto action = static_cast<MenuAction>(raw);
  GtkWindow* win = GTK_WINDOW(w->window);
  auto edit = [w](const char* command) { webkit_web_view_execute_editing_command(w->view, command); };
  switch (action) {
    case MenuAction::About: {
      GtkWidget* about = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), config_->productName.c_str());
      gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), config_->version.text.c_str());
      gtk_window_set_transient_for(GTK_WINDOW(about), win);
      // The dialog is shown without a nested loop, so this call returns at once and the response
      // destroys the dialog later.
      g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(about);
      break;
    }
    case MenuAction::Quit: quit(); break;
    // Takes the same path as the window's own close button, so delete-event handlers still run.
    case MenuAction::CloseWindow: gtk_window_close(win); break;
    case MenuAction::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuAction::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuAction::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuAction::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuAction::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuAction::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    // Toggles from the state recorded in the ShellWindow, not from one asked of GTK.
    case MenuAction::FullScreen: setFullscreen(w->label, !w->fullscreen); break;
    case MenuAction::Minimize: gtk_window_iconify(win); break;
    case MenuAction::Zoom:
      if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
      else gtk_window_maximize(win);
      break;
    case MenuAction::BringAllToFront:
      for (auto& [label, other] : windows_) gtk_window_present(GTK_WINDOW(other->window));
      break;
    // makeMenuBar connects no handler to separators; the case keeps the switch complete.
    case MenuAction::Separator: break;
  }
}

}  // namespace selvane::shell
