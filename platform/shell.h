// Handing an address to the system: the user's mail program, dialler or
// browser opens it, outside this program. The address is passed as one
// argument to the system's opener (xdg-open on Linux, the shell's "open"
// verb on Windows), never through a command interpreter; checking which
// addresses may be opened is the caller's job.
//
// When TAVRO_SHELL_LOG names a file, nothing is opened: each address is
// appended to that file as one JSON line ({"open":address}), so that tests
// can see what would have been opened.
#pragma once

#include <string_view>

#include "core/util/result.h"

namespace tavro::platform {

inline constexpr std::string_view kShellLogVariable = "TAVRO_SHELL_LOG";

// Starts the system's opener for the address and returns without waiting for
// it; the error names the cause when it cannot be started.
Status open_with_default_handler(std::string_view address);

// The page side of the opener, put into every page of a web-view window
// (WebViewConfig::page_script): a click on a link, or inside one, whose target
// is "_blank" and whose address begins "http://", "https://", "mailto:" or
// "tel:" is not followed in the window; the address goes to the window's
// command "plugin:shell|open" as {"path": address}, and the program's rule for
// that command decides whether it is opened. Every other click is left to the
// page.
extern const std::string_view kLinkClickScript;

}  // namespace tavro::platform
