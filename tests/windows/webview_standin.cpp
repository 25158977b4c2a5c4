// A stand-in WebView2 runtime: EmbeddedBrowserWebView.dll, the library that
// WebView2Loader.dll loads from <runtime folder>\EBWebView\x64 and whose
// CreateWebViewEnvironmentWithOptionsInternal it calls. It answers through
// fake environment, controller and web-view objects on the caller's
// message loop, as the runtime does, and records what the host asks of them,
// so that the host's side is tested where no runtime can run (Wine).
//
// TAVRO_STANDIN_MODE chooses a failure: "refuse-environment" (the call
// itself fails), "fail-environment" (the environment answers a failure),
// "fail-controller" (the controller answers a failure), "fail-at-once" (the
// environment answers inside the call that asks for it, and so does the
// controller, with a failure: the window ends before its loop runs);
// anything else succeeds. The test reads the record and drives the page's side through
// the standin_* functions below.
#include <windows.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webview_stubs.h"

namespace tavro::standin {
namespace {

using platform::webview2::co_text;
using platform::webview2::ComPtr;
using platform::webview2::utf8_text;

std::mutex record_mutex;
std::string record_text;
std::string answer_text;  // the last standin_request's answer
DWORD loop_thread = 0;

void note(const std::string& line) {
  std::lock_guard lock(record_mutex);
  record_text += line + "\n";
}

std::string mode() {
  char value[64] = {};
  const DWORD length = GetEnvironmentVariableA("TAVRO_STANDIN_MODE", value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Answers later, on the thread that asked, through a window of its own that
// receives nothing but these posts.
HWND poster = nullptr;
constexpr UINT kRunMessage = WM_APP + 7;

LRESULT CALLBACK poster_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunMessage) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void later(std::function<void()> task) {
  if (!poster) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = poster_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TavroStandInPoster";
    RegisterClassW(&window_class);
    poster = CreateWindowExW(0, L"TavroStandInPoster", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             window_class.hInstance, nullptr);
  }
  PostMessageW(poster, kRunMessage, 0,
               reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

class FakeSettings final : public StubCoreWebView2Settings {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    note("settings devtools " + std::to_string(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
    note("settings zoom " + std::to_string(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    note("settings messages " + std::to_string(value));
    return S_OK;
  }
};

class FakeMessage final : public StubCoreWebView2WebMessageReceivedEventArgs {
 public:
  FakeMessage(std::wstring json, std::wstring source)
      : json_(std::move(json)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return co_text(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return co_text(json_, json);
  }

 private:
  std::wstring json_, source_;
};

// The runtime's word that one of its processes ended.
class FakeProcessFailed final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class FakeRequest final : public StubCoreWebView2WebResourceRequest {
 public:
  explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return co_text(L"GET", method); }

 private:
  std::wstring uri_;
};

// A response as the environment makes it: what the host put into it.
class FakeResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  std::string text;
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
};

class FakeResourceRequest final : public StubCoreWebView2WebResourceRequestedEventArgs {
 public:
  explicit FakeResourceRequest(std::wstring uri)
      : request_(ComPtr<ICoreWebView2WebResourceRequest>::adopt(new FakeRequest(std::move(uri)))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  ComPtr<ICoreWebView2WebResourceResponse> response_;

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
};

class FakeView final : public StubCoreWebView2 {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new FakeSettings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return co_text(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    source_ = uri;
    note("navigate " + utf8_text(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    const std::string text = utf8_text(script);
    note(text.find("window.__TAVRO__") != std::string::npos &&
                 text.find("chrome.webview") != std::string::npos
             ? "script bridge"
             : "script " + text);
    if (done) done->Invoke(S_OK, L"script");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    note(std::string(GetCurrentThreadId() == loop_thread ? "post " : "post from another thread ") +
         utf8_text(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    messages_ = ComPtr<ICoreWebView2WebMessageReceivedEventHandler>::share(h);
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    note("new windows handled");
    token->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    note("filter " + utf8_text(uri) +
         (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? " all" : " some"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    resources_ = ComPtr<ICoreWebView2WebResourceRequestedEventHandler>::share(h);
    token->value = 3;
    return S_OK;
  }

  // From the shown page, or from a document at `from` (a frame, or the page
  // before it navigated on).
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    failures_ = ComPtr<ICoreWebView2ProcessFailedEventHandler>::share(h);
    token->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    note("reload " + utf8_text(source_.c_str()));
    return S_OK;
  }
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (!failures_) return note("process failed with no handler");
    auto args = ComPtr<ICoreWebView2ProcessFailedEventArgs>::adopt(new FakeProcessFailed(kind));
    failures_->Invoke(this, args.get());
  }

  void deliver(const std::wstring& json, const std::wstring* from = nullptr) {
    if (!messages_) return note("message with no handler");
    auto args = ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::adopt(
        new FakeMessage(json, from ? *from : source_));
    messages_->Invoke(this, args.get());
  }
  std::string request(const std::wstring& uri) {
    if (!resources_) return "no handler";
    auto* args = new FakeResourceRequest(uri);
    auto hold = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::adopt(args);
    const HRESULT hr = resources_->Invoke(this, args);
    if (FAILED(hr)) return "failed " + std::to_string(hr);
    if (!args->response_) return "no response";
    return static_cast<FakeResponse*>(args->response_.get())->text;
  }
  void drop() {
    messages_.reset();
    resources_.reset();
    failures_.reset();
  }

 private:
  std::wstring source_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> failures_;
};

ComPtr<FakeView> the_view;

class FakeController final : public StubCoreWebView2Controller {
 public:
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    note("visible " + std::to_string(visible));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    note("controller closed");
    if (the_view) the_view->drop();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = the_view.get();
    the_view->AddRef();
    return S_OK;
  }

 private:
  RECT bounds_{};
};

class FakeEnvironment final : public StubCoreWebView2Environment {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    note(std::string("controller asked for ") + (IsWindow(parent) ? "a window" : "no window"));
    auto done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    if (mode() == "fail-at-once") {
      done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
      return S_OK;
    }
    const bool fails = mode() == "fail-controller";
    later([done, fails] {
      if (fails) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        return;
      }
      the_view = ComPtr<FakeView>::adopt(new FakeView);
      auto controller = ComPtr<ICoreWebView2Controller>::adopt(new FakeController);
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto* response = new FakeResponse;
    std::string body;
    char buffer[4096];
    ULONG got = 0;
    while (content && SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
      body.append(buffer, got);
    response->text = std::to_string(status) + " " + utf8_text(reason) + "\n" + utf8_text(headers) +
                     "\n\n" + body;
    *out = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return co_text(L"stand-in", version);
  }
};

// What the host's options say: the user data folder, the version it aims at
// and the schemes it registers.
std::string describe_options(PCWSTR data_folder, IUnknown* options) {
  std::string text = "environment data " + (data_folder ? utf8_text(data_folder) : "(none)");
  ComPtr<ICoreWebView2EnvironmentOptions> base;
  if (options && SUCCEEDED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions),
                                                   reinterpret_cast<void**>(base.put())))) {
    LPWSTR version = nullptr;
    base->get_TargetCompatibleBrowserVersion(&version);
    text += " target " + (version ? utf8_text(version) : "(none)");
    CoTaskMemFree(version);
  }
  ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
  if (options && SUCCEEDED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions4),
                                                   reinterpret_cast<void**>(schemes.put())))) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    schemes->GetCustomSchemeRegistrations(&count, &list);
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = nullptr;
      BOOL secure = FALSE, authority = FALSE;
      list[i]->get_SchemeName(&name);
      list[i]->get_TreatAsSecure(&secure);
      list[i]->get_HasAuthorityComponent(&authority);
      text += " scheme " + (name ? utf8_text(name) : "") + (secure ? " secure" : "") +
              (authority ? " with host" : "");
      CoTaskMemFree(name);
      list[i]->Release();
    }
    CoTaskMemFree(list);
  }
  return text;
}

}  // namespace
}  // namespace tavro::standin

using namespace tavro::standin;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, PCWSTR data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  loop_thread = GetCurrentThreadId();
  note(describe_options(data_folder, options));
  const std::string chosen = mode();
  if (chosen == "refuse-environment") return E_ACCESSDENIED;
  auto done = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  if (chosen == "fail-at-once") {
    auto environment = ComPtr<ICoreWebView2Environment>::adopt(new FakeEnvironment);
    done->Invoke(S_OK, environment.get());
    return S_OK;
  }
  const bool fails = chosen == "fail-environment";
  later([done, fails] {
    if (fails) {
      done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
      return;
    }
    auto environment = ComPtr<ICoreWebView2Environment>::adopt(new FakeEnvironment);
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

// What the host asked so far, one line each; cleared by the call.
__declspec(dllexport) const char* standin_record() {
  std::lock_guard lock(record_mutex);
  static std::string taken;
  taken = std::move(record_text);
  record_text.clear();
  return taken.c_str();
}

// The page posts a web message (its JSON text) to the host.
__declspec(dllexport) void standin_post_from_page(const wchar_t* json) {
  if (the_view) the_view->deliver(json);
}

// A document at `source` posts a web message to the host.
__declspec(dllexport) void standin_post_from(const wchar_t* source, const wchar_t* json) {
  const std::wstring from = source;
  if (the_view) the_view->deliver(json, &from);
}

// One of the runtime's processes ends (a COREWEBVIEW2_PROCESS_FAILED_KIND).
__declspec(dllexport) void standin_fail_process(int kind) {
  if (the_view) the_view->fail_process(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
}

// The page asks for an address of the window's scheme: the response the host
// gave ("status reason", the headers, a blank line, the body).
__declspec(dllexport) const char* standin_request(const wchar_t* uri) {
  answer_text = the_view ? the_view->request(uri) : "no view";
  return answer_text.c_str();
}

}  // extern "C"
