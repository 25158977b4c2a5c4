// Stand-ins for the WebView2 runtime's objects, for the tests that drive the
// web-view host under Wine, which has no runtime: every method of an
// interface the host uses, refused with E_NOTIMPL, for a fake to override
// what it answers. Written out from the SDK's WebView2.h, method by method.
#pragma once

#include "platform/webview2_com.h"

namespace tavro::standin {

using platform::webview2::ComObject;

// Every method of ICoreWebView2Environment refused; a fake overrides what it answers.

class StubCoreWebView2Environment : public ComObject<ICoreWebView2Environment> {
 public:
  // The refusal is only the return value: the handler is not called, stored or given a reference,
  // so a caller that ignores the HRESULT and waits for the completion waits forever. A fake that
  // returns S_OK here takes on the duty of invoking the handler with a result and a controller.
  // Each signature must match the interface exactly, since override makes a mismatch a compile
  // error and a pure virtual left without a body would keep the class abstract.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // E_NOTIMPL is 0x80004001; its top bit is set, so as a signed HRESULT it is negative, FAILED()
    // is true and SUCCEEDED() is false.
    return E_NOTIMPL;
  }
  // The response pointer is left as the caller had it, not set to null. A caller has to test the
  // HRESULT before using it, or start it at null. The content stream is not read or given a
  // reference either.
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    return E_NOTIMPL;
  }
  // A fake that answers has to allocate the string with CoTaskMemAlloc, because by COM's rule the
  // caller frees it with CoTaskMemFree; handing out a literal or a std::wstring's buffer would
  // break that free.
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) override {
    return E_NOTIMPL;
  }
  // Neither the handler nor the token is touched. A fake that accepts a registration has to hold a
  // reference to the handler for as long as it may call it, and write a token that its matching
  // remove method can recognise.
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler,
                                 EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  // The token comes by value and is not looked up, so even a token that a fake's add method handed
  // out is refused until this method is overridden as well.
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
};

// Every method of ICoreWebView2Controller refused; a fake overrides what it answers.

class StubCoreWebView2Controller : public ComObject<ICoreWebView2Controller> {
 public:
  // A refused getter says nothing about the state: isVisible is not written, which is different
  // from answering FALSE. The same holds for the bounds and the zoom factor below.
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) override { return E_NOTIMPL; }
  // The value is dropped, and no field backs the property, so a fake that wants the getter to
  // return what was put must override both halves and keep the value itself.
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return E_NOTIMPL; }
  // The rectangle arrives by value, so a fake can keep its own copy of the last bounds without
  // caring how long the caller's RECT lives.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
                        EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  // This does not forward to put_Bounds or put_ZoomFactor. A fake that records sizes through those
  // two will miss a resize made through this call unless it overrides this one too.
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
                         EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  // Gaining and losing focus share one handler interface, so the handler's type does not tell the
  // two apart; a fake that raises both needs a separate place for each registration.
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                         EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                          EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  // To imitate a key press, a fake has to keep this handler and invoke it with an args object of
  // its own; this header has no stub for those args.
  HRESULT STDMETHODCALLTYPE
  add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler,
                            EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged(void) override { return E_NOTIMPL; }
  // Closing changes nothing here and releases nothing, so a test that wants to see the shutdown
  // has to override this and note the call.
  HRESULT STDMETHODCALLTYPE Close(void) override { return E_NOTIMPL; }
  // This is the step from the controller to the web view. A fake that answers must call AddRef on
  // the pointer it writes, since the caller receives a reference of its own and will release it;
  // without that the count falls one short and the fake can be destroyed while still in use.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
    return E_NOTIMPL;
  }
};

// Every method of ICoreWebView2 refused; a fake overrides what it answers.

class StubCoreWebView2 : public ComObject<ICoreWebView2> {
 public:
  // The settings object follows the same ownership rule as other interface pointers handed out:
  // one added reference for each successful call, even when the fake returns the same object every
  // time.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return E_NOTIMPL; }
  // No navigation event follows from this call. A fake that plays a page load has to keep the
  // handlers given to the add methods below and invoke them itself, starting before completed, as
  // the runtime orders them.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override { return E_NOTIMPL; }
  // Separate from Navigate, so a fake that records only URIs does not notice content loaded
  // through this method.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                         EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                     EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                                              EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                     EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                          EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  // Takes the same handler interface as add_NavigationStarting. If a fake kept both in one slot,
  // the later registration would replace the earlier and frame navigations would be mixed with
  // those of the main page.
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                              EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                               EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler,
                          EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* eventHandler,
                          EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                                              EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  // The script's id reaches the caller through the handler, not through the return value, and it
  // is what RemoveScriptToExecuteOnDocumentCreated expects back. A fake that accepts scripts must
  // therefore complete the handler with an id it can later match.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    return E_NOTIMPL;
  }
  // The runtime delivers the result later, from the message loop. A fake that invokes the handler
  // before returning runs the callback while the caller is still inside this call, an order that
  // can hide or create faults the real one does not have.
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream,
                 ICoreWebView2CapturePreviewCompletedHandler* handler) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload(void) override { return E_NOTIMPL; }
  // The JSON and string forms are independent methods, so a fake that collects what the host posts
  // has to override whichever form the host calls, or both.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override {
    return E_NOTIMPL;
  }
  // This is the path from page to host: a fake keeps the handler and, to send a message, invokes
  // it with an args object such as one derived from StubCoreWebView2WebMessageReceivedEventArgs.
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  // The handler is not completed on refusal, as with ExecuteScript, so the caller learns of the
  // failure from the HRESULT alone.
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack(void) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward(void) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop(void) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                         EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* eventHandler,
                           EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow(void) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler,
      EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  get_ContainsFullScreenElement(BOOL* containsFullScreenElement) override {
    return E_NOTIMPL;
  }
  // In the runtime this event is raised only for requests that match a filter added with
  // AddWebResourceRequestedFilter. A fake has to accept both calls for a host that checks each
  // result, and has to apply the filter itself if the test depends on it.
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
  // The const on these by-value parameters is not part of the function's type, so a fake may
  // override this with or without it.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override {
    return E_NOTIMPL;
  }
};

// Every method of ICoreWebView2Settings refused; a fake overrides what it answers.

class StubCoreWebView2Settings : public ComObject<ICoreWebView2Settings> {
 public:
  // Each setting is a getter and setter pair with no storage behind it. For example, after
  // put_IsScriptEnabled(FALSE) is refused, get_IsScriptEnabled still leaves the caller's BOOL as
  // it was.
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* isScriptEnabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  get_AreDefaultScriptDialogsEnabled(BOOL* areDefaultScriptDialogsEnabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  put_AreDefaultScriptDialogsEnabled(BOOL areDefaultScriptDialogsEnabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) override {
    return E_NOTIMPL;
  }
  // A host that sets several options and stops at the first failure will stop at the first setter
  // its fake leaves refused, so a fake has to cover every setter on that path.
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) override {
    return E_NOTIMPL;
  }
};

// Every method of ICoreWebView2WebMessageReceivedEventArgs refused; a fake overrides what it
// answers.

class StubCoreWebView2WebMessageReceivedEventArgs
    : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The source is the URI of the document that sent the message, so a test of a host that checks
  // origins has to supply it as well as the message.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return E_NOTIMPL; }
  // The runtime also fails this call when the page posted something other than a string, so a host
  // may take the refusal for such a message instead of an absent answer.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override { return E_NOTIMPL; }
};

// Every method of ICoreWebView2WebResourceRequestedEventArgs refused; a fake overrides what it
// answers.

class StubCoreWebView2WebResourceRequestedEventArgs
    : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return E_NOTIMPL;
  }
  // Refusal leaves the pointer unwritten, unlike a success with a null pointer, by which a fake
  // can say that no response has been set.
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return E_NOTIMPL;
  }
  // A fake that keeps the response for the test to inspect must add a reference, since the host
  // may release its own as soon as this returns.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    return E_NOTIMPL;
  }
  // A host that answers a request later needs this to succeed. The fake then has to supply a
  // deferral object and treat the response as ready only once the deferral's Complete is called.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return E_NOTIMPL;
  }
};

// Every method of ICoreWebView2WebResourceRequest refused; a fake overrides what it answers.

class StubCoreWebView2WebResourceRequest : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  // A fake request usually has to answer this first, with a fresh CoTaskMemAlloc copy on each
  // call, because each caller frees the string it was given.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override { return E_NOTIMPL; }
  // Refusal is a failure, not an empty body; a fake that means a request without a body should
  // return S_OK and write null to the stream pointer.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override { return E_NOTIMPL; }
  // Headers come as an object, not as text, so a fake that answers here also has to provide an
  // ICoreWebView2HttpRequestHeaders, for which this header has no stub.
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    return E_NOTIMPL;
  }
};

}  // namespace tavro::standin
