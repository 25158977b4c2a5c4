// The choice between the OS's dialogs and the scripted stand-in, and the
// stand-in itself (the same on every platform).
#include "platform/dialogs.h"

#include <fstream>
#include <mutex>

#include "core/util/json.h"
#include "platform/platform.h"

namespace tavro::platform {

namespace {

std::string log_line(const FileDialogRequest& request) {
  json::Value call;
  call["dialog"] = request.kind == FileDialogKind::kOpen   ? "open"
                   : request.kind == FileDialogKind::kSave ? "save"
                                                           : "folder";
  call["file_name"] = request.kind == FileDialogKind::kSave ? json::Value(request.file_name) : json::Value();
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

std::mutex scripted_mutex;
size_t scripted_calls = 0;

Result<DialogAnswer> run_scripted_dialog(const FileDialogRequest& request, const std::string& script) {
  std::lock_guard lock(scripted_mutex);
  const size_t call = scripted_calls++;
  const std::string log = env(kDialogLogVariable).value_or(script + ".log");
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    const std::string line = log_line(request);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  auto text = read_whole_file(script);
  if (!text) return fail("Scripted dialog: cannot read " + script + ": " + text.error());
  size_t start = 0;
  for (size_t i = 0; i < call && start <= text->size(); ++i) {
    size_t end = text->find('\n', start);
    start = end == std::string::npos ? text->size() + 1 : end + 1;
  }
  if (start >= text->size()) return DialogAnswer{};
  size_t end = text->find('\n', start);
  std::string answer = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (answer.empty() || answer == "cancel") return DialogAnswer{};
  if (answer.starts_with("fail ")) return fail(answer.substr(5));
  return DialogAnswer{std::filesystem::path(std::u8string(answer.begin(), answer.end()))};
}

}  // namespace

Result<DialogAnswer> run_file_dialog(const FileDialogRequest& request) {
  if (auto script = env(kDialogScriptVariable); script && !script->empty()) {
    return run_scripted_dialog(request, *script);
  }
  return run_native_file_dialog(request);
}

}  // namespace tavro::platform
