/*
 * Builds the default menu bar as plain data: menus with titles whose items pair a label and an
 * action with optional GTK accelerator text, without creating a widget.
 */
#include "host/shell/menu.h"

namespace selvane::shell {

// Close Window is listed under both File and Window, but only the File entry carries <Control>w,
// so the key is bound once.
std::vector<Menu> defaultMenu(const std::string& productName) {
  // One value reused for every dividing line; its label and accelerator stay empty because the GTK
  // menu bar looks at the action first.
  const MenuItem separator{"", MenuAction::Separator, "", false};
  return {
      {productName,
       {{"About " + productName, MenuAction::About, "", false}, separator,
        {"Quit " + productName, MenuAction::Quit, "<Control>q", true}}},
      {"File", {{"Close Window", MenuAction::CloseWindow, "<Control>w", true}}},
      // The web view handles the editing keys itself; binding them here would keep them from the page.
      {"Edit",
       {{"Undo", MenuAction::Undo, "<Control>z", false},
        {"Redo", MenuAction::Redo, "<Shift><Control>z", false},
        separator,
        {"Cut", MenuAction::Cut, "<Control>x", false},
        {"Copy", MenuAction::Copy, "<Control>c", false},
        {"Paste", MenuAction::Paste, "<Control>v", false},
        {"Select All", MenuAction::SelectAll, "<Control>a", false}}},
      {"View", {{"Full Screen", MenuAction::FullScreen, "F11", true}}},
      {"Window",
       {{"Minimize", MenuAction::Minimize, "<Control>m", true},
        {"Zoom", MenuAction::Zoom, "", false},
        separator,
        {"Bring All to Front", MenuAction::BringAllToFront, "", false},
        separator,
        {"Close Window", MenuAction::CloseWindow, "", false}}},
      {"Help", {}},
  };
}

}  // namespace selvane::shell
