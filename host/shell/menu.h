// The default application menu, as data; the runtime turns it into native menus.
#pragma once

#include <string>
#include <vector>

namespace selvane::shell {

enum class MenuAction {
  About, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll, FullScreen, Minimize, Zoom, BringAllToFront,
  Separator
};

struct MenuItem {
  std::string label;
  MenuAction action;
  std::string accelerator;  // GTK accelerator text; empty for none
  bool bindAccelerator;     // false where the web view already handles the key itself
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// App (About, Quit), File, Edit, View, Window and Help. Services, Hide and Hide Others have no counterpart on
// Linux desktops and are left out.
std::vector<Menu> defaultMenu(const std::string& productName);

}  // namespace selvane::shell
