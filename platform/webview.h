// One native window whose whole surface is a web view, for the desktop
// program and the installer. On Linux it is a GTK 3 window hosting WebKitGTK;
// on Windows a Win32 window hosting WebView2.
//
// The page talks to the program through one object, window.__TAVRO__:
//   invoke(name, args)  -> a Promise that resolves with the JSON answer of
//                          `on_command`, or rejects with its error text;
//   listen(event, cb)   -> calls cb(payload) for each `emit` of that event;
//                          returns a function that stops listening.
// Nothing else of the native side is reachable from the page.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace tavro::platform {

struct WebAsset {
  std::string bytes;
  std::string content_type;
  // Sent with this response in place of the window's own policy ("" keeps
  // the window's): a page whose policy names hashes of its scripts.
  std::string content_security_policy;
};

// A window icon as raw pixels: `width` x `height`, four bytes a pixel (red,
// green, blue, alpha, not premultiplied), rows from the top.
struct RgbaImage {
  int width = 0, height = 0;
  std::string_view pixels;  // width * height * 4 bytes, kept alive by the caller
};

struct WebViewConfig {
  std::string title;
  // Logical pixels; the window opens centred on the screen. A minimum of 0
  // sets none.
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool decorated = true;  // false: no system title bar, the page draws its own
  bool resizable = true;
  // "http://localhost:5173/" or "<scheme>://app/index.html".
  std::string start_url;
  // Sent with every page that the window itself serves through `scheme`.
  std::string content_security_policy;
  // A custom URI scheme answered by `assets` ("" for none). A path without an
  // asset answers 404.
  std::string scheme;
  std::function<std::optional<WebAsset>(std::string_view path)> assets;
  // A call from the page: command name and JSON arguments; the answer is JSON
  // text or an error text. Runs on the window's thread.
  std::function<Result<std::string>(std::string_view name, std::string_view args_json)> on_command;
  // The same for commands that answer later: when set it takes every call in
  // place of `on_command`, and `reply` (callable once, from any thread)
  // settles the page's promise.
  using CommandReply = std::function<void(Result<std::string>)>;
  std::function<void(std::string_view name, std::string_view args_json, CommandReply reply)>
      on_command_async;
  // Asked on every request to close the window (the title bar, the system,
  // `WebViewWindow::close`); false keeps the window open.
  std::function<bool()> on_close_requested;
  std::vector<std::string> icon_png_files;  // window icons, each the bytes of a PNG
  std::vector<RgbaImage> icon_images;       // more window icons, as pixels
  // Run in the top frame of every page after the bridge and before the
  // page's own scripts ("" for none).
  std::string page_script;
  // Where the web view keeps what it stores (cache, cookies, local storage);
  // empty leaves it to the engine. WebView2 would otherwise write beside
  // the program, where a user may not write; WebKitGTK keeps the user's own
  // per-program folders and does not read it.
  std::filesystem::path data_folder;
};

// When the engine behind the window fails (the web view's browser or page
// process ends): the page is loaded once more; when it fails again, a
// message box with this text says so and the program ends with this code,
// its own, rather than leave a window that no longer answers. Said in the
// language of the programs' windows.
inline constexpr int kWebViewLostExitCode = 102;
inline constexpr std::string_view kWebViewLostText =
    "Il motore della finestra si \u00e8 interrotto di nuovo e la finestra non pu\u00f2 "
    "continuare: il programma si chiude. Riaprilo per riprendere.";

// The window while the loop runs. Use it on the window's thread only (the
// thread that called run_webview), or post to it with run_on_ui_thread.
class WebViewWindow {
 public:
  // Page side: window.__TAVRO__.listen(event, cb) receives the parsed payload.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // A close request: `on_close_requested` decides.
  virtual void close() = 0;
  virtual void minimise() = 0;
  virtual void toggle_maximised() = 0;
  virtual void focus() = 0;
  // Starts moving the window with the pointer (for a page-drawn title bar).
  virtual void start_dragging() = 0;
  // The address of the page shown now (what a command's caller came from).
  virtual std::string current_url() = 0;
  virtual std::string title() = 0;
  virtual bool is_maximised() = 0;
  // The toolkit's own window (a GtkWindow* on Linux, an HWND on Windows), for
  // the window operations of platform/ that act on it; null before it exists.
  virtual void* native_window() = 0;
  // Opens the web view's developer tools, or closes them when they are open.
  virtual Status toggle_devtools() {
    return fail("Developer tools unavailable: this window's web view offers none");
  }
  virtual ~WebViewWindow() = default;
};

// Runs `task` on the window's thread soon; callable from any thread. Tasks
// posted while no window runs wait for the next loop.
void run_on_ui_thread(std::function<void()> task);

// Creates the window, calls `on_open` once it exists, loads start_url and runs
// the event loop on the calling thread until the window has closed. An error
// when there is no display or the web view cannot be created; of kind
// kNotAvailable when the engine itself is missing (no WebView2 runtime
// installed), with the text to show the user.
Status run_webview(const WebViewConfig& config, std::function<void(WebViewWindow&)> on_open);

// Whether the engine is there before anything else starts: on Windows an
// error of kind kNotAvailable, as run_webview's, when no WebView2 runtime is
// installed (any other trouble is left to run_webview); on Linux WebKitGTK
// is linked in and this always succeeds.
Status check_webview_runtime();

// A program whose window cannot open because the engine is missing says so
// in a message box titled `title` and on standard error, and ends with this
// code.
inline constexpr int kWebViewRuntimeMissingExitCode = 102;
[[noreturn]] void exit_without_webview_runtime(std::string_view title, const Error& error);

}  // namespace tavro::platform
