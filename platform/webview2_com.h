// The WebView2 SDK's C++ interfaces as a MinGW-w64 build uses them: the SDK's
// own WebView2.h, the identifiers of the interfaces this program implements
// or asks for (the SDK names them only through MSVC's __uuidof), and a small
// base for COM objects of our own, written by hand because WRL is MSVC's.
// The web-view host includes it, and so does the stand-in runtime of the
// tests, which answers for the real one.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// The SDK's header includes "EventToken.h"; MinGW-w64 ships it as
// eventtoken.h, and platform/webview2_shim holds the one-line bridge.
#include "WebView2.h"

__CRT_UUID_DECL(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77,
                0x5e)
__CRT_UUID_DECL(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5,
                0x60, 0x33, 0x4f)
__CRT_UUID_DECL(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f,
                0x46, 0xa1, 0xfc)
__CRT_UUID_DECL(ICoreWebView2EnvironmentOptions, 0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9,
                0xce, 0xb9, 0xd1, 0xc5)
__CRT_UUID_DECL(ICoreWebView2EnvironmentOptions4, 0xac52d13f, 0x0d38, 0x475a, 0x9d, 0xca, 0x87,
                0x65, 0x80, 0xd6, 0x79, 0x3e)
__CRT_UUID_DECL(ICoreWebView2CustomSchemeRegistration, 0xd60ac92c, 0x37a6, 0x4b26, 0xa3, 0x9e, 0x95,
                0xcf, 0xe5, 0x90, 0x47, 0xbb)
__CRT_UUID_DECL(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50,
                0x49, 0x9f, 0x00)
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8,
                0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7,
                0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07,
                0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92,
                0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49)
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80,
                0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d,
                0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a)
__CRT_UUID_DECL(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4,
                0x46, 0xce, 0xa6, 0xa5)
__CRT_UUID_DECL(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83,
                0x0e, 0xf7, 0x5a, 0xae, 0xc9)
__CRT_UUID_DECL(ICoreWebView2HttpRequestHeaders, 0xe86cac0e, 0x5523, 0x465c, 0xb5, 0x36, 0x8f, 0xb9,
                0xfc, 0x8c, 0x8c, 0x60)
__CRT_UUID_DECL(ICoreWebView2HttpResponseHeaders, 0x03c5ff5a, 0x9b45, 0x4a88, 0x88, 0x1c, 0x89,
                0xa9, 0xf3, 0x28, 0x61, 0x9c)
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf,
                0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32,
                0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9)
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d,
                0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1)
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15,
                0x1b, 0x0f, 0xa6, 0xb8, 0xca)

namespace tavro::platform::webview2 {

// An owning reference to a COM interface: Release at the end, AddRef on copy.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference that the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr out;
    out.p_ = p;
    return out;
  }
  // Adds a reference of its own.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: releases what is held and hands out the slot.
  T** put() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A COM object implementing `Interfaces...` (each derived from IUnknown):
// the reference count and QueryInterface for them and IUnknown. Objects are
// made with `new` and live while references remain.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, __uuidof(IUnknown))) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      ((IsEqualIID(iid, __uuidof(Interfaces)) && !*out
            ? (void)(*out = static_cast<Interfaces*>(this))
            : (void)0),
       ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  template <class Head, class...>
  struct Front {
    using type = Head;
  };
  using First = typename Front<Interfaces...>::type;
  std::atomic<ULONG> references_{1};
};

inline std::wstring wide_text(std::string_view utf8) {
  std::wstring out;
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  out.resize(static_cast<size_t>(units > 0 ? units : 0));
  if (units > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), units);
  return out;
}

inline std::string utf8_text(std::wstring_view wide) {
  std::string out;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), bytes,
                        nullptr, nullptr);
  return out;
}

// Text that COM hands over in CoTaskMemAlloc'd memory, as UTF-8; the memory
// is freed.
inline std::string take_co_text(LPWSTR text) {
  if (!text) return {};
  std::string out = utf8_text(text);
  CoTaskMemFree(text);
  return out;
}

// Wide text in CoTaskMemAlloc'd memory, for a getter that hands it out.
inline HRESULT co_text(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  text.copy(*out, text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

// A handler object (the SDK's ...Handler interfaces, each with one Invoke)
// that calls a function: Handler<ICoreWebView2FooHandler, HRESULT(A, B)>.
template <class Interface, class Signature>
class Handler;
template <class Interface, class... Args>
class Handler<Interface, HRESULT(Args...)> final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  explicit Handler(Function function) : function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    return function_ ? function_(args...) : S_OK;
  }

 private:
  Function function_;
};

template <class Interface, class Signature>
ComPtr<Interface> make_handler(typename Handler<Interface, Signature>::Function function) {
  return ComPtr<Interface>::adopt(new Handler<Interface, Signature>(std::move(function)));
}

}  // namespace tavro::platform::webview2
