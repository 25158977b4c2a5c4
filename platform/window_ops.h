// What a program may ask of its toolkit window and of the screen around it,
// for the pages that ask through the window's commands: the window's
// geometry and state, the monitors, the pointer, the theme, the place of the
// web view in the window, native menus and an icon in the system's status
// area. A window is the toolkit's own one that WebViewWindow::native_window()
// hands out: a GtkWindow* on Linux, an HWND on Windows. Positions and sizes
// are physical (device) pixels; the scale factor turns them into the page's
// logical pixels. Everything here runs on the window's thread; a null window
// is an error, not a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace tavro::platform {

struct PhysicalPosition {
  int32_t x = 0, y = 0;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
};

struct MonitorInfo {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;  // without the panels and task bars
  double scale_factor = 1;
};

struct WindowGeometry {
  PhysicalRect inner;  // the client area, on the screen
  PhysicalRect outer;  // with the frame and title bar, when the system draws them
  double scale_factor = 1;
};

enum class WindowState {
  kAlwaysOnTop,
  kClosable,
  kDecorated,
  kEnabled,
  kFocused,
  kFullscreen,
  kMaximizable,
  kMaximized,
  kMinimizable,
  kMinimized,
  kResizable,
  kVisible,
};

Result<WindowGeometry> window_geometry(void* window);
Result<bool> window_state(void* window, WindowState state);
Result<std::string> window_title(void* window);
// "light" or "dark": what the system's (or the toolkit's) theme is now.
Result<std::string> window_theme(void* window);
// The web view's rectangle inside the window's client area.
Result<PhysicalRect> webview_bounds(void* window);

// Every monitor, the primary one first.
Result<std::vector<MonitorInfo>> monitors();
// nullopt when the system marks none as primary.
Result<std::optional<MonitorInfo>> primary_monitor();
// The monitor that holds most of the window.
Result<std::optional<MonitorInfo>> window_monitor(void* window);
// The monitor that holds the point, nullopt when none does.
Result<std::optional<MonitorInfo>> monitor_at(PhysicalPosition point);
// The pointer, on the screen.
Result<PhysicalPosition> cursor_position();

// A native menu, as a list of entries. `command` is what activation reports;
// a submenu's own command is not reported.
enum class MenuEntryKind { kItem, kCheck, kSeparator, kSubmenu };
struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::kItem;
  uint32_t command = 0;
  std::string text = {};  // '&' or '_' are shown as they are
  bool enabled = true;
  bool checked = false;
  std::string accelerator = {};  // shown beside the text ("Ctrl+S"), "" for none
  std::vector<MenuEntry> children = {};
};
// Called on the window's thread with the command of the activated entry.
using MenuActivation = std::function<void(uint32_t command)>;

// Pops the menu up at `at` (relative to the client area's top left corner),
// or at the pointer. On Linux the call returns while the menu is open and an
// activation comes later; on Windows the menu is tracked before it returns.
// Either way `on_activate` runs at most once.
Status popup_menu(void* window, const std::vector<MenuEntry>& entries,
                  std::optional<PhysicalPosition> at, MenuActivation on_activate);
// The window's menu bar: replaced by these entries, removed when they are
// none. Activations reach `on_activate` until the bar is replaced.
Status set_window_menu(void* window, const std::vector<MenuEntry>& entries,
                       MenuActivation on_activate);

// An icon in the system's status area (the notification area on Windows, a
// status icon on Linux), with a tooltip, an optional menu and click events.
struct TrayImage {
  uint32_t width = 0, height = 0;
  std::string rgba;  // width * height * 4 bytes, rows from the top, not premultiplied
};
enum class TrayClick { kLeft, kRight, kDouble };
struct TrayEvents {
  std::function<void(TrayClick, PhysicalPosition)> on_click;
  MenuActivation on_menu;
};
class TrayIcon {
 public:
  virtual Status set_image(const TrayImage& image) = 0;
  virtual Status set_tooltip(std::string_view text) = 0;
  // The text shown beside the icon where the system shows one (not on Windows).
  virtual Status set_title(std::string_view text) = 0;
  virtual Status set_visible(bool visible) = 0;
  // The menu its clicks open (empty: none); `on_left_click` opens it on a
  // left click too, else only on a right click.
  virtual Status set_menu(const std::vector<MenuEntry>& entries, bool on_left_click) = 0;
  virtual ~TrayIcon() = default;
};
// `owner` is the program's window (menus of the icon open over it).
Result<std::unique_ptr<TrayIcon>> create_tray_icon(void* owner, const TrayImage& image,
                                                   TrayEvents events);

}  // namespace tavro::platform
