// The pieces the tool handlers share inside the module.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "core/mcp/mcp.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace tavro::mcp {

// What a tool-call reply holds besides its text: the JSON-RPC members, the
// content item around the text, the id. A result is sized to fit
// kMaxReplyBytes with this much to spare.
inline constexpr size_t kReplyEnvelopeBytes = 4096;

// The bytes `text` takes written as a JSON string, quotes included.
size_t json_string_bytes(std::string_view text);

// The final component of a path when it is a name in valid UTF-8; nothing
// for a path ending in a separator, "." or "..".
std::optional<std::string> file_name_of(std::string_view path);

// The file a tool's path names: a relative path lies in the root when one is
// set, else in the working folder.
std::filesystem::path resolved_tool_path(std::string_view path, const McpOptions& options);
// The same, refused when the path holds a NUL character or, with a root set,
// resolves outside it (links followed).
Result<std::filesystem::path> tool_path(std::string_view path, const McpOptions& options);

// The argument names a tool takes, as the catalogue describes them; empty
// for a name that is no tool.
std::vector<std::string_view> tool_argument_names(std::string_view tool);

// Parameters as every tool reads them.
Result<std::string> required_text(const json::Value& arguments, std::string_view name);
std::optional<std::string> optional_text(const json::Value& arguments, std::string_view name);
std::optional<bool> optional_flag(const json::Value& arguments, std::string_view name);

// The lower-cased path ends in `ending` (ASCII letters only change case).
bool path_ends_with(std::string_view path, std::string_view ending);

// The members every file result carries for the bytes read or written.
void add_file_digest(json::Value& result, std::string_view bytes);

// The handlers, by tool.
Result<json::Value> run_inspect_package(const json::Value& arguments, const McpOptions& options);
Result<json::Value> run_write_read(const json::Value& arguments, const McpOptions& options);
Result<json::Value> run_sheet_read(const json::Value& arguments, const McpOptions& options);
Result<json::Value> run_deck_read(const json::Value& arguments, const McpOptions& options);
Result<json::Value> run_write_create_or_update(const json::Value& arguments,
                                               const McpOptions& options);
Result<json::Value> run_sheet_batch(const json::Value& arguments, const McpOptions& options);
Result<json::Value> run_deck_create_or_add_slide(const json::Value& arguments,
                                                 const McpOptions& options);
Result<json::Value> run_sanitize_dlp(const json::Value& arguments, const McpOptions& options);
Result<json::Value> run_export_pdf(const json::Value& arguments, const McpOptions& options);
Result<json::Value> run_convert_format(const json::Value& arguments, const McpOptions& options);

}  // namespace tavro::mcp
