#include "platform/page_window_host.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/shell.h"
#include "platform/window_ops.h"

namespace tavro::platform {

WindowCommandHost::WindowCommandHost(PageApp app, std::function<Result<TrayImage>()> icon)
    : CommandHost(std::move(app)), icon_(std::move(icon)) {}

std::string WindowCommandHost::page_url() const {
  return window_ ? window_->current_url() : std::string();
}

Result<MessageAnswer> WindowCommandHost::message(const MessageDialogRequest& request) {
  return run_message_dialog(request);
}
Result<DialogAnswer> WindowCommandHost::file_dialog(const FileDialogRequest& request) {
  return run_file_dialog(request);
}
Status WindowCommandHost::open_address(std::string_view address) {
  return open_with_default_handler(address);
}

// The actions of a window that is gone (or not yet there) do nothing: the
// page that asked goes with it.
void WindowCommandHost::close_window() {
  if (window_) window_->close();
}
void WindowCommandHost::minimise_window() {
  if (window_) window_->minimise();
}
void WindowCommandHost::toggle_maximised() {
  if (window_) window_->toggle_maximised();
}
void WindowCommandHost::focus_window() {
  if (window_) window_->focus();
}
void WindowCommandHost::start_dragging() {
  if (window_) window_->start_dragging();
}
bool WindowCommandHost::is_maximised() { return window_ && window_->is_maximised(); }

void WindowCommandHost::emit(std::string_view event, std::string_view payload_json) {
  if (window_) window_->emit(event, payload_json);
}
Result<WindowGeometry> WindowCommandHost::geometry() { return window_geometry(native()); }
Result<bool> WindowCommandHost::window_state(WindowState state) {
  return platform::window_state(native(), state);
}
Result<std::string> WindowCommandHost::title() { return window_title(native()); }
Result<std::string> WindowCommandHost::theme() { return window_theme(native()); }
Result<PhysicalRect> WindowCommandHost::webview_bounds() {
  return platform::webview_bounds(native());
}
Status WindowCommandHost::toggle_devtools() {
  if (!window_) return fail("Developer tools unavailable: the window does not exist");
  return window_->toggle_devtools();
}
Result<std::vector<MonitorInfo>> WindowCommandHost::monitors() { return platform::monitors(); }
Result<std::optional<MonitorInfo>> WindowCommandHost::primary_monitor() {
  return platform::primary_monitor();
}
Result<std::optional<MonitorInfo>> WindowCommandHost::current_monitor() {
  return window_monitor(native());
}
Result<std::optional<MonitorInfo>> WindowCommandHost::monitor_at(PhysicalPosition point) {
  return platform::monitor_at(point);
}
Result<PhysicalPosition> WindowCommandHost::cursor_position() {
  return platform::cursor_position();
}
Status WindowCommandHost::popup_menu(const std::vector<MenuEntry>& entries,
                                     std::optional<PhysicalPosition> at,
                                     MenuActivation on_activate) {
  return platform::popup_menu(native(), entries, at, std::move(on_activate));
}
Status WindowCommandHost::set_window_menu(const std::vector<MenuEntry>& entries,
                                          MenuActivation on_activate) {
  return platform::set_window_menu(native(), entries, std::move(on_activate));
}
Result<std::unique_ptr<TrayIcon>> WindowCommandHost::create_tray_icon(const TrayImage& image,
                                                                      TrayEvents events) {
  return platform::create_tray_icon(native(), image, std::move(events));
}
Result<TrayImage> WindowCommandHost::default_icon() {
  if (!icon_) return CommandHost::default_icon();
  return icon_();
}

// What the page wrote is flushed; nothing else of the process is waited for
// (its threads may be in the middle of a task the page gave up).
Status WindowCommandHost::exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tavro::platform
