// The recording stand-in of the opener (the same on every platform), the
// choice between it and the system's, and the page script that feeds it.
#include "platform/shell.h"

#include <fstream>
#include <mutex>

#include "core/util/json.h"
#include "platform/platform.h"

namespace tavro::platform {

Status open_with_system_handler(std::string_view address);  // shell_posix.cpp, shell_windows.cpp

Status open_with_default_handler(std::string_view address) {
  auto log = env(kShellLogVariable);
  if (!log || log->empty()) return open_with_system_handler(address);
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  json::Value call;
  call["open"] = std::string(address);
  const std::string line = json::to_string(call) + "\n";
  std::ofstream out(*log, std::ios::binary | std::ios::app);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (!out) return fail("Cannot open address: cannot write " + *log);
  return {};
}

const std::string_view kLinkClickScript = R"JS((function () {
  const prefixes = ["http://", "https://", "mailto:", "tel:"];
  const attach = () => {
    if (!document.body) return;
    document.body.addEventListener("click", (event) => {
      let element = event.target;
      while (element && !(element.tagName && element.tagName.toLowerCase() === "a")) {
        element = element.parentElement;
      }
      if (!element) return;
      const address = element.href;
      if (typeof address === "string" && address && prefixes.some((p) => address.startsWith(p)) && element.target === "_blank") {
        window.__TAVRO__.invoke("plugin:shell|open", { path: address }).catch(() => {});
        event.preventDefault();
      }
    });
  };
  if (document.readyState === "complete" || document.readyState === "interactive") attach();
  else window.addEventListener("DOMContentLoaded", attach);
})();)JS";

}  // namespace tavro::platform
