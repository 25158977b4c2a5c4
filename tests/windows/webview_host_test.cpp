// The WebView2 host of platform/webview_windows.cpp, driven under Wine
// through the real WebView2Loader.dll and a stand-in runtime
// (webview_standin.cpp) found through WEBVIEW2_BROWSER_EXECUTABLE_FOLDER:
// the environment, the controller, the navigation, the page's commands and
// their answers, the window's own pages, events, the close request, and the
// failures on the way, down to a machine with no runtime at all.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/json.h"
#include "platform/platform.h"
#include "platform/webview.h"
#include "platform/webview_grants.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using platform::WebViewConfig;
using platform::WebViewWindow;

constexpr wchar_t kFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

std::wstring windows_path(const std::string& path) {
  const std::wstring given = fs::path(path).wstring();
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(given.c_str(), MAX_PATH * 4, full, nullptr);
  std::wstring out(full, length);
  for (auto& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

// The stand-in's test hooks, once the loader has loaded it.
struct StandIn {
  const char* (*record)() = nullptr;
  void (*post_from_page)(const wchar_t*) = nullptr;
  void (*post_from)(const wchar_t* source, const wchar_t* json) = nullptr;
  void (*fail_process)(int kind) = nullptr;
  const char* (*request)(const wchar_t*) = nullptr;
};

StandIn standin() {
  StandIn hooks;
  HMODULE module = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  if (!module) return hooks;
  hooks.record = reinterpret_cast<const char* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "standin_record")));
  hooks.post_from_page = reinterpret_cast<void (*)(const wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(module, "standin_post_from_page")));
  hooks.post_from = reinterpret_cast<void (*)(const wchar_t*, const wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(module, "standin_post_from")));
  hooks.fail_process = reinterpret_cast<void (*)(int)>(
      reinterpret_cast<void*>(GetProcAddress(module, "standin_fail_process")));
  hooks.request = reinterpret_cast<const char* (*)(const wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(module, "standin_request")));
  return hooks;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Nothing of a window left behind: no window of the host's class and no
// quit message that would end this thread's next loop (a message box's).
void expect_nothing_left() {
  EXPECT_EQ(FindWindowW(L"TavroWebViewWindow", nullptr), nullptr);
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
      << "a quit message was left in the queue";
}

class WebViewHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto runtime = platform::env("TAVRO_STANDIN_RUNTIME");
    ASSERT_TRUE(runtime) << "TAVRO_STANDIN_RUNTIME names the stand-in runtime's folder";
    SetEnvironmentVariableW(kFolderVariable, windows_path(*runtime).c_str());
    SetEnvironmentVariableW(L"TAVRO_STANDIN_MODE", nullptr);
    data = fs::temp_directory_path() / ("tavro-webview-" + std::to_string(GetCurrentProcessId()));
    if (auto hooks = standin(); hooks.record) hooks.record();  // a record of this test alone
  }
  void TearDown() override {
    SetEnvironmentVariableW(kFolderVariable, nullptr);
    SetEnvironmentVariableW(L"TAVRO_STANDIN_MODE", nullptr);
    std::error_code ec;
    fs::remove_all(data, ec);
  }

  // A window on the window's own pages, answering "ping".
  WebViewConfig page_config() {
    WebViewConfig config;
    config.title = "Finestra di prova \xC3\xA8";
    config.width = 900;
    config.height = 600;
    config.min_width = 640;
    config.min_height = 480;
    config.scheme = "quenmar";
    config.start_url = "quenmar://app/index.html";
    config.content_security_policy = "default-src 'self'";
    config.page_script = "/* page */";
    config.data_folder = data;
    config.assets = [](std::string_view path) -> std::optional<platform::WebAsset> {
      if (path == "/index.html") return platform::WebAsset{"<p>ciao</p>", "text/html", ""};
      if (path == "/app.js")
        return platform::WebAsset{"run()", "text/javascript", "script-src 'sha256-abc'"};
      return std::nullopt;
    };
    return config;
  }

  fs::path data;
};

TEST_F(WebViewHost, DrivesTheWindowFromTheEnvironmentToTheCloseRequest) {
  WebViewConfig config = page_config();
  std::vector<std::string> commands;
  config.on_command = [&](std::string_view name, std::string_view args) -> Result<std::string> {
    commands.push_back(std::string(name) + " " + std::string(args));
    if (name == "ping") return std::string("\"pong\"");
    return fail("Command " + std::string(name) + " not found");
  };
  int close_asked = 0;
  config.on_close_requested = [&] { return ++close_asked > 1; };  // the first is refused

  WebViewWindow* opened = nullptr;
  HWND hwnd = nullptr;
  RECT client{}, frame{};
  POINT origin{};
  std::string index, missing, hashed, url;
  bool open_after_refusal = false;
  auto ran = platform::run_webview(config, [&](WebViewWindow& window) {
    opened = &window;
    hwnd = static_cast<HWND>(window.native_window());
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &frame);
    ClientToScreen(hwnd, &origin);
    platform::run_on_ui_thread([&] {
      StandIn page = standin();
      ASSERT_TRUE(page.post_from_page && page.request);
      page.post_from_page(LR"({"id":1,"name":"ping","args":"{\"a\":1}"})");
      page.post_from_page(LR"({"id":2,"name":"missing","args":"{}"})");
      page.post_from_page(LR"({"id":3,"name":"ping"})");
      // Not answerable (no id), or no call at all: dropped.
      page.post_from_page(LR"({"name":"ping","args":"{}"})");
      page.post_from_page(LR"("just text")");
      page.post_from_page(L"{not json");
      index = page.request(L"quenmar://app/index.html?x=1#top");
      missing = page.request(L"quenmar://app/missing.css");
      hashed = page.request(L"quenmar://app/app.js");
      window.emit("install-progress", R"({"percent":5})");
      url = window.current_url();
      window.close();
      platform::run_on_ui_thread([&] {
        open_after_refusal = IsWindow(hwnd);
        window.close();
      });
    });
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(open_after_refusal);
  EXPECT_EQ(close_asked, 2);
  expect_nothing_left();

  // The window as configured: 900 x 600 of client area (96 dots per inch
  // under Wine), the title as given.
  EXPECT_EQ(client.right - client.left, 900);
  EXPECT_EQ(client.bottom - client.top, 600);
  EXPECT_GT(origin.y, frame.top) << "a decorated window has its title bar";
  EXPECT_EQ(url, "quenmar://app/index.html");
  EXPECT_EQ(commands, (std::vector<std::string>{R"(ping {"a":1})", "missing {}"}));

  // The pages of the scheme, with the window's policy unless the asset names its own.
  EXPECT_EQ(index,
            "200 OK\nContent-Type: text/html\r\nContent-Security-Policy: default-src "
            "'self'\n\n<p>ciao</p>");
  EXPECT_EQ(missing,
            "404 Not Found\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Security-Policy: default-src 'self'\n\nNot found");
  EXPECT_TRUE(hashed.find("Content-Security-Policy: script-src 'sha256-abc'\n") !=
              std::string::npos)
      << hashed;

  std::vector<std::string> steps;
  std::vector<json::Value> posted;
  for (const auto& line : lines(standin().record())) {
    if (line.starts_with("post ")) {
      auto message = json::parse(line.substr(5));
      ASSERT_TRUE(message) << line;
      posted.push_back(*message);
    } else {
      steps.push_back(line);
    }
  }
  const std::string data_text = fs::path(data).string();
  ASSERT_FALSE(steps.empty());
  EXPECT_TRUE(steps[0].starts_with("environment data ")) << steps[0];
  EXPECT_TRUE(steps[0].ends_with(" scheme quenmar secure with host")) << steps[0];
  EXPECT_TRUE(steps[0].find(" target 1") != std::string::npos) << steps[0];
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 1, steps.end()),
            (std::vector<std::string>{"controller asked for a window", "settings devtools 0",
                                      "settings zoom 0", "settings messages 1", "script bridge",
                                      "script /* page */", "new windows handled",
                                      "filter quenmar://* all", "visible 1",
                                      "navigate quenmar://app/index.html", "controller closed"}));

  // Answers to ids 1, 2 and 3, then the event.
  ASSERT_EQ(posted.size(), 4u);
  auto text_of = [](const json::Value& v, std::string_view key) {
    const json::Value* member = v.get(key);
    return member && member->if_string() ? *member->if_string() : std::string("<none>");
  };
  EXPECT_EQ(text_of(posted[0], "__tavro"), "reply");
  EXPECT_EQ(posted[0].get("id")->as_u64(), 1u);
  EXPECT_EQ(*posted[0].get("ok")->if_bool(), true);
  EXPECT_EQ(text_of(posted[0], "answer"), "\"pong\"");
  EXPECT_EQ(*posted[1].get("ok")->if_bool(), false);
  EXPECT_EQ(text_of(posted[1], "error"), "Command missing not found");
  EXPECT_EQ(posted[2].get("id")->as_u64(), 3u);
  EXPECT_EQ(text_of(posted[2], "error"), "Invalid command call: a name and arguments are needed");
  EXPECT_EQ(text_of(posted[3], "__tavro"), "event");
  EXPECT_EQ(text_of(posted[3], "event"), "install-progress");
  EXPECT_EQ(text_of(posted[3], "payload"), R"({"percent":5})");
}

// A command that answers later, from a thread of its own: the answer reaches
// the page from the window's thread.
TEST_F(WebViewHost, LateAnswerComesBackOnTheWindowsThread) {
  WebViewConfig config = page_config();
  std::thread worker;
  config.on_command_async = [&](std::string_view name, std::string_view,
                                WebViewConfig::CommandReply reply) {
    worker = std::thread([reply, name = std::string(name)] {
      reply(std::string("{\"done\":\"" + name + "\"}"));
      // Queued after the answer, so it runs after it.
      platform::run_on_ui_thread([] {
        HWND window = FindWindowW(L"TavroWebViewWindow", nullptr);
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
      });
    });
  };
  auto ran = platform::run_webview(config, [&](WebViewWindow&) {
    platform::run_on_ui_thread(
        [] { standin().post_from_page(LR"({"id":7,"name":"start_install","args":"{}"})"); });
  });
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(ran) << ran.error();
  std::vector<std::string> posts;
  for (const auto& line : lines(standin().record()))
    if (line.starts_with("post")) posts.push_back(line);
  ASSERT_EQ(posts.size(), 1u);
  ASSERT_TRUE(posts[0].starts_with("post {")) << posts[0];
  auto reply = json::parse(posts[0].substr(5));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply->get("answer")->if_string(), R"({"done":"start_install"})");
  expect_nothing_left();
}

// A decorated=false window has no title bar: its client area starts at its
// top edge; its icons are the configured ones, and the page's window actions
// act on it.
TEST_F(WebViewHost, FramelessWindowWithItsIcon) {
  WebViewConfig config = page_config();
  config.decorated = false;
  const std::string pixels(16 * 16 * 4, '\x7f');
  config.icon_images = {platform::RgbaImage{16, 16, pixels}};
  RECT frame{};
  POINT origin{};
  LRESULT small_icon = 0;
  MINMAXINFO limits{};
  std::string title;
  bool maximised = false, restored = false, minimised = false, focused_back = false;
  auto ran = platform::run_webview(config, [&](WebViewWindow& window) {
    HWND hwnd = static_cast<HWND>(window.native_window());
    GetWindowRect(hwnd, &frame);
    ClientToScreen(hwnd, &origin);
    small_icon = SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0);
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // The window actions of the page-drawn title bar.
    title = window.title();
    window.toggle_maximised();
    maximised = window.is_maximised();
    window.toggle_maximised();
    restored = !window.is_maximised();
    window.minimise();
    minimised = IsIconic(hwnd);
    window.focus();
    focused_back = !IsIconic(hwnd);
    window.close();
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(origin.y, frame.top);
  EXPECT_NE(small_icon, 0);
  // Never smaller than 640 x 480 of client area.
  EXPECT_GE(limits.ptMinTrackSize.x, 640);
  EXPECT_GE(limits.ptMinTrackSize.y, 480);
  EXPECT_LT(limits.ptMinTrackSize.x, 700);
  EXPECT_EQ(title, "Finestra di prova \xC3\xA8");
  EXPECT_TRUE(maximised);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(minimised);
  EXPECT_TRUE(focused_back);
  expect_nothing_left();
}

struct FailureCase {
  const wchar_t* mode;
  const char* error_start;
  ErrorKind kind;
};

// Each step that fails ends the window with its error, the window gone and
// nothing left in the thread's queue.
TEST_F(WebViewHost, FailuresOnTheWayEndTheWindowWithTheirCause) {
  const FailureCase cases[] = {
      {L"refuse-environment",
       "Web view unavailable: the WebView2 environment cannot be created: ", ErrorKind::kOther},
      // The loader passes over a runtime whose environment fails, and with
      // no other one answers that none is installed.
      {L"fail-environment", "WebView2 Runtime non installato: ", ErrorKind::kNotAvailable},
      {L"fail-controller",
       "Web view unavailable: the WebView2 controller cannot be created: ", ErrorKind::kOther},
      // Inside the call that creates the environment: the window is gone
      // before its loop would run, and that is said, not waited on.
      {L"fail-at-once",
       "Web view unavailable: the WebView2 controller cannot be created: ", ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.mode).string());
    SetEnvironmentVariableW(L"TAVRO_STANDIN_MODE", c.mode);
    bool opened = false;
    auto ran = platform::run_webview(page_config(), [&](WebViewWindow&) { opened = true; });
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with(c.error_start)) << ran.error();
    EXPECT_EQ(ran.error().kind(), c.kind);
    EXPECT_FALSE(opened);
    expect_nothing_left();
  }
}

// A command is the document's that sent it: a call from another address (a
// frame, a page the view has left) is judged by that address, as the
// programs judge it, and refused; the shown page is answered.
TEST_F(WebViewHost, CommandsAreJudgedByTheirMessagesSource) {
  WebViewConfig config = page_config();
  WebViewWindow* window = nullptr;
  std::vector<std::string> callers;
  config.on_command = [&](std::string_view name, std::string_view) -> Result<std::string> {
    const std::string url = window ? window->current_url() : std::string();
    callers.push_back(std::string(name) + " " + url);
    if (platform::url_origin(url) != "quenmar://app")
      return fail("Command refused: " + std::string(name) + " (the page is not the program's own)");
    return std::string("\"pong\"");
  };
  std::string after;
  auto ran = platform::run_webview(config, [&](WebViewWindow& open) {
    window = &open;
    platform::run_on_ui_thread([&] {
      StandIn page = standin();
      ASSERT_TRUE(page.post_from_page && page.post_from);
      page.post_from(L"https://altro.example/pagina", LR"({"id":1,"name":"ping","args":"{}"})");
      page.post_from_page(LR"({"id":2,"name":"ping","args":"{}"})");
      page.post_from(L"quenmar://app/altra.html", LR"({"id":3,"name":"ping","args":"{}"})");
      after = window->current_url();
      window->close();
    });
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(callers, (std::vector<std::string>{"ping https://altro.example/pagina",
                                               "ping quenmar://app/index.html",
                                               "ping quenmar://app/altra.html"}));
  // Outside a message, the address is the view's.
  EXPECT_EQ(after, "quenmar://app/index.html");
  std::vector<std::string> replies;
  for (const auto& line : lines(standin().record())) {
    if (!line.starts_with("post ")) continue;
    auto message = json::parse(line.substr(5));
    ASSERT_TRUE(message) << line;
    if (const json::Value* ok = message->get("ok"))
      replies.push_back(json::to_string(*message->get("id")) + " " + json::to_string(*ok));
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"1 false", "2 true", "3 true"}));
  expect_nothing_left();
}

// The engine's processes end: one the runtime starts again leaves the page
// alone; the page's own process ending reloads the page once; at the second
// time a message box says so and the program ends with its own code.
// The runtime's kinds of a failed process (COREWEBVIEW2_PROCESS_FAILED_KIND).
constexpr int kBrowserProcessExited = 0, kRenderProcessExited = 1, kFrameRenderProcessExited = 3,
              kGpuProcessExited = 6;

TEST_F(WebViewHost, AFailedEngineReloadsOnceThenTheProgramSaysSoAndEnds) {
  bool open_after = false;
  auto ran = platform::run_webview(page_config(), [&](WebViewWindow& window) {
    platform::run_on_ui_thread([&] {
      StandIn page = standin();
      ASSERT_TRUE(page.fail_process);
      page.fail_process(kGpuProcessExited);
      page.fail_process(kFrameRenderProcessExited);
      page.fail_process(kBrowserProcessExited);
      open_after = IsWindow(static_cast<HWND>(window.native_window()));
      window.close();
    });
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(open_after);
  size_t reloads = 0;
  for (const auto& line : lines(standin().record()))
    reloads += line == "reload quenmar://app/index.html";
  EXPECT_EQ(reloads, 1u);
  expect_nothing_left();

  // Twice: the box, then the end, in a process of its own, which runs this
  // test again and takes the log its parent named.
  const auto named = platform::env("TAVRO_DIALOG_LOG");
  const fs::path log =
      named ? fs::path(*named)
            : data.parent_path() /
                  ("tavro-webview-lost-" + std::to_string(GetCurrentProcessId()) + ".log");
  const fs::path script = log.string() + ".script";
  { std::ofstream(script) << "ok\n"; }
  std::error_code ec;
  fs::remove(log, ec);
  SetEnvironmentVariableW(L"TAVRO_DIALOG_SCRIPT", script.wstring().c_str());
  SetEnvironmentVariableW(L"TAVRO_DIALOG_LOG", log.wstring().c_str());
  EXPECT_EXIT(
      {
        (void)platform::run_webview(page_config(), [](WebViewWindow&) {
          platform::run_on_ui_thread([] {
            StandIn page = standin();
            page.fail_process(kRenderProcessExited);
            page.fail_process(kBrowserProcessExited);
          });
        });
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(platform::kWebViewLostExitCode), "");
  SetEnvironmentVariableW(L"TAVRO_DIALOG_SCRIPT", nullptr);
  SetEnvironmentVariableW(L"TAVRO_DIALOG_LOG", nullptr);
  std::ifstream in(log);
  std::string entry;
  std::getline(in, entry);
  auto box = json::parse(entry);
  ASSERT_TRUE(box) << log.string() << ": " << entry;
  EXPECT_EQ(*box->get("level"), json::Value("error"));
  EXPECT_EQ(*box->get("title"), json::Value("Finestra di prova \xC3\xA8"));
  EXPECT_EQ(*box->get("text"), json::Value(std::string(platform::kWebViewLostText)));
  in.close();
  fs::remove(log, ec);
  fs::remove(script, ec);
}

// No runtime on the machine (none under Wine): both the early check and the
// window say so, in the words the programs show.
TEST_F(WebViewHost, NoRuntimeIsSaidBeforeAnyWindow) {
  EXPECT_TRUE(platform::check_webview_runtime());  // the stand-in counts as one
  SetEnvironmentVariableW(kFolderVariable, nullptr);
  auto checked = platform::check_webview_runtime();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), ErrorKind::kNotAvailable);
  EXPECT_TRUE(checked.error().starts_with("WebView2 Runtime non installato: ")) << checked.error();
  bool opened = false;
  auto ran = platform::run_webview(page_config(), [&](WebViewWindow&) { opened = true; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind(), ErrorKind::kNotAvailable);
  EXPECT_EQ(ran.error().text(), checked.error().text());
  EXPECT_FALSE(opened);
  expect_nothing_left();
}

}  // namespace
}  // namespace tavro
