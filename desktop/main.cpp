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
#include "core/util/path_text.h"
#include "desktop/desktop.h"
#include "platform/dialogs.h"
#include "platform/page_window_host.h"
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
Result<platform::TrayImage> program_icon() {
  auto program = platform::executable_path();
  if (!program)
    return fail(std::string("Program icon unavailable: the system does not name the program"));
  const std::filesystem::path file = program->parent_path() / desktop::kIconFiles[0];
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return fail("Program icon unavailable: " + file.string() + ": " + bytes.error());
  auto image = platform::decode_png(*bytes);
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

  static platform::WindowCommandHost host(desktop::page_app(), program_icon);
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
        return platform::run_page_command(host, caller, local_origin, name, args_json);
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
