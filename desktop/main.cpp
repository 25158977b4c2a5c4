// tavro-desktop: the document service on a thread of its own and one window
// on the front end, which talks to that service over HTTP.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/server/server.h"
#include "desktop/commands.h"
#include "core/util/path_text.h"
#include "desktop/desktop.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/webview.h"
#include "platform/window_ops.h"

namespace {

using namespace tavro;

[[noreturn]] void fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(desktop::kFatalExitCode);
}

// The page's commands on the real window, dialogs and opener.
class WindowHost final : public desktop::CommandHost {
 public:
  void attach(platform::WebViewWindow& window) { window_ = &window; }
  Result<platform::MessageAnswer> message(const platform::MessageDialogRequest& request) override {
    return platform::run_message_dialog(request);
  }
  Result<platform::DialogAnswer> file_dialog(const platform::FileDialogRequest& request) override {
    return platform::run_file_dialog(request);
  }
  Status open_address(std::string_view address) override {
    return platform::open_with_default_handler(address);
  }
  void close_window() override { window_->close(); }
  void minimise_window() override { window_->minimise(); }
  void toggle_maximised() override { window_->toggle_maximised(); }
  void focus_window() override { window_->focus(); }
  void start_dragging() override { window_->start_dragging(); }
  bool is_maximised() override { return window_->is_maximised(); }
  std::string page_url() { return window_ ? window_->current_url() : std::string(); }

  void emit(std::string_view event, std::string_view payload_json) override {
    if (window_) window_->emit(event, payload_json);
  }
  Result<platform::WindowGeometry> geometry() override {
    return platform::window_geometry(native());
  }
  Result<bool> window_state(platform::WindowState state) override {
    return platform::window_state(native(), state);
  }
  Result<std::string> title() override { return platform::window_title(native()); }
  Result<std::string> theme() override { return platform::window_theme(native()); }
  Result<platform::PhysicalRect> webview_bounds() override {
    return platform::webview_bounds(native());
  }
  Status toggle_devtools() override {
    if (!window_) return fail("Developer tools unavailable: the window does not exist");
    return window_->toggle_devtools();
  }
  Result<std::vector<platform::MonitorInfo>> monitors() override { return platform::monitors(); }
  Result<std::optional<platform::MonitorInfo>> primary_monitor() override {
    return platform::primary_monitor();
  }
  Result<std::optional<platform::MonitorInfo>> current_monitor() override {
    return platform::window_monitor(native());
  }
  Result<std::optional<platform::MonitorInfo>> monitor_at(
      platform::PhysicalPosition point) override {
    return platform::monitor_at(point);
  }
  Result<platform::PhysicalPosition> cursor_position() override {
    return platform::cursor_position();
  }
  Status popup_menu(const std::vector<platform::MenuEntry>& entries,
                    std::optional<platform::PhysicalPosition> at,
                    platform::MenuActivation on_activate) override {
    return platform::popup_menu(native(), entries, at, std::move(on_activate));
  }
  Status set_window_menu(const std::vector<platform::MenuEntry>& entries,
                         platform::MenuActivation on_activate) override {
    return platform::set_window_menu(native(), entries, std::move(on_activate));
  }
  Result<std::unique_ptr<platform::TrayIcon>> create_tray_icon(
      const platform::TrayImage& image, platform::TrayEvents events) override {
    return platform::create_tray_icon(native(), image, std::move(events));
  }
  Result<platform::TrayImage> default_icon() override;

 private:
  void* native() { return window_ ? window_->native_window() : nullptr; }
  platform::WebViewWindow* window_ = nullptr;
};

// The PNG window icons beside the program; a missing one is left out.
std::vector<std::string> window_icons() {
  std::vector<std::string> icons;
  auto program = platform::executable_path();
  if (!program) return icons;
  for (std::string_view relative : desktop::kIconFiles) {
    if (!relative.ends_with(".png")) continue;
    if (auto bytes = platform::read_whole_file(program->parent_path() / relative))
      icons.push_back(std::move(*bytes));
  }
  return icons;
}

// The smallest of the program's icons, for a status icon made without one.
Result<platform::TrayImage> WindowHost::default_icon() {
  auto program = platform::executable_path();
  if (!program)
    return fail(std::string("Program icon unavailable: the system does not name the program"));
  const std::filesystem::path file = program->parent_path() / desktop::kIconFiles[0];
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return fail("Program icon unavailable: " + file.string() + ": " + bytes.error());
  auto image = desktop::decode_png(*bytes);
  if (!image) return fail(image.error());
  return platform::TrayImage{image->width, image->height, std::move(image->rgba)};
}

// Where the web view keeps its cache and storage: the user's local data.
std::filesystem::path web_view_data_folder() {
  auto local = platform::env("LOCALAPPDATA");
  if (!local || local->empty()) return {};
  return std::filesystem::path(path_from_utf8(*local)) / "Quenmar" / "Tavro" / "WebView2";
}

}  // namespace

int main(int argc, char** argv) {
  platform::use_parent_console();
  const std::vector<std::string> args = platform::command_line_arguments(argc, argv);
  server::ServiceOptions service;
  service.address = std::string(desktop::kServiceAddress);
  service.startup_document = server::extract_cli_document_arg(args);
  // A document that cannot be opened does not stop the window; the service
  // says why when the page asks.
  service.startup_refusal = server::refused_document_arg(args);
  service.ignore_bind_failure = true;

  // Without the web view's engine no window can open: said before the
  // service starts, so that nothing is bound or written for nothing.
  if (auto runtime = platform::check_webview_runtime();
      !runtime && runtime.error().kind() == ErrorKind::kNotAvailable) {
    platform::exit_without_webview_runtime(desktop::kWindowTitle, runtime.error());
  }

  // Dialogs asked for by the service or the page run in the window's loop;
  // set before the service starts, so none can start a GTK loop of its own.
  platform::use_host_dialog_loop();

  static desktop::UnsavedDocuments unsaved;
  std::thread service_thread;
  try {
    service_thread = std::thread([service = std::move(service)]() mutable {
      unsaved.own_service_started();
      // Another process on the port makes this return at once; the window
      // then works with that process's service.
      (void)server::start_tavro_http_server(service);
      unsaved.own_service_ended();
    });
  } catch (const std::system_error& error) {
    fatal(std::string(desktop::kSpawnFailureText) + ": " + error.what());
  }

  desktop::wait_until_listening(desktop::kServicePort);

  static WindowHost host;
  platform::WebViewConfig config;
  bool built = false;
  auto started = platform::run_thread_with_stack(desktop::kContextThreadStack, [&] {
    try {
      config.title = desktop::kWindowTitle;
      config.width = desktop::kWindowWidth;
      config.height = desktop::kWindowHeight;
      config.min_width = desktop::kWindowMinWidth;
      config.min_height = desktop::kWindowMinHeight;
      config.start_url = desktop::front_end_url();
      config.content_security_policy = desktop::kContentSecurityPolicy;
      config.icon_png_files = window_icons();
      config.page_script = std::string(platform::kLinkClickScript);
      config.data_folder = web_view_data_folder();
      const std::string local_origin = desktop::url_origin(config.start_url);
      config.on_command = [local_origin](std::string_view name, std::string_view args_json) {
        const desktop::CommandCaller caller{std::string(desktop::kWindowLabel), host.page_url()};
        return desktop::run_page_command(host, caller, local_origin, name, args_json);
      };
      config.on_close_requested = [] { return desktop::close_guard(unsaved.read()); };
      built = true;
    } catch (const std::exception&) {
      built = false;
    }
  });
  if (!started) fatal(std::string(desktop::kContextThreadFailureText) + ": " + started.error());
  if (!built) fatal(desktop::kContextFailureText);

  auto ran =
      platform::run_webview(config, [](platform::WebViewWindow& window) { host.attach(window); });
  if (!ran && ran.error().kind() == ErrorKind::kNotAvailable)
    platform::exit_without_webview_runtime(desktop::kWindowTitle, ran.error());
  if (!ran) fatal(std::string(desktop::kRunFailureText) + ": " + ran.error());
  // The window is closed: the service answers what is in flight, then the
  // process ends.
  server::stop_tavro_http_server();
  service_thread.join();
  std::fflush(stdout);
  std::_Exit(0);
}
