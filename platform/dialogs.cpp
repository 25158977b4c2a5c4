// The choice between the OS's dialogs and the scripted stand-in, and the
// stand-in itself (the same on every platform).
#include "platform/dialogs.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/platform.h"

namespace tavro::platform {

namespace {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string log_line(const FileDialogRequest& request) {
  std::string line = "{\"dialog\":";
  append_json_string(line, request.kind == FileDialogKind::kOpen ? "open" : "save");
  line += ",\"file_name\":";
  if (request.kind == FileDialogKind::kSave) {
    append_json_string(line, request.file_name);
  } else {
    line += "null";
  }
  line += ",\"filters\":[";
  for (size_t i = 0; i < request.filters.size(); ++i) {
    if (i > 0) line += ',';
    line += "{\"extensions\":[";
    const auto& extensions = request.filters[i].extensions;
    for (size_t j = 0; j < extensions.size(); ++j) {
      if (j > 0) line += ',';
      append_json_string(line, extensions[j]);
    }
    line += "],\"label\":";
    append_json_string(line, request.filters[i].label);
    line += '}';
  }
  line += "],\"title\":";
  append_json_string(line, request.title);
  line += "}\n";
  return line;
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
