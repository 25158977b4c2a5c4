// What an icon in the system's status area keeps and decides whatever draws
// it (a GtkStatusIcon, the Windows notification area): the menu its clicks
// open, whether a left click opens it too, and what a click does. The back
// ends draw the icon and show the menu; the rule is here once.
#pragma once

#include <utility>
#include <vector>

#include "platform/window_ops.h"

namespace tavro::platform {

class TrayIconState {
 public:
  explicit TrayIconState(TrayEvents events) : events_(std::move(events)) {}

  void set_menu(const std::vector<MenuEntry>& entries, bool on_left_click) {
    menu_ = entries;
    menu_on_left_click_ = on_left_click;
  }
  const std::vector<MenuEntry>& menu() const { return menu_; }
  // Where an entry's activation goes.
  const MenuActivation& on_menu() const { return events_.on_menu; }

  // A click at `at` (on the screen): the program hears of it first; then
  // true when the menu is to open: on a right click, on a left one when
  // asked to, never without a menu or on a double click.
  bool clicked(TrayClick click, PhysicalPosition at) const {
    if (events_.on_click) events_.on_click(click, at);
    if (menu_.empty()) return false;
    return click == TrayClick::kRight || (click == TrayClick::kLeft && menu_on_left_click_);
  }

 private:
  TrayEvents events_;
  std::vector<MenuEntry> menu_;
  bool menu_on_left_click_ = true;
};

}  // namespace tavro::platform
