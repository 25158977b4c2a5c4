// quenmar-installer: one frameless window over the embedded page (a
// development build opens the development server instead). The page reaches
// the installer only through the command channel, and only from the
// window's own origin; "--uninstall" (the argument the uninstall entry
// passes to the copy in the install folder) opens the page on its uninstall
// screen.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/util/json.h"
#include "core/util/path_text.h"
#include "installer/assets.h"
#include "installer/installer.h"
#include "installer/page_script.h"
#include "installer/window_icon.h"
#include "platform/dialogs.h"
#include "platform/page_window_host.h"
#include "platform/platform.h"
#include "platform/webview.h"
#include "platform/webview_grants.h"

namespace {

using namespace tavro;
using namespace tavro::installer;

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob:; "
    "connect-src 'self' https:; object-src 'none'";
constexpr std::string_view kScheme = kPageScheme;
// Set by a development build (TAVRO_INSTALLER_DEV): the page comes from the
// development server on the loopback interface.
#ifdef TAVRO_INSTALLER_DEV_URL
constexpr std::string_view kPageUrl = TAVRO_INSTALLER_DEV_URL;
#else
constexpr std::string_view kPageUrl = kEmbeddedPageUrl;
#endif
constexpr size_t kContextThreadStack = size_t{8} << 20;
constexpr int kFatalExitCode = 101;
constexpr std::string_view kContextThreadFailureText = "unable to create thread with 8MiB stack";
constexpr std::string_view kContextFailureText =
    "the generated application context failed during its creation";
constexpr std::string_view kRunFailureText = "error while running the installer application";

struct Context {
  InstallerApp app;
  platform::WebViewConfig window;
  std::shared_ptr<ProgressPacer> pacer;
};

[[noreturn]] void fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace

int main(int argc, char** argv) {
  platform::use_parent_console();
  if (auto runtime = platform::check_webview_runtime();
      !runtime && runtime.error().kind() == ErrorKind::kNotAvailable) {
    platform::exit_without_webview_runtime(kWindowTitle, runtime.error());
  }
  bool uninstall = false;
  for (int i = 1; i < argc; ++i)
    uninstall = uninstall || std::string_view(argv[i]) == "--uninstall";

  platform::WebViewWindow* window = nullptr;
  Context context;
  // The context is built on a thread of its own with a large stack and
  // joined before the window is made.
  bool built = false;
  auto started = platform::run_thread_with_stack(kContextThreadStack, [&] {
    try {
      context.app = make_default_app();
      // Events reach the page at a rate it can paint (see ProgressPacer).
      context.pacer = std::make_shared<ProgressPacer>(
          [&window](const std::string& event, const std::string& payload) {
            platform::run_on_ui_thread([&window, event, payload] {
              if (window) window->emit(event, payload);
            });
          });
      context.app.emit = [pacer = context.pacer](std::string_view event, std::string_view payload) {
        pacer->offer(event, payload);
      };
      context.app.pick_folder = []() -> std::optional<std::string> {
        platform::FileDialogRequest request;
        request.kind = platform::FileDialogKind::kFolder;
        request.title = "Choose install folder";
        auto answer = platform::run_file_dialog(request);
        if (!answer || !*answer) return std::nullopt;
        return utf8_from_path(**answer);
      };
      auto& w = context.window;
      w.title = std::string(kWindowTitle);
      w.width = w.min_width = 860;
      w.height = w.min_height = 560;
      w.decorated = false;
      w.resizable = true;
      w.scheme = std::string(kScheme);
      w.start_url = std::string(kPageUrl) + (uninstall ? "?mode=uninstall" : "");
      w.content_security_policy = std::string(kContentSecurityPolicy);
      w.assets = [](std::string_view path) -> std::optional<platform::WebAsset> {
        auto asset = find_embedded_asset(path, kContentSecurityPolicy);
        if (!asset) return std::nullopt;
        return platform::WebAsset{std::move(asset->bytes), std::move(asset->content_type),
                                  std::move(asset->content_security_policy)};
      };
      w.icon_images = {platform::RgbaImage{
          kWindowIconSize, kWindowIconSize,
          std::string_view(reinterpret_cast<const char*>(kWindowIcon.data()), kWindowIcon.size())}};
      w.page_script = installer_page_script();
      // The web view's cache and storage: the installer keeps nothing there
      // (and the uninstaller could not remove it while its own window runs).
      std::error_code ec;
      const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
      if (!ec) w.data_folder = temp / "Quenmar Installer WebView2";
      built = true;
    } catch (const std::exception&) {
      built = false;
    }
  });
  if (!started) fatal(std::string(kContextThreadFailureText) + ": " + started.error());
  if (!built) fatal(kContextFailureText);

  // The page's toolkit commands act on the window once it is open; a status
  // icon made without an image takes the window's.
  platform::WindowCommandHost host(page_app(), [] {
    return Result<platform::TrayImage>(platform::TrayImage{
        kWindowIconSize, kWindowIconSize,
        std::string(reinterpret_cast<const char*>(kWindowIcon.data()), kWindowIcon.size())});
  });
  // The window's origin: only its own pages may call.
  const std::string local_origin = platform::url_origin(context.window.start_url);
  context.window.on_command_async = [&, local_origin](std::string_view name, std::string_view args,
                                                      platform::WebViewConfig::CommandReply reply) {
    if (!window) return reply(fail("Command refused: " + std::string(name) + " (no window yet)"));
    if (auto allowed = check_page_call(window->current_url(), local_origin, name); !allowed)
      return reply(fail(allowed.error()));
    // The toolkit's commands: carried out on the window as the desktop
    // program's are. A dialog's box runs on this loop, so its call waits for
    // it on a thread of its own.
    if (name.starts_with("plugin:")) {
      const platform::CommandCaller caller{std::string(platform::kPageWindowLabel),
                                           window->current_url()};
      if (platform::is_dialog_command(name)) {
        std::thread([&host, caller, local_origin, reply, name = std::string(name),
                     args = std::string(args)] {
          reply(platform::run_page_command(host, caller, local_origin, name, args));
        }).detach();
        return;
      }
      return reply(platform::run_page_command(host, caller, local_origin, name, args));
    }
    if (name == "browse_folder") {
      // The dialog runs on this loop, so the call waits for it elsewhere.
      std::thread([&context, reply, args = std::string(args)] {
        dispatch_command(context.app, "browse_folder", args, reply);
      }).detach();
      return;
    }
    // A command's answer comes after the progress it sent, so the page never
    // sees an operation end before its last state.
    CommandReply after_progress = [pacer = context.pacer, reply](Result<std::string> answer) {
      pacer->flush();
      reply(std::move(answer));
    };
    if (!dispatch_command(context.app, name, args, after_progress))
      reply(fail(command_not_found_text(name)));
  };

  platform::use_host_dialog_loop();
  auto ran = platform::run_webview(context.window, [&](platform::WebViewWindow& open) {
    window = &open;
    host.attach(open);
  });
  window = nullptr;
  host.detach();
  if (!ran && ran.error().kind() == ErrorKind::kNotAvailable)
    platform::exit_without_webview_runtime(kWindowTitle, ran.error());
  if (!ran) fatal(std::string(kRunFailureText) + ": " + ran.error());
  return 0;
}
