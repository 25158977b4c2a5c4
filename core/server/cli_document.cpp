#include "core/server/server.h"

#include <array>
#include <filesystem>

#include "core/util/unicode.h"
#include "core/workspace/workspace.h"
#include "platform/platform.h"

namespace tavro::server {

namespace {

constexpr std::array<std::string_view, 6> kDocumentEndings = {".docx", ".xlsx", ".pptx",
                                                              ".odt",  ".ods",  ".odp"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim_quotes(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// A link hands its value to the file system unseen, so a link may not name a
// share (\\server\x, //server/x) or a device (\\.\x, \\?\x, NUL.docx): opening
// either from a clicked link can leak credentials or hang the service.
bool names_share_or_device(std::string_view value) {
  if (value.size() >= 2 && (value[0] == '\\' || value[0] == '/') &&
      (value[1] == '\\' || value[1] == '/')) {
    return true;
  }
  auto slash = value.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? value : value.substr(slash + 1);
  if (last.size() >= 2 && last[1] == ':') last.remove_prefix(2);
  return workspace::is_reserved_device_name(last);
}

std::optional<std::string> link_value(std::string_view link) {
  std::string value;
  if (auto at = link.find("path="); at != std::string_view::npos) {
    std::string_view rest = link.substr(at + 5);
    value = percent_decode_uri_path(rest.substr(0, rest.find('&')));
  } else {
    std::string_view rest = link;
    while (rest.starts_with("tavro://open/")) rest.remove_prefix(13);
    while (rest.starts_with("tavro://")) rest.remove_prefix(8);
    value = percent_decode_uri_path(rest);
  }
  if (names_share_or_device(value)) return std::nullopt;
  return value;
}

bool is_document(const std::string& value) {
  const std::string lower = to_lower(value);
  bool known = false;
  for (auto ending : kDocumentEndings) known = known || lower.ends_with(ending);
  if (!known) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(
      std::filesystem::path(std::u8string(value.begin(), value.end())), ec);
}

}  // namespace

std::string percent_decode_uri_path(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]);
      int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c == '+' ? ' ' : c);
  }
  return utf8_lossy(bytes);
}

std::optional<std::string> extract_cli_document_arg(std::span<const std::string> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = trim_quotes(args[i]);
    if (arg.empty() || arg.front() == '-') continue;
    std::optional<std::string> value;
    if (to_lower(arg).starts_with("tavro://")) {
      value = link_value(arg);
    } else {
      value = std::string(arg);
    }
    if (!value || !is_document(*value)) continue;
    const std::filesystem::path path(std::u8string(value->begin(), value->end()));
    if (auto canonical = platform::canonical_path_text(path)) return utf8_lossy(*canonical);
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> refused_document_arg(std::span<const std::string> args) {
  if (extract_cli_document_arg(args)) return std::nullopt;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i].front() == '-') continue;
    return "No document to open at start: " + args[i] +
           " is not an existing .docx, .xlsx, .pptx, .odt, .ods or .odp file";
  }
  return std::nullopt;
}

}  // namespace tavro::server
