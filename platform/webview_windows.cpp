// The Windows web-view window: a Win32 window hosting one WebView2 view.
//
// WebView2Loader.dll, which sits beside the program, finds the installed
// WebView2 runtime; the environment, the controller and the view are made
// through it, each answering later through a handler on this thread's
// message loop. The page reaches the program through the view's web
// messages: the bridge script below wraps chrome.webview.postMessage as
// window.__TAVRO__.invoke (the same page-side contract as on GTK), and the
// answer goes back as a web message that settles the page's promise. Events
// go the same way. Pages of the window's own scheme are answered from
// `assets` with the content security policy. Everything here runs on the
// thread that called run_webview, a single-threaded COM apartment.
#include "platform/webview.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/json.h"
#include "platform/dialogs.h"
#include "platform/icons_windows.h"
#include "platform/platform.h"
#include "platform/webview2_com.h"

namespace tavro::platform {

namespace {

using webview2::ComPtr;
using webview2::take_co_text;
using webview2::utf8_text;
using webview2::wide_text;

constexpr wchar_t kWindowClass[] = L"TavroWebViewWindow";
// The icon resource that the programs carry (the number Windows itself uses
// for an application's icon).
constexpr int kProgramIconResource = 32512;
// Posted to the window when run_on_ui_thread has queued work.
constexpr UINT kRunTasksMessage = WM_APP + 1;
constexpr UINT kBaseDpi = 96;
constexpr std::string_view kRuntimeMissingText = "WebView2 Runtime non installato";

// Installed in every document before its own scripts run; only the top
// frame gets the bridge.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.__TAVRO__ || window !== window.top) return;
  const channel = window.chrome && window.chrome.webview;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const text = (e) => (e && typeof e === "object" && "message" in e) ? String(e.message) : String(e);
  const emit = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const callback of Array.from(set)) {
      try { callback(payload); } catch (e) { console.error(e); }
    }
  };
  if (channel) channel.addEventListener("message", (e) => {
    const m = e.data;
    if (!m || typeof m !== "object" || typeof m.__tavro !== "string") return;
    if (m.__tavro === "event") { emit(String(m.event), String(m.payload)); return; }
    if (m.__tavro !== "reply") return;
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (!m.ok) { call.reject(String(m.error)); return; }
    try { call.resolve(JSON.parse(m.answer)); } catch (e) { call.reject(e); }
  });
  Object.defineProperty(window, "__TAVRO__", { configurable: false, writable: false, value: Object.freeze({
    invoke(name, args) {
      if (!channel) return Promise.reject("Web view bridge unavailable: no message channel");
      let argsText;
      try { argsText = JSON.stringify(args === undefined ? {} : args); }
      catch (e) { return Promise.reject("Invalid command arguments: " + text(e)); }
      const id = next++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        channel.postMessage({ id, name: String(name), args: argsText });
      });
    },
    listen(event, callback) {
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Set());
      listeners.get(key).add(callback);
      return () => { const set = listeners.get(key); if (set) set.delete(callback); };
    },
    __emit: emit,
  }) });
})();)JS";

std::string hresult_code(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The system's description of a failure with its code: "text (0x8007...)".
std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length && buffer ? utf8_text(std::wstring_view(buffer, length)) : "";
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + hresult_code(hr);
  return text + " (" + hresult_code(hr) + ")";
}

// The loader answers this when it finds no runtime (also for a runtime
// folder named by the machine's policy that holds none).
bool means_no_runtime(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

Error runtime_missing(HRESULT hr) {
  return Error(std::string(kRuntimeMissingText) +
                   ": il runtime Microsoft Edge WebView2, con cui il programma mostra la sua "
                   "finestra, non è stato trovato su questo computer (" +
                   hresult_code(hr) + ")",
               ErrorKind::kNotAvailable);
}

// --- The loader -----------------------------------------------------------------------

using CreateEnvironmentFunction =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  CreateEnvironmentFunction create_environment = nullptr;
  BrowserVersionFunction browser_version = nullptr;
};

// WebView2Loader.dll from the program's own folder only, never from the
// search path; loaded once and kept.
Result<Loader> load_loader() {
  static const Result<Loader> loaded = []() -> Result<Loader> {
    auto program = executable_path();
    if (!program) return fail("Web view unavailable: the program's own folder is unknown");
    const std::filesystem::path path = program->parent_path() / L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
      return fail("Web view unavailable: WebView2Loader.dll cannot be loaded from " +
                  utf8_text(path.native()) + ": " +
                  hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    Loader loader;
    loader.create_environment = reinterpret_cast<CreateEnvironmentFunction>(reinterpret_cast<void*>(
        GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.browser_version = reinterpret_cast<BrowserVersionFunction>(reinterpret_cast<void*>(
        GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!loader.create_environment || !loader.browser_version) {
      return fail("Web view unavailable: WebView2Loader.dll lacks the environment functions");
    }
    return loader;
  }();
  return loaded;
}

// --- Environment options ----------------------------------------------------------------

class SchemeRegistration final : public webview2::ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return webview2::co_text(name_, name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    if (!secure) return E_POINTER;
    *secure = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < origins_.size(); ++i) webview2::co_text(origins_[i], &list[i]);
    *count = static_cast<UINT32>(origins_.size());
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    origins_.clear();
    for (UINT32 i = 0; origins && i < count; ++i) origins_.emplace_back(origins[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* authority) override {
    if (!authority) return E_POINTER;
    *authority = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  std::wstring name_;
  BOOL secure_ = FALSE;
  BOOL authority_ = FALSE;
  std::vector<std::wstring> origins_;
};

class EnvironmentOptions final : public webview2::ComObject<ICoreWebView2EnvironmentOptions,
                                                            ICoreWebView2EnvironmentOptions4> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return webview2::co_text(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return webview2::co_text(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return webview2::co_text(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    schemes_.clear();
    for (UINT32 i = 0; registrations && i < count; ++i)
      schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::share(registrations[i]));
    return S_OK;
  }

 private:
  std::wstring arguments_, language_;
  // The runtime version the SDK of this build was made for: the loader takes
  // an installed runtime that is compatible with it.
  std::wstring target_version_ = wide_text(TAVRO_WEBVIEW2_TARGET_VERSION);
  BOOL single_sign_on_ = FALSE;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

// --- Tasks posted to the window's thread -------------------------------------------------

struct TaskQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  HWND window = nullptr;  // where to post; null while no window runs
};

TaskQueue& task_queue() {
  static TaskQueue* queue = new TaskQueue;  // lives as long as the process
  return *queue;
}

void run_queued_tasks() {
  TaskQueue& queue = task_queue();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.tasks.empty()) return;
      task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
    }
    task();
  }
}

void attach_task_queue(HWND window) {
  TaskQueue& queue = task_queue();
  std::lock_guard lock(queue.mutex);
  queue.window = window;
  if (window && !queue.tasks.empty()) PostMessageW(window, kRunTasksMessage, 0, 0);
}

// --- Icons --------------------------------------------------------------------------------

// A PNG's size from its header; {0, 0} when it is no PNG.
SIZE png_size(std::string_view png) {
  if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
  auto be32 = [&](size_t at) {
    return static_cast<LONG>(
        (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
        (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
        (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
        static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3])));
  };
  return {be32(16), be32(20)};
}

HICON icon_from_png(std::string_view png) {
  const SIZE size = png_size(png);
  if (size.cx <= 0 || size.cy <= 0 || size.cx > 1024 || size.cy > 1024) return nullptr;
  return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                  static_cast<DWORD>(png.size()), TRUE, 0x00030000, size.cx,
                                  size.cy, LR_DEFAULTCOLOR);
}

HICON icon_from_rgba(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > 1024 || image.height > 1024) {
    return nullptr;
  }
  return icon_from_rgba_pixels(static_cast<uint32_t>(image.width),
                               static_cast<uint32_t>(image.height), image.pixels);
}

// --- The window -------------------------------------------------------------------------

struct WindowState;

class Win32WebViewWindow final : public WebViewWindow {
 public:
  explicit Win32WebViewWindow(const WebViewConfig& config) : config_(config) {}
  ~Win32WebViewWindow() override;

  Status create();
  // The environment, then the controller, then the view: each answers later
  // on this thread's loop; a failure closes the window with `failure_` set.
  Status start_web_view(std::function<void(WebViewWindow&)> on_open);
  Status run_loop();

  void emit(std::string_view event, std::string_view payload_json) override;
  void close() override {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  void minimise() override {
    if (window_) ShowWindow(window_, SW_MINIMIZE);
  }
  void toggle_maximised() override {
    if (window_) ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
  }
  void focus() override;
  void start_dragging() override;
  // While a page's message is dispatched, the address of the document that
  // sent it: a call is judged by who made it, not by what the view shows
  // now (a frame, or a page that has navigated on since).
  std::string current_url() override {
    if (message_source_) return *message_source_;
    LPWSTR source = nullptr;
    if (!view_ || FAILED(view_->get_Source(&source))) return "";
    return take_co_text(source);
  }
  std::string title() override {
    if (!window_) return config_.title;
    const int length = GetWindowTextLengthW(window_);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window_, text.data(), length + 1)));
    return utf8_text(text);
  }
  bool is_maximised() override { return window_ && IsZoomed(window_); }
  void* native_window() override { return window_; }

 private:
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  DWORD window_style() const;
  SIZE outer_size(int width, int height, UINT dpi) const;
  void set_icons();
  void fail_and_close(Error error);
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void fit_view();

  const WebViewConfig& config_;
  std::function<void(WebViewWindow&)> on_open_;
  HWND window_ = nullptr;
  std::vector<HICON> icons_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  // Outlives the window for the replies of commands that answer later.
  std::shared_ptr<WindowState> state_;
  std::optional<Error> failure_;
  std::optional<std::string> message_source_;
  int process_failures_ = 0;
  bool looping_ = false;  // the window's end ends the loop only while it runs
};

// What a late reply needs: the window while it lives, nothing after.
struct WindowState {
  Win32WebViewWindow* window = nullptr;
};

Win32WebViewWindow::~Win32WebViewWindow() {
  if (state_) state_->window = nullptr;
  if (window_) DestroyWindow(window_);
  for (HICON icon : icons_) DestroyIcon(icon);
}

DWORD Win32WebViewWindow::window_style() const {
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!config_.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style | WS_CLIPCHILDREN;
}

// The window's size for a client area of width x height logical pixels. A
// window without decorations keeps the system's frame only at its sides and
// bottom, where it is invisible and serves for resizing; its client area
// starts at the top edge.
SIZE Win32WebViewWindow::outer_size(int width, int height, UINT dpi) const {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), kBaseDpi),
            MulDiv(height, static_cast<int>(dpi), kBaseDpi)};
  AdjustWindowRectExForDpi(&rect, window_style(), FALSE, 0, dpi);
  if (!config_.decorated) rect.top = 0;
  return {rect.right - rect.left, rect.bottom - rect.top};
}

Status Win32WebViewWindow::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  // The program's own icon, at the system's two icon sizes (none when the
  // program carries no icon resource).
  window_class.hIcon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
  window_class.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("Web view unavailable: the window class cannot be registered: " +
                hresult_text(HRESULT_FROM_WIN32(GetLastError())));
  }

  // Centred on the primary monitor's work area, in that monitor's pixels.
  const UINT dpi = GetDpiForSystem();
  const int width = config_.width > 0 ? config_.width : 800;
  const int height = config_.height > 0 ? config_.height : 600;
  const SIZE size = outer_size(width, height, dpi);
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + std::max(0L, (work.right - work.left - size.cx) / 2);
  const int y = work.top + std::max(0L, (work.bottom - work.top - size.cy) / 2);

  state_ = std::make_shared<WindowState>();
  state_->window = this;
  window_ = CreateWindowExW(0, kWindowClass, wide_text(config_.title).c_str(), window_style(), x, y,
                            size.cx, size.cy, nullptr, nullptr, instance, this);
  if (!window_) {
    return fail("Web view unavailable: the window cannot be created: " +
                hresult_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  if (!config_.decorated) {
    // The frame recomputed without its title bar; the system's shadow stays.
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  set_icons();
  attach_task_queue(window_);
  return {};
}

// The configured icons: for each of the two sizes the system shows (title
// bar and task switcher), the one nearest to it.
void Win32WebViewWindow::set_icons() {
  struct Candidate {
    HICON icon;
    int side;
  };
  std::vector<Candidate> candidates;
  for (const auto& png : config_.icon_png_files) {
    if (HICON icon = icon_from_png(png)) candidates.push_back({icon, png_size(png).cx});
  }
  for (const auto& image : config_.icon_images) {
    if (HICON icon = icon_from_rgba(image)) candidates.push_back({icon, image.width});
  }
  for (const auto& candidate : candidates) icons_.push_back(candidate.icon);
  auto nearest = [&](int side) -> HICON {
    HICON best = nullptr;
    int distance = 0;
    for (const auto& candidate : candidates) {
      const int d = std::abs(candidate.side - side);
      if (!best || d < distance) best = candidate.icon, distance = d;
    }
    return best;
  };
  if (HICON small = nearest(GetSystemMetrics(SM_CXSMICON)))
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (HICON big = nearest(GetSystemMetrics(SM_CXICON)))
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
}

void Win32WebViewWindow::fail_and_close(Error error) {
  if (!failure_) failure_ = std::move(error);
  if (window_) DestroyWindow(window_);
}

Status Win32WebViewWindow::start_web_view(std::function<void(WebViewWindow&)> on_open) {
  on_open_ = std::move(on_open);
  auto loader = load_loader();
  if (!loader) return fail(loader.error());
  auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions);
  if (!config_.scheme.empty()) {
    // "<scheme>://app/...": a secure origin of its own, with a host part.
    auto registration =
        ComPtr<SchemeRegistration>::adopt(new SchemeRegistration(wide_text(config_.scheme)));
    registration->put_TreatAsSecure(TRUE);
    registration->put_HasAuthorityComponent(TRUE);
    ICoreWebView2CustomSchemeRegistration* list[] = {registration.get()};
    options->SetCustomSchemeRegistrations(1, list);
  }
  const std::wstring data_folder = config_.data_folder.native();
  std::weak_ptr<WindowState> state = state_;
  auto done = webview2::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT(HRESULT, ICoreWebView2Environment*)>(
      [state](HRESULT result, ICoreWebView2Environment* environment) {
        auto alive = state.lock();
        if (!alive || !alive->window) return S_OK;
        return alive->window->on_environment(result, environment);
      });
  const HRESULT hr = loader->create_environment(
      nullptr, data_folder.empty() ? nullptr : data_folder.c_str(),
      static_cast<ICoreWebView2EnvironmentOptions*>(options.get()), done.get());
  if (FAILED(hr)) {
    if (means_no_runtime(hr)) return fail(runtime_missing(hr));
    return fail("Web view unavailable: the WebView2 environment cannot be created: " +
                hresult_text(hr));
  }
  // The environment may already have answered (and failed) inside the call.
  if (window_) ShowWindow(window_, SW_SHOWNORMAL);
  return {};
}

HRESULT Win32WebViewWindow::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    if (means_no_runtime(result)) {
      fail_and_close(runtime_missing(result));
    } else {
      fail_and_close(Error("Web view unavailable: the WebView2 environment cannot be created: " +
                           hresult_text(FAILED(result) ? result : E_POINTER)));
    }
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
  std::weak_ptr<WindowState> state = state_;
  auto done = webview2::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     HRESULT(HRESULT, ICoreWebView2Controller*)>(
      [state](HRESULT result, ICoreWebView2Controller* controller) {
        auto alive = state.lock();
        if (!alive || !alive->window) return S_OK;
        return alive->window->on_controller(result, controller);
      });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(window_, done.get());
  if (FAILED(hr)) {
    fail_and_close(Error("Web view unavailable: the WebView2 controller cannot be created: " +
                         hresult_text(hr)));
  }
  return S_OK;
}

HRESULT Win32WebViewWindow::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    fail_and_close(Error("Web view unavailable: the WebView2 controller cannot be created: " +
                         hresult_text(FAILED(result) ? result : E_POINTER)));
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
  HRESULT hr = controller_->get_CoreWebView2(view_.put());
  if (FAILED(hr) || !view_) {
    fail_and_close(Error("Web view unavailable: the WebView2 controller has no view: " +
                         hresult_text(FAILED(hr) ? hr : E_POINTER)));
    return S_OK;
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    // As in the Linux window: no developer tools, no zoom keys, and the
    // page's own messages on.
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
  }
  hr = view_->AddScriptToExecuteOnDocumentCreated(wide_text(kBridgeScript).c_str(), nullptr);
  if (FAILED(hr)) {
    fail_and_close(Error("Web view unavailable: the page's command channel cannot be installed: " +
                         hresult_text(hr)));
    return S_OK;
  }
  if (!config_.page_script.empty())
    view_->AddScriptToExecuteOnDocumentCreated(wide_text(config_.page_script).c_str(), nullptr);

  std::weak_ptr<WindowState> state = state_;
  EventRegistrationToken token{};
  auto message =
      webview2::make_handler<ICoreWebView2WebMessageReceivedEventHandler,
                             HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
          [state](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto alive = state.lock();
            if (!alive || !alive->window || !args) return S_OK;
            return alive->window->on_message(args);
          });
  hr = view_->add_WebMessageReceived(message.get(), &token);
  if (FAILED(hr)) {
    fail_and_close(Error("Web view unavailable: the page's command channel cannot be registered: " +
                         hresult_text(hr)));
    return S_OK;
  }
  auto process_failed =
      webview2::make_handler<ICoreWebView2ProcessFailedEventHandler,
                             HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
          [state](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            auto alive = state.lock();
            if (!alive || !alive->window || !args) return S_OK;
            return alive->window->on_process_failed(args);
          });
  hr = view_->add_ProcessFailed(process_failed.get(), &token);
  if (FAILED(hr)) {
    fail_and_close(Error("Web view unavailable: the engine's failures cannot be followed: " +
                         hresult_text(hr)));
    return S_OK;
  }
  // A page cannot open windows of its own (links for the system's browser
  // go through the shell's open command).
  auto new_window =
      webview2::make_handler<ICoreWebView2NewWindowRequestedEventHandler,
                             HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args) args->put_Handled(TRUE);
            return S_OK;
          });
  view_->add_NewWindowRequested(new_window.get(), &token);
  if (!config_.scheme.empty()) {
    const std::wstring filter = wide_text(config_.scheme) + L"://*";
    hr =
        view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto resource = webview2::make_handler<ICoreWebView2WebResourceRequestedEventHandler,
                                           HRESULT(ICoreWebView2*,
                                                   ICoreWebView2WebResourceRequestedEventArgs*)>(
        [state](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          auto alive = state.lock();
          if (!alive || !alive->window || !args) return S_OK;
          return alive->window->on_resource_request(args);
        });
    if (SUCCEEDED(hr)) hr = view_->add_WebResourceRequested(resource.get(), &token);
    if (FAILED(hr)) {
      fail_and_close(Error("Web view unavailable: the " + config_.scheme +
                           " pages cannot be served: " + hresult_text(hr)));
      return S_OK;
    }
  }
  fit_view();
  controller_->put_IsVisible(TRUE);
  if (on_open_) on_open_(*this);
  if (!window_) return S_OK;  // closed from on_open
  hr = view_->Navigate(wide_text(config_.start_url).c_str());
  if (FAILED(hr)) {
    fail_and_close(Error("Web view unavailable: " + config_.start_url +
                         " cannot be opened: " + hresult_text(hr)));
  }
  return S_OK;
}

void Win32WebViewWindow::fit_view() {
  if (!controller_ || !window_) return;
  RECT bounds{};
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

// A call from the page: {"id", "name", "args"}, the arguments as JSON text.
// A message without a numeric id cannot be answered and is dropped.
HRESULT Win32WebViewWindow::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return S_OK;
  // Who sent it; a message that cannot say is no page's.
  LPWSTR raw_source = nullptr;
  const std::string source = SUCCEEDED(args->get_Source(&raw_source)) && raw_source
                                 ? take_co_text(raw_source)
                                 : std::string();
  // Restored after: a box that a command shows runs a loop in which other
  // messages may be dispatched.
  struct SourceScope {
    std::optional<std::string>& slot;
    std::optional<std::string> before;
    ~SourceScope() { slot = std::move(before); }
  } scope{message_source_, message_source_};
  message_source_ = source;
  auto message = json::parse(take_co_text(raw));
  if (!message || !message->is_object()) return S_OK;
  const json::Value* id_value = message->get("id");
  if (!id_value || !id_value->is_number()) return S_OK;
  const json::Value* name_value = message->get("name");
  const json::Value* args_value = message->get("args");
  const std::string* name = name_value ? name_value->if_string() : nullptr;
  const std::string* arguments = args_value ? args_value->if_string() : nullptr;

  std::weak_ptr<WindowState> state = state_;
  auto answer_page = [state, id = *id_value](const Result<std::string>& answer) {
    auto alive = state.lock();
    if (!alive || !alive->window || !alive->window->view_) return;
    json::Value reply = json::Object{};
    reply["__tavro"] = "reply";
    reply["id"] = id;
    reply["ok"] = answer.has_value();
    if (answer) {
      reply["answer"] = *answer;
    } else {
      reply["error"] = answer.error().text();
    }
    alive->window->view_->PostWebMessageAsJson(wide_text(json::to_string(reply)).c_str());
  };
  if (!name || !arguments) {
    answer_page(fail("Invalid command call: a name and arguments are needed"));
    return S_OK;
  }
  if (config_.on_command_async) {
    // The reply may come from another thread: it is handed back to this one.
    config_.on_command_async(*name, *arguments, [answer_page](Result<std::string> answer) {
      run_on_ui_thread([answer_page, answer = std::move(answer)]() { answer_page(answer); });
    });
    return S_OK;
  }
  Result<std::string> answer =
      fail("Command refused: " + *name + " (this window answers no commands)");
  if (config_.on_command) answer = config_.on_command(*name, *arguments);
  answer_page(answer);
  return S_OK;
}

// The page's engine has failed. What the runtime starts again by itself (the
// graphics, utility and frame processes) leaves the page as it was; the
// browser or the page's own process ending leaves a dead page: loaded once
// more, and at the second time the program says so and ends.
HRESULT Win32WebViewWindow::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    return S_OK;
  }
  if (++process_failures_ == 1 && view_ && SUCCEEDED(view_->Reload())) return S_OK;
  (void)run_message_dialog(MessageDialogRequest{MessageLevel::kError, MessageButtons::kOk,
                                                config_.title, std::string(kWebViewLostText)});
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kWebViewLostExitCode);
}

// "<scheme>://<host><path>[?query][#fragment]": the path, "/" when empty.
std::string request_path(std::string_view uri) {
  const size_t authority = uri.find("://");
  if (authority == std::string_view::npos) return "/";
  std::string_view rest = uri.substr(authority + 3);
  const size_t slash = rest.find_first_of("/?#");
  if (slash == std::string_view::npos || rest[slash] != '/') return "/";
  rest = rest.substr(slash);
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

HRESULT Win32WebViewWindow::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw_uri = nullptr;
  if (FAILED(request->get_Uri(&raw_uri))) return S_OK;
  const std::string uri = take_co_text(raw_uri);
  std::optional<WebAsset> asset;
  if (config_.assets) asset = config_.assets(request_path(uri));
  const bool found = asset.has_value();
  if (!asset) asset = WebAsset{"Not found", "text/plain; charset=utf-8", {}};
  const std::string& policy = asset->content_security_policy.empty()
                                  ? config_.content_security_policy
                                  : asset->content_security_policy;
  std::string headers = "Content-Type: " + asset->content_type;
  if (!policy.empty()) headers += "\r\nContent-Security-Policy: " + policy;
  auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(asset->bytes.data()), static_cast<UINT>(asset->bytes.size())));
  if (!stream || !environment_) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT hr = environment_->CreateWebResourceResponse(
      stream.get(), found ? 200 : 404, found ? L"OK" : L"Not Found", wide_text(headers).c_str(),
      response.put());
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

void Win32WebViewWindow::emit(std::string_view event, std::string_view payload_json) {
  if (!view_) return;
  json::Value message = json::Object{};
  message["__tavro"] = "event";
  message["event"] = event;
  message["payload"] = payload_json;
  view_->PostWebMessageAsJson(wide_text(json::to_string(message)).c_str());
}

void Win32WebViewWindow::focus() {
  if (!window_) return;
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  SetForegroundWindow(window_);
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The move loop as if the title bar had been pressed; posted, so that the
// command that asked for it answers first.
void Win32WebViewWindow::start_dragging() {
  if (!window_ || IsZoomed(window_)) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  ReleaseCapture();
  PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

LRESULT CALLBACK Win32WebViewWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                      LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32WebViewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    // The window's last message: its object hears nothing more of it and
    // keeps no handle of it, so that a failure inside the call that created
    // it finds the window gone and is reported, not waited on.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (self && self->window_ == window) self->window_ = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (!self || (self->window_ && self->window_ != window))
    return DefWindowProcW(window, message, wparam, lparam);
  if (!self->window_) self->window_ = window;
  return self->handle(message, wparam, lparam);
}

LRESULT Win32WebViewWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      if (!config_.decorated && wparam) {
        // The client area reaches the top edge: no title bar, no top frame.
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        const LONG top = params->rgrc[0].top;
        const LRESULT result = DefWindowProcW(window_, message, wparam, lparam);
        params->rgrc[0].top = top;
        if (IsZoomed(window_)) {
          // A maximised window reaches past the screen by its frame.
          const UINT dpi = GetDpiForWindow(window_);
          params->rgrc[0].top += GetSystemMetricsForDpi(SM_CYFRAME, dpi) +
                                 GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
        }
        return result;
      }
      break;
    case WM_GETMINMAXINFO:
      if (config_.min_width > 0 || config_.min_height > 0) {
        const SIZE least =
            outer_size(config_.min_width, config_.min_height, GetDpiForWindow(window_));
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        if (config_.min_width > 0) info->ptMinTrackSize.x = least.cx;
        if (config_.min_height > 0) info->ptMinTrackSize.y = least.cy;
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: fit_view(); break;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      break;
    case WM_CLOSE:
      // Every close request, from the title bar, the system or close().
      if (config_.on_close_requested && !config_.on_close_requested()) return 0;
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      attach_task_queue(nullptr);
      if (controller_) controller_->Close();
      view_.reset();
      controller_.reset();
      environment_.reset();
      if (state_) state_->window = nullptr;
      window_ = nullptr;
      // Outside the loop (a failure before it ran) no quit message may be
      // left behind: it would end the next loop of this thread, a message
      // box's among them.
      if (looping_) PostQuitMessage(0);
      return 0;
    case kRunTasksMessage: run_queued_tasks(); return 0;
    default: break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

Status Win32WebViewWindow::run_loop() {
  // The window may already be gone: a handler that answered inside the call
  // that asked for it, and failed.
  if (!window_) return failure_ ? Status(fail(*failure_)) : Status{};
  looping_ = true;
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) {
      return fail("Web view unavailable: the window's message loop failed: " +
                  hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  looping_ = false;
  if (failure_) return fail(*failure_);
  return {};
}

// COM on this thread for the window's life, in the single-threaded apartment
// that WebView2 needs.
class Apartment {
 public:
  Apartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~Apartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace

void run_on_ui_thread(std::function<void()> task) {
  TaskQueue& queue = task_queue();
  std::lock_guard lock(queue.mutex);
  queue.tasks.push_back(std::move(task));
  if (queue.window) PostMessageW(queue.window, kRunTasksMessage, 0, 0);
}

Status check_webview_runtime() {
  auto loader = load_loader();
  if (!loader) return fail(loader.error());
  LPWSTR version = nullptr;
  const HRESULT hr = loader->browser_version(nullptr, &version);
  if (version) CoTaskMemFree(version);
  if (means_no_runtime(hr)) return fail(runtime_missing(hr));
  // Any other answer is left to the window itself, which says more.
  return {};
}

Status run_webview(const WebViewConfig& config, std::function<void(WebViewWindow&)> on_open) {
  Apartment apartment;
  if (FAILED(apartment.result())) {
    return fail("Web view unavailable: COM cannot start on the window's thread: " +
                hresult_text(apartment.result()));
  }
  Win32WebViewWindow window(config);
  if (auto created = window.create(); !created) return created;
  if (auto started = window.start_web_view(std::move(on_open)); !started) return started;
  return window.run_loop();
}

}  // namespace tavro::platform
