// The choice between the OS's dialogs and the scripted stand-in, the
// stand-in itself (the same on every platform), and the page script that
// sends the page's alert to the message box.
#include "platform/dialogs.h"

#include <fstream>
#include <mutex>

#include "core/util/json.h"
#include "platform/platform.h"

namespace tavro::platform {

namespace {

// Answers each file or message dialog either through the native implementation or, when the script
// variable is set and not empty, from a text file. On the scripted path the request becomes one
// JSON line for the log, then the script line whose index equals the number of earlier calls is
// taken and translated into an answer or an error. File and message dialogs share one counter, so
// the order of calls across both kinds decides which line each one gets.
std::string log_line(const FileDialogRequest& request) {
  json::Value call;
  call["dialog"] = request.kind == FileDialogKind::kOpen   ? "open"
                   : request.kind == FileDialogKind::kSave ? "save"
                                                           : "folder";
  call["file_name"] =
      request.kind == FileDialogKind::kSave ? json::Value(request.file_name) : json::Value();
  json::Value filters = json::Array{};
  for (const auto& filter : request.filters) {
    json::Value entry;
    entry["label"] = filter.label;
    entry["extensions"] = json::Array{};
    for (const auto& extension : filter.extensions) entry["extensions"].push_back(extension);
    filters.push_back(std::move(entry));
  }
  call["filters"] = std::move(filters);
  call["title"] = request.title;
  return json::to_string(call) + "\n";
}

std::string_view level_name(MessageLevel level) {
  switch (level) {
    case MessageLevel::kInfo: return "info";
    case MessageLevel::kWarning: return "warning";
    case MessageLevel::kError: return "error";
  }
  // Reached only for a value outside the enum, since the switch covers every enumerator.
  return "info";
}

std::string_view buttons_name(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk: return "ok";
    case MessageButtons::kOkCancel: return "ok_cancel";
    case MessageButtons::kYesNo: return "yes_no";
  }
  return "ok";
}

std::string log_line(const MessageDialogRequest& request) {
  json::Value call;
  call["buttons"] = std::string(buttons_name(request.buttons));
  // A lone OK button has no second button, so the flag is ignored there and the key is left out.
  if (request.second_is_default && request.buttons != MessageButtons::kOk)
    call["default"] = request.buttons == MessageButtons::kYesNo ? "no" : "cancel";
  call["dialog"] = "message";
  call["level"] = std::string(level_name(request.level));
  call["text"] = request.text;
  call["title"] = request.title;
  return json::to_string(call) + "\n";
}

// Held across counting, logging and reading, so the order of log lines matches the order in which
// script lines are handed out.
std::mutex scripted_mutex;
std::string scripted_path;  // calls are counted per script
size_t scripted_calls = 0;

// Logs the call and takes the script's next line; nullopt when none is left.
Result<std::optional<std::string>> next_scripted_answer(const std::string& script,
                                                        const std::string& line) {
  std::lock_guard lock(scripted_mutex);
  // Only the latest path is remembered: going back to an earlier script starts again at its first
  // line.
  if (script != scripted_path) {
    scripted_path = script;
    scripted_calls = 0;
  }
  // Counted before the script is read, so a call that fails to read it still uses up a line.
  const size_t call = scripted_calls++;
  const std::string log = env(kDialogLogVariable).value_or(script + ".log");
  {
    // The inner scope closes the stream, so the log line is written out before the script is read.
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  auto text = read_whole_file(script);
  if (!text) return fail("Scripted dialog: cannot read " + script + ": " + text.error());
  size_t start = 0;
  // Skips one line per earlier call. With "a\nb" and call 1, start moves to 2 and yields "b"; with
  // call 2 no newline is left, so start becomes 4, past the size of 3, and the loop ends.
  for (size_t i = 0; i < call && start <= text->size(); ++i) {
    size_t end = text->find('\n', start);
    start = end == std::string::npos ? text->size() + 1 : end + 1;
  }
  // Equality covers an empty file and the end after a final newline; a blank line in the middle
  // still counts as an empty answer.
  if (start >= text->size()) return std::optional<std::string>{};
  size_t end = text->find('\n', start);
  std::string answer =
      text->substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Lets scripts with CRLF line ends match the same keywords.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return std::optional<std::string>{std::move(answer)};
}

Result<DialogAnswer> run_scripted_dialog(const FileDialogRequest& request,
                                         const std::string& script) {
  auto answer = next_scripted_answer(script, log_line(request));
  if (!answer) return fail(answer.error());
  if (!*answer || (*answer)->empty() || **answer == "cancel") return DialogAnswer{};
  const std::string& text = **answer;
  // The prefix includes its space: "fail disk full" gives the error "disk full", while a bare
  // "fail" is taken as a path.
  if (text.starts_with("fail ")) return fail(text.substr(5));
  // Going through u8string makes the path read the bytes as UTF-8 instead of the platform's narrow
  // encoding.
  return DialogAnswer{std::filesystem::path(std::u8string(text.begin(), text.end()))};
}

Result<MessageAnswer> run_scripted_message(const MessageDialogRequest& request,
                                           const std::string& script) {
  auto answer = next_scripted_answer(script, log_line(request));
  if (!answer) return fail(answer.error());
  // A missing line becomes empty text, which matches no keyword and ends as kCancel.
  const std::string text = answer->value_or("");
  if (text.starts_with("fail ")) return fail(text.substr(5));
  if (text == "yes") return MessageAnswer::kYes;
  if (text == "no") return MessageAnswer::kNo;
  if (text == "ok") return MessageAnswer::kOk;
  return MessageAnswer::kCancel;
}

}  // namespace

Result<DialogAnswer> run_file_dialog(const FileDialogRequest& request) {
  if (auto script = env(kDialogScriptVariable); script && !script->empty()) {
    return run_scripted_dialog(request, *script);
  }
  return run_native_file_dialog(request);
}

Result<MessageAnswer> run_message_dialog(const MessageDialogRequest& request) {
  if (auto script = env(kDialogScriptVariable); script && !script->empty()) {
    return run_scripted_message(request, *script);
  }
  return run_native_message_dialog(request);
}

// Only undefined becomes empty text, so alert(null) shows "null". The empty catch keeps a failed
// invoke from surfacing as an unhandled rejection in the page.
const std::string_view kAlertScript = R"JS((function () {
  window.alert = function (message) {
    const text = message === undefined ? "" : String(message);
    window.__TAVRO__.invoke("plugin:dialog|message", { message: text }).catch(() => {});
  };
})();)JS";

}  // namespace tavro::platform
