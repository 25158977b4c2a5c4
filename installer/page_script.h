// What the installer's window puts into every page before the page's own
// scripts: the page's alert shown as a native message box, and links with
// target "_blank" handed to the system's browser. The asset table carries the
// policy hash of exactly this text.
#pragma once

#include <string>

#include "platform/dialogs.h"
#include "platform/shell.h"

namespace tavro::installer {

inline std::string installer_page_script() {
  return std::string(platform::kAlertScript) + "\n" + std::string(platform::kLinkClickScript);
}

}  // namespace tavro::installer
