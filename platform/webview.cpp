// What the web-view window's two programs share beyond the window itself.
#include "platform/webview.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dialogs.h"

namespace tavro::platform {

void exit_without_webview_runtime(std::string_view title, const Error& error) {
  std::fwrite(error.data(), 1, error.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  MessageDialogRequest request;
  request.level = MessageLevel::kError;
  request.buttons = MessageButtons::kOk;
  request.title = std::string(title);
  request.text = error.text();
  (void)run_message_dialog(request);
  std::fflush(stdout);
  std::_Exit(kWebViewRuntimeMissingExitCode);
}

}  // namespace tavro::platform
