// The host of the page's commands on a program's real web-view window: the
// native dialogs, the system's opener, the window's actions and queries
// (window_ops.h) and the end of the process. The desktop program and the
// installer both carry out their pages' commands through it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_commands.h"
#include "platform/webview.h"

namespace tavro::platform {

class WindowCommandHost final : public CommandHost {
 public:
  // `icon`: the program's icon for a status-area icon made without one
  // (none: such an icon answers that the program has none).
  WindowCommandHost(PageApp app, std::function<Result<TrayImage>()> icon = {});

  // The window, once open; the calls before it answer that it does not exist.
  void attach(WebViewWindow& window) { window_ = &window; }
  void detach() { window_ = nullptr; }
  // The address of the window's page ("" before the window opens).
  std::string page_url() const;

  Result<MessageAnswer> message(const MessageDialogRequest& request) override;
  Result<DialogAnswer> file_dialog(const FileDialogRequest& request) override;
  Status open_address(std::string_view address) override;
  void close_window() override;
  void minimise_window() override;
  void toggle_maximised() override;
  void focus_window() override;
  void start_dragging() override;
  bool is_maximised() override;

  void emit(std::string_view event, std::string_view payload_json) override;
  Result<WindowGeometry> geometry() override;
  Result<bool> window_state(WindowState state) override;
  Result<std::string> title() override;
  Result<std::string> theme() override;
  Result<PhysicalRect> webview_bounds() override;
  Status toggle_devtools() override;
  Result<std::vector<MonitorInfo>> monitors() override;
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Result<std::optional<MonitorInfo>> current_monitor() override;
  Result<std::optional<MonitorInfo>> monitor_at(PhysicalPosition point) override;
  Result<PhysicalPosition> cursor_position() override;
  Status popup_menu(const std::vector<MenuEntry>& entries, std::optional<PhysicalPosition> at,
                    MenuActivation on_activate) override;
  Status set_window_menu(const std::vector<MenuEntry>& entries,
                         MenuActivation on_activate) override;
  Result<std::unique_ptr<TrayIcon>> create_tray_icon(const TrayImage& image,
                                                     TrayEvents events) override;
  Result<TrayImage> default_icon() override;
  Status exit_process(int code) override;

 private:
  void* native() const { return window_ ? window_->native_window() : nullptr; }
  std::function<Result<TrayImage>()> icon_;
  WebViewWindow* window_ = nullptr;
};

}  // namespace tavro::platform
