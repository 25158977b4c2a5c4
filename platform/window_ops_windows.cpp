// The window operations on Windows, over Win32. With the program's
// per-monitor awareness every coordinate is a physical pixel already; the
// scale factor is the window's (or the monitor's) DPI over 96.
#include "platform/window_ops.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/util/unicode.h"
#include "platform/icons_windows.h"
#include "platform/tray_state.h"

namespace tavro::platform {

namespace {

constexpr const char* kNoWindow = "Window unavailable: the window does not exist";

Result<HWND> as_window(void* window) {
  HWND hwnd = static_cast<HWND>(window);
  if (!hwnd || !IsWindow(hwnd)) return fail(kNoWindow);
  return hwnd;
}

std::wstring wide(std::string_view text) {
  std::u16string units = to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text, size_t size) {
  return from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text), size));
}

std::string last_error_text(const char* what) {
  return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

// GetDpiForWindow and GetDpiForMonitor came with Windows 10 and 8.1: looked
// up, so that their absence gives the system's DPI.
UINT window_dpi(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn) {
    if (UINT dpi = fn(hwnd)) return dpi;
  }
  HDC dc = GetDC(hwnd);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc) ReleaseDC(hwnd, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT monitor_dpi(HMONITOR monitor) {
  using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto fn = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<Fn>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT x = 0, y = 0;
  if (fn && SUCCEEDED(fn(monitor, /*MDT_EFFECTIVE_DPI=*/0, &x, &y)) && x > 0) return x;
  return window_dpi(nullptr);
}

PhysicalRect rect_of(const RECT& r) {
  return {{r.left, r.top},
          {static_cast<uint32_t>(std::max<LONG>(0, r.right - r.left)),
           static_cast<uint32_t>(std::max<LONG>(0, r.bottom - r.top))}};
}

std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
  if (!monitor) return std::nullopt;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  MonitorInfo out;
  out.name = narrow(info.szDevice, wcsnlen(info.szDevice, CCHDEVICENAME));
  out.bounds = rect_of(info.rcMonitor);
  out.work_area = rect_of(info.rcWork);
  out.scale_factor = monitor_dpi(monitor) / 96.0;
  return out;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  return TRUE;
}

bool is_primary(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  return GetMonitorInfoW(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
}

LONG_PTR style_of(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }

bool is_fullscreen(HWND hwnd) {
  if ((style_of(hwnd) & WS_CAPTION) == WS_CAPTION) return false;
  RECT window;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetWindowRect(hwnd, &window) ||
      !GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) {
    return false;
  }
  return EqualRect(&window, &info.rcMonitor) != FALSE;
}

bool is_closable(HWND hwnd) {
  if (GetClassLongPtrW(hwnd, GCL_STYLE) & CS_NOCLOSE) return false;
  HMENU system = (style_of(hwnd) & WS_SYSMENU) ? GetSystemMenu(hwnd, FALSE) : nullptr;
  if (!system) return true;
  const UINT state = GetMenuState(system, SC_CLOSE, MF_BYCOMMAND);
  return state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

// --- Menus ---------------------------------------------------------------------

// Win32 reports 16-bit item identifiers, so each built menu numbers its
// items itself and keeps what each number stands for.
struct BuiltMenu {
  HMENU handle = nullptr;
  std::vector<uint32_t> commands;  // identifier i + 1 is commands[i]
};

// An item's text: '&' doubled, so that it shows and marks no mnemonic; the
// accelerator after a tab, where Win32 aligns it.
std::wstring item_text(const MenuEntry& entry) {
  std::wstring text;
  for (wchar_t c : wide(entry.text)) {
    text.push_back(c);
    if (c == L'&') text.push_back(L'&');
  }
  if (!entry.accelerator.empty()) text += L"\t" + wide(entry.accelerator);
  return text;
}

void fill_menu(HMENU menu, const std::vector<MenuEntry>& entries, BuiltMenu& built) {
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntryKind::kSeparator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
    const std::wstring text = item_text(entry);
    if (entry.kind == MenuEntryKind::kSubmenu) {
      HMENU sub = CreatePopupMenu();
      fill_menu(sub, entry.children, built);
      AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
      continue;
    }
    if (entry.kind == MenuEntryKind::kCheck && entry.checked) flags |= MF_CHECKED;
    built.commands.push_back(entry.command);
    AppendMenuW(menu, flags, built.commands.size(), text.c_str());
  }
}

BuiltMenu build_menu(const std::vector<MenuEntry>& entries, bool bar) {
  BuiltMenu built;
  built.handle = bar ? CreateMenu() : CreatePopupMenu();
  if (built.handle) fill_menu(built.handle, entries, built);
  return built;
}

// The command an identifier stands for; nullopt for none of the menu's.
std::optional<uint32_t> command_of(const BuiltMenu& built, UINT id) {
  if (id == 0 || id > built.commands.size()) return std::nullopt;
  return built.commands[id - 1];
}

// Tracks the menu over `owner` at the screen point; the chosen item's
// identifier, 0 for none.
UINT track_menu(HWND owner, HMENU menu, POINT at) {
  // Without this the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(owner);
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
  PostMessageW(owner, WM_NULL, 0, 0);
  return chosen;
}

// The menu bar's items arrive as WM_COMMAND at the window, whose procedure
// is the web-view host's: a subclass of the window hears them first.
constexpr UINT_PTR kMenuSubclass = 0x7461766F;  // "tavo"
// The menu a window shows, kept with the window while the subclass runs.
constexpr const wchar_t* kMenuProperty = L"TavroWindowMenu";
struct WindowMenu {
  BuiltMenu bar;
  MenuActivation on_activate;
};

LRESULT CALLBACK menu_subclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                               DWORD_PTR data) {
  auto* menu = reinterpret_cast<WindowMenu*>(data);
  if (message == WM_COMMAND && HIWORD(wparam) == 0 && lparam == 0) {
    if (auto command = command_of(menu->bar, LOWORD(wparam))) {
      if (menu->on_activate) menu->on_activate(*command);
      return 0;
    }
  }
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, menu_subclass, id);
    RemovePropW(hwnd, kMenuProperty);
    delete menu;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

WindowMenu* window_menu_of(HWND hwnd) {
  return static_cast<WindowMenu*>(GetPropW(hwnd, kMenuProperty));
}

// --- Notification area ---------------------------------------------------------

constexpr UINT kTrayMessage = WM_APP + 0x54;
constexpr const wchar_t* kTrayClass = L"TavroTrayIcon";

HICON icon_of(const TrayImage& image) {
  return icon_from_rgba_pixels(image.width, image.height, image.rgba);
}

class WindowsTrayIcon final : public TrayIcon {
 public:
  static Result<std::unique_ptr<TrayIcon>> create(HWND owner, const TrayImage& image,
                                                  TrayEvents events) {
    static const bool registered = [] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = kTrayClass;
      return RegisterClassW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return fail(last_error_text("Tray icon: its window class cannot be made"));
    auto tray = std::unique_ptr<WindowsTrayIcon>(new WindowsTrayIcon(owner, std::move(events)));
    tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), tray.get());
    if (!tray->window_) return fail(last_error_text("Tray icon: its window cannot be made"));
    tray->icon_ = icon_of(image);
    if (!tray->icon_) return fail("Tray icon: the image holds no pixels");
    if (auto added = tray->notify(NIM_ADD); !added) return fail(added.error());
    tray->shown_ = true;
    return std::unique_ptr<TrayIcon>(std::move(tray));
  }
  ~WindowsTrayIcon() override {
    if (shown_) (void)notify(NIM_DELETE);
    if (window_) DestroyWindow(window_);
    if (icon_) DestroyIcon(icon_);
  }
  Status set_image(const TrayImage& image) override {
    HICON icon = icon_of(image);
    if (!icon) return fail("Tray icon: the image holds no pixels");
    if (icon_) DestroyIcon(icon_);
    icon_ = icon;
    return shown_ ? notify(NIM_MODIFY) : Status{};
  }
  Status set_tooltip(std::string_view text) override {
    tooltip_ = wide(text);
    return shown_ ? notify(NIM_MODIFY) : Status{};
  }
  Status set_title(std::string_view) override {
    // The notification area shows no text beside its icons.
    return {};
  }
  Status set_visible(bool visible) override {
    if (visible == shown_) return {};
    if (auto done = notify(visible ? NIM_ADD : NIM_DELETE); !done) return done;
    shown_ = visible;
    return {};
  }
  Status set_menu(const std::vector<MenuEntry>& entries, bool on_left_click) override {
    state_.set_menu(entries, on_left_click);
    return {};
  }

 private:
  WindowsTrayIcon(HWND owner, TrayEvents events) : owner_(owner), state_(std::move(events)) {}

  Status notify(DWORD what) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = icon_;
    const size_t room = sizeof data.szTip / sizeof data.szTip[0] - 1;
    tooltip_.copy(data.szTip, std::min(room, tooltip_.size()));
    if (!Shell_NotifyIconW(what, &data)) {
      return fail(
          last_error_text("Tray icon: the notification area refused it (no shell to show it?)"));
    }
    return {};
  }

  void open_menu() {
    BuiltMenu built = build_menu(state_.menu(), /*bar=*/false);
    if (!built.handle) return;
    POINT at{};
    GetCursorPos(&at);
    const UINT chosen = track_menu(owner_ && IsWindow(owner_) ? owner_ : window_, built.handle, at);
    DestroyMenu(built.handle);
    if (auto command = command_of(built, chosen); command && state_.on_menu())
      state_.on_menu()(*command);
  }

  void clicked(TrayClick click) {
    POINT at{};
    GetCursorPos(&at);
    if (state_.clicked(click, PhysicalPosition{at.x, at.y})) open_menu();
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* tray = reinterpret_cast<WindowsTrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (tray && message == kTrayMessage) {
      switch (LOWORD(lparam)) {
        case WM_LBUTTONUP: tray->clicked(TrayClick::kLeft); break;
        case WM_RBUTTONUP: tray->clicked(TrayClick::kRight); break;
        case WM_LBUTTONDBLCLK: tray->clicked(TrayClick::kDouble); break;
        default: break;
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  HWND owner_ = nullptr;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  bool shown_ = false;
  TrayIconState state_;
};

}  // namespace

Result<WindowGeometry> window_geometry(void* window) {
  auto hwnd = as_window(window);
  if (!hwnd) return fail(hwnd.error());
  RECT client{}, outer{};
  POINT origin{0, 0};
  if (!GetClientRect(*hwnd, &client) || !ClientToScreen(*hwnd, &origin) ||
      !GetWindowRect(*hwnd, &outer)) {
    return fail(last_error_text("Window geometry unavailable"));
  }
  PhysicalRect inner{{origin.x, origin.y},
                     {static_cast<uint32_t>(client.right), static_cast<uint32_t>(client.bottom)}};
  return WindowGeometry{inner, rect_of(outer), window_dpi(*hwnd) / 96.0};
}

Result<bool> window_state(void* window, WindowState state) {
  auto hwnd = as_window(window);
  if (!hwnd) return fail(hwnd.error());
  HWND w = *hwnd;
  const LONG_PTR style = style_of(w);
  switch (state) {
    case WindowState::kAlwaysOnTop: return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    case WindowState::kClosable: return is_closable(w);
    case WindowState::kDecorated: return (style & WS_CAPTION) == WS_CAPTION;
    case WindowState::kEnabled: return IsWindowEnabled(w) != FALSE;
    case WindowState::kFocused: return GetForegroundWindow() == w;
    case WindowState::kFullscreen: return is_fullscreen(w);
    case WindowState::kMaximizable: return (style & WS_MAXIMIZEBOX) != 0;
    case WindowState::kMaximized: return IsZoomed(w) != FALSE;
    case WindowState::kMinimizable: return (style & WS_MINIMIZEBOX) != 0;
    case WindowState::kMinimized: return IsIconic(w) != FALSE;
    case WindowState::kResizable: return (style & WS_THICKFRAME) != 0;
    case WindowState::kVisible: return IsWindowVisible(w) != FALSE;
  }
  return fail("Window state unknown");
}

Result<std::string> window_title(void* window) {
  auto hwnd = as_window(window);
  if (!hwnd) return fail(hwnd.error());
  std::wstring title(static_cast<size_t>(GetWindowTextLengthW(*hwnd)) + 1, L'\0');
  const int size = GetWindowTextW(*hwnd, title.data(), static_cast<int>(title.size()));
  return narrow(title.data(), static_cast<size_t>(std::max(0, size)));
}

Result<std::string> window_theme(void* window) {
  auto hwnd = as_window(window);
  if (!hwnd) return fail(hwnd.error());
  // What Settings > Personalisation > Colours sets for applications; absent
  // before Windows 10 and in new Wine prefixes, which are light.
  DWORD light = 1;
  DWORD size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER,
               L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return std::string(light == 0 ? "dark" : "light");
}

Result<PhysicalRect> webview_bounds(void* window) {
  auto hwnd = as_window(window);
  if (!hwnd) return fail(hwnd.error());
  // The web view fills the client area; a menu bar lies outside it.
  RECT client{};
  if (!GetClientRect(*hwnd, &client)) return fail(last_error_text("Web view bounds unavailable"));
  return PhysicalRect{{0, 0},
                      {static_cast<uint32_t>(client.right), static_cast<uint32_t>(client.bottom)}};
}

Result<std::vector<MonitorInfo>> monitors() {
  std::vector<HMONITOR> handles;
  if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles)))
    return fail(last_error_text("Monitors unavailable"));
  std::stable_partition(handles.begin(), handles.end(), is_primary);
  std::vector<MonitorInfo> out;
  for (HMONITOR handle : handles) {
    if (auto info = monitor_info(handle)) out.push_back(std::move(*info));
  }
  return out;
}

Result<std::optional<MonitorInfo>> primary_monitor() {
  std::vector<HMONITOR> handles;
  if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles)))
    return fail(last_error_text("Monitors unavailable"));
  for (HMONITOR handle : handles) {
    if (is_primary(handle)) return monitor_info(handle);
  }
  return std::optional<MonitorInfo>{};
}

Result<std::optional<MonitorInfo>> window_monitor(void* window) {
  auto hwnd = as_window(window);
  if (!hwnd) return fail(hwnd.error());
  return monitor_info(MonitorFromWindow(*hwnd, MONITOR_DEFAULTTONEAREST));
}

Result<std::optional<MonitorInfo>> monitor_at(PhysicalPosition point) {
  return monitor_info(MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL));
}

Result<PhysicalPosition> cursor_position() {
  POINT at{};
  if (!GetCursorPos(&at)) return fail(last_error_text("Pointer unavailable"));
  return PhysicalPosition{at.x, at.y};
}

Status popup_menu(void* window, const std::vector<MenuEntry>& entries,
                  std::optional<PhysicalPosition> at, MenuActivation on_activate) {
  auto hwnd = as_window(window);
  if (!hwnd) return fail(hwnd.error());
  if (entries.empty()) return fail("Menu unavailable: the menu has no items");
  BuiltMenu built = build_menu(entries, /*bar=*/false);
  if (!built.handle) return fail(last_error_text("Menu unavailable"));
  POINT where{};
  if (at) {
    where = POINT{at->x, at->y};
    ClientToScreen(*hwnd, &where);
  } else {
    GetCursorPos(&where);
  }
  const UINT chosen = track_menu(*hwnd, built.handle, where);
  DestroyMenu(built.handle);
  if (auto command = command_of(built, chosen); command && on_activate) on_activate(*command);
  return {};
}

Status set_window_menu(void* window, const std::vector<MenuEntry>& entries,
                       MenuActivation on_activate) {
  auto hwnd = as_window(window);
  if (!hwnd) return fail(hwnd.error());
  WindowMenu* current = window_menu_of(*hwnd);
  HMENU old = current ? current->bar.handle : nullptr;
  if (entries.empty()) {
    SetMenu(*hwnd, nullptr);
    if (current) {
      RemoveWindowSubclass(*hwnd, menu_subclass, kMenuSubclass);
      RemovePropW(*hwnd, kMenuProperty);
      delete current;
    }
  } else {
    BuiltMenu bar = build_menu(entries, /*bar=*/true);
    if (!bar.handle) return fail(last_error_text("Menu unavailable"));
    if (!SetMenu(*hwnd, bar.handle)) {
      DestroyMenu(bar.handle);
      return fail(last_error_text("Menu unavailable: the window takes no menu bar"));
    }
    if (current) {
      current->bar = std::move(bar);
      current->on_activate = std::move(on_activate);
    } else {
      auto* made = new WindowMenu{std::move(bar), std::move(on_activate)};
      if (!SetPropW(*hwnd, kMenuProperty, made) ||
          !SetWindowSubclass(*hwnd, menu_subclass, kMenuSubclass,
                             reinterpret_cast<DWORD_PTR>(made))) {
        RemovePropW(*hwnd, kMenuProperty);
        SetMenu(*hwnd, nullptr);
        DestroyMenu(made->bar.handle);
        delete made;
        return fail(last_error_text("Menu unavailable: its commands cannot be heard"));
      }
    }
  }
  if (old) DestroyMenu(old);
  DrawMenuBar(*hwnd);
  return {};
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(void* owner, const TrayImage& image,
                                                   TrayEvents events) {
  return WindowsTrayIcon::create(static_cast<HWND>(owner), image, std::move(events));
}

}  // namespace tavro::platform
