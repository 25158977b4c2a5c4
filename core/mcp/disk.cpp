// Document files on disk: the three loaders, the payload copy, the writer of
// finished files and the optional confinement of every path to one folder.
#include "core/mcp/tools.h"

#include <filesystem>
#include <system_error>

#include "core/util/path_text.h"
#include "core/docx/docx.h"
#include "core/formats/formats.h"
#include "core/mcp/mcp.h"
#include "core/pptx/pptx.h"
#include "core/util/unicode.h"
#include "platform/links.h"
#include "platform/platform.h"

namespace tavro::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutsideRootText = "outside the folder allowed by TAVRO_MCP_ROOT";
constexpr std::string_view kNulText = "the path holds a NUL character";

// Whether `inner` is `root` or lies below it, component by component.
bool is_within(const fs::path& root, const fs::path& inner) {
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // the trailing separator of "dir/"
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> file_name_of(std::string_view path) {
  const std::string name = utf8_from_path(path_from_utf8(path).filename());
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

fs::path resolved_tool_path(std::string_view path, const McpOptions& options) {
  fs::path given = path_from_utf8(path);
  if (options.root && given.is_relative()) return *options.root / given;
  return given;
}

Result<fs::path> tool_path(std::string_view path, const McpOptions& options) {
  // A path is handed to the system as a C string, which would end at a NUL.
  if (path.find('\0') != std::string_view::npos) return fail(std::string(kNulText));
  fs::path resolved = resolved_tool_path(path, options);
  if (!options.root) return resolved;
  // Links resolve here (on Windows junctions and every other reparse point
  // too), so one inside the folder cannot point out of it. The folder is
  // resolved alike, so that both are written the same way.
  auto canonical = platform::resolved_path(resolved);
  if (!canonical) return fail(std::string(kOutsideRootText));
  auto root = platform::resolved_path(*options.root);
  if (!root || !is_within(*root, *canonical)) return fail(std::string(kOutsideRootText));
  return resolved;
}

Result<McpOptions> mcp_options_from_env() {
  McpOptions options;
  auto root = platform::env(kRootVariable);
  if (!root || trim_white_space(*root).empty()) return options;
  std::error_code ec;
  fs::path canonical = fs::canonical(path_from_utf8(trim_white_space(*root)), ec);
  if (ec || !fs::is_directory(canonical, ec)) {
    return fail("Invalid " + std::string(kRootVariable) + " " + *root + ": " +
                (ec ? ec.message() : std::string("not a folder")));
  }
  options.root = canonical;
  return options;
}

Result<std::string> read_bytes_from_disk(std::string_view path, const McpOptions& options) {
  auto resolved = tool_path(path, options);
  if (!resolved) return fail("Failed reading " + std::string(path) + ": " + resolved.error());
  auto bytes = platform::read_whole_file(*resolved);
  if (!bytes) return fail("Failed reading " + std::string(path) + ": " + bytes.error());
  return bytes;
}

Result<document::DocxDocument> read_write_doc_from_disk(std::string_view path,
                                                        const McpOptions& options) {
  auto bytes = read_bytes_from_disk(path, options);
  if (!bytes) return fail(bytes.error());
  return formats::read_document(*bytes, file_name_of(path).value_or("Document.docx"));
}

Result<workbook::XlsxWorkbook> read_sheet_wb_from_disk(std::string_view path,
                                                       const McpOptions& options) {
  auto bytes = read_bytes_from_disk(path, options);
  if (!bytes) return fail(bytes.error());
  // Both readers hand the workbook over recalculated.
  return formats::read_workbook(*bytes, file_name_of(path).value_or("Workbook.xlsx"));
}

Result<deck::PptxPresentation> read_deck_pres_from_disk(std::string_view path,
                                                        const McpOptions& options) {
  auto bytes = read_bytes_from_disk(path, options);
  if (!bytes) return fail(bytes.error());
  return formats::read_presentation(*bytes, file_name_of(path).value_or("Presentation.pptx"));
}

document::DocxExportPayload docx_doc_to_export_payload(const document::DocxDocument& document) {
  return document::payload_from_document(document);
}

Status write_bytes_creating_parents(std::string_view path, std::string_view bytes,
                                    const McpOptions& options) {
  const std::string given(path);
  auto resolved = tool_path(path, options);
  if (!resolved) return fail("Failed writing " + given + ": " + resolved.error());
  fs::path target = *resolved;
  std::error_code ec;
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) {
      return fail("Failed creating parent directory " + utf8_from_path(parent) + ": " +
                  ec.message());
    }
  }
  // A link stays a link: the file it names is the one replaced, unless
  // another account planted it where others may write.
  if (auto planted = platform::link_planted_by_others(target)) {
    return fail(ErrorKind::kInvalidInput,
                "Failed writing " + given + ": " + utf8_from_path(*planted) +
                    " is a link of another user in a folder that others may write");
  }
  if (platform::is_link(target)) {
    if (auto linked = platform::resolved_path(target)) target = *linked;
  }
  if (fs::is_directory(target, ec)) {
    return fail("Failed writing " + given + ": " +
                std::make_error_code(std::errc::is_a_directory).message());
  }
  std::optional<fs::perms> kept;
  if (auto status = fs::status(target, ec); !ec && fs::is_regular_file(status)) {
    kept = status.permissions();
  }
  // The temporary file of an earlier write of this file that a crash cut
  // short goes first; only that name, only in this folder.
  (void)platform::remove_stale_temporary_files(
      target.parent_path().empty() ? fs::path(".") : target.parent_path(),
      target.filename().string());
  auto written = platform::replace_file_contents(target, bytes);
  if (!written) return fail("Failed writing " + given + ": " + written.error());
  if (kept)
    fs::permissions(target, *kept, ec);  // best effort, as a rewrite in place would keep them
  return {};
}

}  // namespace tavro::mcp
