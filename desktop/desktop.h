// The desktop program's shell: the window it opens, what the page in that
// window may call, the question asked before closing with unsaved documents,
// and the short wait for the in-process document service. The document work
// itself goes over HTTP to the service; nothing here touches documents.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/server.h"
#include "core/util/result.h"
#include "platform/dialogs.h"
#include "platform/page_commands.h"
#include "platform/window_ops.h"

namespace tavro::desktop {

// Identity and window.
inline constexpr std::string_view kProductName = "Tavro";
inline constexpr std::string_view kVersion = "3.0.0";
inline constexpr std::string_view kIdentifier = "it.quenmar.tavro";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Tavro by Quenmar";
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 1024;
inline constexpr int kWindowMinHeight = 680;
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' http://127.0.0.1:4399 http://localhost:4399; script-src 'self' "
    "'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob: "
    "http://127.0.0.1:4399; "
    "connect-src 'self' http://127.0.0.1:4399 http://localhost:4399; object-src 'none'";

// Where the page comes from: the built front end that the service serves on
// its own address, or, when TAVRO_DESKTOP_DEV is "1", the development server.
inline constexpr std::string_view kServiceAddress = "127.0.0.1:4399";
inline constexpr uint16_t kServicePort = 4399;
inline constexpr std::string_view kBuiltFrontEndUrl = "http://127.0.0.1:4399/";
inline constexpr std::string_view kDevelopmentUrl = "http://localhost:5173/";
// The in-process service reads the same variable and then trusts the
// development server's origin (server::kDevelopmentOrigin).
inline constexpr std::string_view kDevelopmentVariable = server::kDevelopmentVariable;
std::string front_end_url();

// The window icons, smallest first, relative to the program's folder.
inline constexpr std::string_view kIconFiles[] = {"icons/32x32.png", "icons/128x128.png",
                                                  "icons/128x128@2x.png", "icons/icon.ico"};

// Start-up.
inline constexpr std::chrono::milliseconds kReadinessBudget{600};
inline constexpr std::chrono::milliseconds kAttemptTimeout{40};
inline constexpr std::chrono::milliseconds kAttemptPause{25};
inline constexpr size_t kContextThreadStack = size_t{8} << 20;
inline constexpr int kFatalExitCode = 101;
inline constexpr std::string_view kSpawnFailureText = "failed to spawn thread";
inline constexpr std::string_view kContextThreadFailureText =
    "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextFailureText =
    "the generated application context failed during its creation";
inline constexpr std::string_view kRunFailureText =
    "Failed running Tavro by Quenmar native desktop runtime";

// Tries to connect to 127.0.0.1:`port` until one attempt succeeds or the
// budget has passed (each attempt up to `attempt`, `pause` after a failed
// one). True when the port answered.
bool wait_until_listening(uint16_t port, std::chrono::milliseconds budget = kReadinessBudget,
                          std::chrono::milliseconds attempt = kAttemptTimeout,
                          std::chrono::milliseconds pause = kAttemptPause);

// The close guard.
inline constexpr std::string_view kCloseTitle = "Modifiche non salvate - Tavro by Quenmar";
inline constexpr std::string_view kCloseText =
    "Ci sono documenti con modifiche non salvate in Tavro.\nChiudere comunque senza salvare?";
platform::MessageDialogRequest close_question();

// Whether a close request may go ahead: at once without unsaved documents,
// else only when the user answers Yes (a box that cannot be shown keeps the
// window open).
bool close_guard(bool unsaved_documents);

// Where the close guard learns about unsaved documents. While this process's
// own service serves the port, its flag answers; when that service could not
// bind (another process already holds the port), the service that the window
// really talks to is asked over HTTP. Such a service that answers nothing
// usable counts as having unsaved documents; a port where nothing listens
// counts as none.
class UnsavedDocuments {
 public:
  void own_service_started() { own_service_ = true; }
  void own_service_ended() { own_service_ = false; }
  bool read() const;

 private:
  std::atomic<bool> own_service_{false};
};
inline constexpr std::chrono::milliseconds kFlagReadTimeout{2000};
inline constexpr std::string_view kDirtyStatePath = "/api/ooxml/os/dirty-state";
// The flag as another service on the port reports it; nullopt when nothing
// listens there, an error when it answers but not with the flag.
Result<std::optional<bool>> read_service_flag(uint16_t port, std::chrono::milliseconds timeout);

// The page's commands run by the window's command channel
// (platform/page_commands.h), with this program's name and grant.
platform::PageApp page_app();
// A host of the page's commands for this program (tests give their own).
class CommandHost : public platform::CommandHost {
 public:
  CommandHost();
};

// The commands that the window `main` grants its own pages, as
// "plugin:<plug-in>|<command>" keys, sorted.
const std::vector<std::string>& granted_commands();
bool is_granted(std::string_view key);

using platform::CommandCaller;

// The origin of an address ("scheme://host[:port]", lower case), empty when
// it has none.
std::string url_origin(std::string_view url);

// A page's command runs through platform::run_page_command, with the
// window's CommandCaller.
using platform::run_page_command;

// The address rule of the shell's open command: "mailto:", "tel:", "http://"
// or "https://", then a word character and at least one more character, and
// as a whole an address without spaces, control characters or characters
// that an address never holds unescaped; an http(s) address needs a host.
Status check_openable_address(std::string_view address);

}  // namespace tavro::desktop
