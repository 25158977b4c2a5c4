#include "core/server/service.h"

#include <array>
#include <utility>

#include "platform/platform.h"

namespace tavro::server {

namespace fs = std::filesystem;

std::string_view static_content_type(std::string_view filename) {
  auto dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "text/html; charset=utf-8";
  std::string_view ext = filename.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
      {"js", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"json", "application/json; charset=utf-8"},
      {"woff2", "font/woff2"},
  }};
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "text/html; charset=utf-8";
}

Reply serve_static_file(const fs::path& root, std::string_view path,
                        const std::optional<std::string>& origin) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string relative = path.empty() ? "index.html" : std::string(path);
  const fs::path as_path(std::u8string(relative.begin(), relative.end()));
  const bool drive = relative.size() >= 2 && relative[1] == ':';
  if (relative.find("..") != std::string::npos || relative.find('\\') != std::string::npos ||
      drive || as_path.has_root_path()) {
    return error_reply(400, "Invalid static asset path", origin);
  }
  fs::path file = root / as_path;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) file = root / "index.html";
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return error_reply(404, "Static asset not found", origin);
  Reply reply;
  auto name = file.filename().u8string();
  reply.headers.push_back(
      {"Content-Type", std::string(static_content_type(std::string_view(
                           reinterpret_cast<const char*>(name.data()), name.size())))});
  reply.body = std::move(*bytes);
  return reply;
}

fs::path choose_static_root(const std::optional<fs::path>& program) {
  std::vector<fs::path> candidates = {"dist", "../dist", "../../dist"};
  if (program && program->has_parent_path()) {
    const fs::path dir = program->parent_path();
    for (const char* relative : {"dist", "../dist", "../../dist", "../../../dist"}) {
      candidates.push_back(dir / relative);
    }
  }
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate / "index.html", ec)) return candidate;
  }
  return "dist";
}

}  // namespace tavro::server
