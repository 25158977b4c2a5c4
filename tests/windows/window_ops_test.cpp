// The window operations on Win32, under Wine (or Windows), on a plain window
// the test makes: geometry, state, title and theme as the system reads them
// back, the monitors and the pointer, the menu bar and a popup menu chosen
// with the keyboard, and an icon in the notification area clicked and its
// menu chosen. Wine's notification area needs its X11 driver, so the run
// gives it a display (xvfb-run) and this program a desktop of its own, made
// with that display, since the Wine server of the test prefix may run a
// desktop without one. Where no window can be made at all, what needs no
// window is still tested and the rest says why it is not.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/util/unicode.h"
#include "platform/window_ops.h"
#include "support/outside_tools.h"

namespace tavro::platform {
namespace {

std::wstring wide(std::string_view text) {
  std::u16string units = to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

LRESULT CALLBACK plain_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// "Prova è" in a window of 640 x 480 at 100, 80, with the system's frame.
HWND make_window() {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = plain_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TavroWindowOpsTest";
    return RegisterClassW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  HWND hwnd =
      CreateWindowExW(0, L"TavroWindowOpsTest", wide("Prova \xC3\xA8").c_str(), WS_OVERLAPPEDWINDOW,
                      100, 80, 640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hwnd) ShowWindow(hwnd, SW_SHOWNORMAL);
  return hwnd;
}

// The system's own menu window, while one is open.
HWND open_menu() { return FindWindowW(L"#32768", nullptr); }

// Keys for the menu that is about to open (the call that opens it returns
// only once it has closed): a timer of this thread presses them.
std::vector<WPARAM> pending_keys;
void CALLBACK press_keys(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND menu = open_menu();
  if (!menu) return;
  KillTimer(nullptr, timer);
  for (WPARAM key : pending_keys) PostMessageW(menu, WM_KEYDOWN, key, 0);
  pending_keys.clear();
}
void press_in_next_menu(std::vector<WPARAM> keys) {
  pending_keys = std::move(keys);
  SetTimer(nullptr, 0, 50, press_keys);
}

class WindowOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A desktop of this program's own, made with this process's display.
    HDESK desktop = CreateDesktopW(L"tavro-window-ops", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desktop) SetThreadDesktop(desktop);
  }
  void TearDown() override {
    if (hwnd) DestroyWindow(hwnd);
  }
  // Made only for the tests that need one: a window costs Wine a moment.
  bool have_window() {
    if (!hwnd) hwnd = make_window();
    return hwnd != nullptr;
  }

  HWND hwnd = nullptr;
};

#define REQUIRE_WINDOW()                                                                         \
  if (!have_window())                                                                            \
  TAVRO_SKIP_OR_FAIL() << "no window can be made: this run has no display (xvfb-run gives Wine " \
                          "one)"

TEST_F(WindowOps, NoWindowIsAnErrorNotACrash) {
  for (void* window : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0x123456)}) {
    auto geometry = window_geometry(window);
    ASSERT_FALSE(geometry);
    EXPECT_EQ(geometry.error(), "Window unavailable: the window does not exist");
    EXPECT_FALSE(window_state(window, WindowState::kVisible));
    EXPECT_FALSE(window_title(window));
    EXPECT_FALSE(window_theme(window));
    EXPECT_FALSE(webview_bounds(window));
    EXPECT_FALSE(window_monitor(window));
    EXPECT_FALSE(popup_menu(window, {{MenuEntryKind::kItem, 1, "A"}}, std::nullopt, {}));
    EXPECT_FALSE(set_window_menu(window, {{MenuEntryKind::kItem, 1, "A"}}, {}));
  }
}

// What needs no window: the monitors as the system lists them, primary
// first, and the pointer.
TEST_F(WindowOps, MonitorsAndPointerAreTheSystems) {
  auto all = monitors();
  ASSERT_TRUE(all) << all.error();
  ASSERT_FALSE(all->empty());
  const MonitorInfo& first = all->front();
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(primary, &info));
  EXPECT_EQ(first.bounds.position.x, info.rcMonitor.left);
  EXPECT_EQ(first.bounds.size.width,
            static_cast<uint32_t>(info.rcMonitor.right - info.rcMonitor.left));
  EXPECT_EQ(first.bounds.size.height,
            static_cast<uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top));
  EXPECT_EQ(first.work_area.size.height,
            static_cast<uint32_t>(info.rcWork.bottom - info.rcWork.top));
  EXPECT_EQ(first.name, "\\\\.\\DISPLAY1");
  EXPECT_GE(first.scale_factor, 1.0);
  auto marked = primary_monitor();
  ASSERT_TRUE(marked && *marked);
  EXPECT_EQ((*marked)->name, first.name);
  auto inside = monitor_at({first.bounds.position.x + 5, first.bounds.position.y + 5});
  ASSERT_TRUE(inside && *inside);
  EXPECT_EQ((*inside)->name, first.name);
  auto outside = monitor_at({-100000, -100000});
  ASSERT_TRUE(outside);
  EXPECT_FALSE(*outside);
  POINT pointer{};
  ASSERT_TRUE(GetCursorPos(&pointer));
  auto cursor = cursor_position();
  ASSERT_TRUE(cursor) << cursor.error();
  EXPECT_EQ(cursor->x, pointer.x);
  EXPECT_EQ(cursor->y, pointer.y);
}

TEST_F(WindowOps, GeometryStateTitleAndThemeAreWhatTheSystemSays) {
  REQUIRE_WINDOW();
  auto geometry = window_geometry(hwnd);
  ASSERT_TRUE(geometry) << geometry.error();
  RECT outer{}, client{};
  POINT origin{0, 0};
  GetWindowRect(hwnd, &outer);
  GetClientRect(hwnd, &client);
  ClientToScreen(hwnd, &origin);
  EXPECT_EQ(geometry->outer.position.x, outer.left);
  EXPECT_EQ(geometry->outer.position.y, outer.top);
  EXPECT_EQ(geometry->outer.size.width, 640u);
  EXPECT_EQ(geometry->outer.size.height, 480u);
  EXPECT_EQ(geometry->inner.position.x, origin.x);
  EXPECT_EQ(geometry->inner.position.y, origin.y);
  EXPECT_EQ(geometry->inner.size.width, static_cast<uint32_t>(client.right));
  EXPECT_EQ(geometry->inner.size.height, static_cast<uint32_t>(client.bottom));
  EXPECT_LT(geometry->inner.size.height, 480u);  // the frame and title bar are outside
  EXPECT_GE(geometry->scale_factor, 1.0);
  auto bounds = webview_bounds(hwnd);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->position.x, 0);
  EXPECT_EQ(bounds->size.width, geometry->inner.size.width);

  auto state = [&](WindowState s) {
    auto value = window_state(hwnd, s);
    EXPECT_TRUE(value) << (value ? "" : value.error().text());
    return value.value_or(false);
  };
  struct Case {
    WindowState state;
    bool expected;
  } cases[] = {
      {WindowState::kVisible, true},     {WindowState::kDecorated, true},
      {WindowState::kResizable, true},   {WindowState::kMaximizable, true},
      {WindowState::kMinimizable, true}, {WindowState::kClosable, true},
      {WindowState::kEnabled, true},     {WindowState::kAlwaysOnTop, false},
      {WindowState::kMaximized, false},  {WindowState::kMinimized, false},
      {WindowState::kFullscreen, false},
  };
  for (const auto& c : cases) EXPECT_EQ(state(c.state), c.expected) << static_cast<int>(c.state);
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(state(WindowState::kAlwaysOnTop));
  EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  EXPECT_FALSE(state(WindowState::kClosable));
  EnableWindow(hwnd, FALSE);
  EXPECT_FALSE(state(WindowState::kEnabled));
  EnableWindow(hwnd, TRUE);
  ShowWindow(hwnd, SW_MAXIMIZE);
  EXPECT_TRUE(state(WindowState::kMaximized));
  ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(state(WindowState::kMinimized));
  ShowWindow(hwnd, SW_RESTORE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  EXPECT_FALSE(state(WindowState::kDecorated));
  EXPECT_FALSE(state(WindowState::kResizable));

  EXPECT_EQ(window_title(hwnd).value_or("?"), "Prova \xC3\xA8");
  auto window_mon = window_monitor(hwnd);
  ASSERT_TRUE(window_mon && *window_mon);
  EXPECT_FALSE((*window_mon)->name.empty());

  // The theme follows the applications' setting of the user's colours.
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  HKEY personalize = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &personalize, nullptr),
            ERROR_SUCCESS);
  for (DWORD light : {0u, 1u}) {
    RegSetValueExW(personalize, L"AppsUseLightTheme", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&light), sizeof light);
    EXPECT_EQ(window_theme(hwnd).value_or("?"), light ? "light" : "dark");
  }
  RegDeleteValueW(personalize, L"AppsUseLightTheme");
  RegCloseKey(personalize);
  EXPECT_EQ(window_theme(hwnd).value_or("?"), "light");
}

std::wstring menu_text(HMENU menu, UINT position) {
  wchar_t text[128] = {};
  GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
  return text;
}

TEST_F(WindowOps, TheMenuBarShowsItsItemsAndReportsTheOneChosen) {
  REQUIRE_WINDOW();
  std::vector<uint32_t> chosen;
  const std::vector<MenuEntry> entries = {
      {MenuEntryKind::kSubmenu,
       0,
       "File",
       true,
       false,
       "",
       {{MenuEntryKind::kItem, 41, "Apri", true, false, "Ctrl+O"},
        {MenuEntryKind::kSeparator},
        {MenuEntryKind::kCheck, 42, "Griglia", true, true},
        {MenuEntryKind::kItem, 43, "Salva & chiudi", false}}},
      {MenuEntryKind::kItem, 44, "Aiuto"},
  };
  ASSERT_TRUE(set_window_menu(hwnd, entries, [&](uint32_t c) { chosen.push_back(c); }));
  HMENU bar = GetMenu(hwnd);
  ASSERT_TRUE(bar);
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  EXPECT_EQ(menu_text(bar, 0), L"File");
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_TRUE(file);
  ASSERT_EQ(GetMenuItemCount(file), 4);
  EXPECT_EQ(menu_text(file, 0), L"Apri\tCtrl+O");
  EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(file, 2, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_EQ(menu_text(file, 3), L"Salva && chiudi");  // shows one '&', no mnemonic
  EXPECT_TRUE(GetMenuState(file, 3, MF_BYPOSITION) & MF_GRAYED);
  // The window is told of a chosen item as the system tells it.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetMenuItemID(file, 2), 0), 0);
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetMenuItemID(bar, 1), 0), 0);
  EXPECT_EQ(chosen, (std::vector<uint32_t>{42, 44}));

  // A new bar replaces it; none removes it.
  ASSERT_TRUE(set_window_menu(hwnd, {{MenuEntryKind::kItem, 7, "Solo"}},
                              [&](uint32_t c) { chosen.push_back(c * 10); }));
  ASSERT_EQ(GetMenuItemCount(GetMenu(hwnd)), 1);
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetMenuItemID(GetMenu(hwnd), 0), 0), 0);
  EXPECT_EQ(chosen.back(), 70u);
  ASSERT_TRUE(set_window_menu(hwnd, {}, {}));
  EXPECT_FALSE(GetMenu(hwnd));
}

TEST_F(WindowOps, APopupMenuReportsTheItemTheKeyboardChose) {
  REQUIRE_WINDOW();
  std::vector<uint32_t> chosen;
  const std::vector<MenuEntry> entries = {{MenuEntryKind::kItem, 5, "Taglia"},
                                          {MenuEntryKind::kItem, 6, "Incolla"}};
  press_in_next_menu({VK_DOWN, VK_DOWN, VK_RETURN});
  ASSERT_TRUE(popup_menu(hwnd, entries, PhysicalPosition{20, 20},
                         [&](uint32_t c) { chosen.push_back(c); }));
  EXPECT_EQ(chosen, std::vector<uint32_t>{6});
  // Escape chooses nothing.
  press_in_next_menu({VK_ESCAPE});
  ASSERT_TRUE(popup_menu(hwnd, entries, std::nullopt, [&](uint32_t c) { chosen.push_back(c); }));
  EXPECT_EQ(chosen, std::vector<uint32_t>{6});
  EXPECT_FALSE(popup_menu(hwnd, {}, std::nullopt, {}));
}

TEST_F(WindowOps, ANotificationAreaIconReportsItsClicksAndItsMenu) {
  REQUIRE_WINDOW();
  std::vector<std::string> heard;
  TrayEvents events;
  events.on_click = [&](TrayClick click, PhysicalPosition) {
    heard.push_back(click == TrayClick::kLeft    ? "left"
                    : click == TrayClick::kRight ? "right"
                                                 : "double");
  };
  events.on_menu = [&](uint32_t command) { heard.push_back("menu " + std::to_string(command)); };
  const TrayImage image{2, 2, std::string(16, '\x7f')};
  auto tray = create_tray_icon(hwnd, image, events);
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE((*tray)->set_tooltip("Tavro"));
  EXPECT_TRUE((*tray)->set_title("ignorato"));
  EXPECT_TRUE((*tray)->set_image(TrayImage{1, 1, std::string(4, '\xff')}));
  EXPECT_FALSE((*tray)->set_image(TrayImage{3, 1, "x"}));
  EXPECT_TRUE((*tray)->set_menu({{MenuEntryKind::kItem, 9, "Apri Tavro"}}, false));
  EXPECT_TRUE((*tray)->set_visible(false));
  EXPECT_TRUE((*tray)->set_visible(true));
  // The shell tells the icon's window of clicks by its message.
  HWND icon_window = FindWindowW(L"TavroTrayIcon", nullptr);
  ASSERT_TRUE(icon_window);
  constexpr UINT kTrayMessage = WM_APP + 0x54;
  SendMessageW(icon_window, kTrayMessage, 1, WM_LBUTTONUP);
  SendMessageW(icon_window, kTrayMessage, 1, WM_LBUTTONDBLCLK);
  press_in_next_menu({VK_DOWN, VK_RETURN});
  SendMessageW(icon_window, kTrayMessage, 1, WM_RBUTTONUP);
  EXPECT_EQ(heard, (std::vector<std::string>{"left", "double", "right", "menu 9"}));
  tray->reset();
  EXPECT_FALSE(FindWindowW(L"TavroTrayIcon", nullptr));
}

}  // namespace
}  // namespace tavro::platform
