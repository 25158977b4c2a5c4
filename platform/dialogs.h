// The native open-file and save-file dialogs. They are modal and blocking:
// the caller waits until the user closes the dialog. A cancelled dialog gives
// no path; a dialog that cannot be shown at all (no display, no toolkit) is
// an error.
//
// When TAVRO_DIALOG_SCRIPT names a file, a scripted stand-in answers instead
// of the OS, so that the service can be driven without a desktop: the n-th
// dialog call takes the n-th line of that file ("cancel", "fail <text>", or
// the path to answer; no line left means cancel), and every call is appended
// as one JSON line ({"dialog","file_name","filters","title"}) to the file
// that TAVRO_DIALOG_LOG names, else to the script's path with ".log" added.
// A message box takes its line too ("yes", "no", "ok", "cancel" or "fail
// <text>"; anything else or no line left means dismissed) and logs
// {"buttons","dialog":"message","level","text","title"}, with "default" ("no" or
// "cancel") when the second button is the default one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace tavro::platform {

inline constexpr std::string_view kDialogScriptVariable = "TAVRO_DIALOG_SCRIPT";
inline constexpr std::string_view kDialogLogVariable = "TAVRO_DIALOG_LOG";

struct FileFilter {
  std::string label;
  std::vector<std::string> extensions;  // without the dot
};

// kFolder picks a folder instead of a file.
enum class FileDialogKind { kOpen, kSave, kFolder };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::kOpen;
  std::string title;
  std::vector<FileFilter> filters;
  std::string file_name;  // the proposed name of a save dialog
};

// The chosen path, or nullopt when the user cancelled.
using DialogAnswer = std::optional<std::filesystem::path>;

// Shows the dialog (the scripted stand-in when it is configured) and waits.
Result<DialogAnswer> run_file_dialog(const FileDialogRequest& request);

// The OS's own dialog, whatever the environment says.
Result<DialogAnswer> run_native_file_dialog(const FileDialogRequest& request);

enum class MessageLevel { kInfo, kWarning, kError };
enum class MessageButtons { kOk, kOkCancel, kYesNo };

struct MessageDialogRequest {
  MessageLevel level = MessageLevel::kInfo;
  MessageButtons buttons = MessageButtons::kOk;
  std::string title;
  std::string text;
  // The default button, the one Return presses: Yes (or OK), or with this
  // set No (or Cancel). The box has no owner window.
  bool second_is_default = false;
};

// kCancel also stands for a box closed without a button (Escape, its close
// button).
enum class MessageAnswer { kOk, kCancel, kYes, kNo };

// Shows the message box (the scripted stand-in when it is configured) and
// waits for the answer.
Result<MessageAnswer> run_message_dialog(const MessageDialogRequest& request);
Result<MessageAnswer> run_native_message_dialog(const MessageDialogRequest& request);

// The page side of the message box, put into every page of a web-view
// window (WebViewConfig::page_script): the page's alert(text) does not show
// the web view's own box; it hands the text to the window's command
// "plugin:dialog|message" as {"message": text} and returns at once, and the
// program shows its native message box.
extern const std::string_view kAlertScript;

// For a program that runs the toolkit's main loop itself (the desktop
// window): dialogs are then posted to that loop instead of a loop of their
// own. Call it before the first dialog. A dialog asked for on the loop's own
// thread then runs there directly, in a nested loop.
void use_host_dialog_loop();

}  // namespace tavro::platform
