// The Windows web-view window: a Win32 window hosting WebView2. This build
// does not carry the WebView2 SDK, so the window answers that it is
// unavailable; the shape of the host is the one of webview_gtk.cpp (a
// message handler behind window.__TAVRO__, a custom scheme answered from
// `assets` with the content security policy, the close request asked of
// `on_close_requested`).
#include "platform/webview.h"

#include <windows.h>

#include <memory>
#include <utility>

namespace tavro::platform {

void run_on_ui_thread(std::function<void()> task) {
  // Without a window there is no loop to post to; run the task where it is.
  task();
}

Status check_webview_runtime() { return {}; }

Status run_webview(const WebViewConfig&, std::function<void(WebViewWindow&)>) {
  return fail("Web view unavailable: this build has no WebView2 host");
}

}  // namespace tavro::platform
