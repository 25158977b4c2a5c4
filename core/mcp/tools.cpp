// The tool runner: the table of the ten tools, the parameter kinds they
// share, and the four tools that only read.
#include "core/mcp/tools.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/mcp/mcp.h"
#include "core/package/package.h"
#include "core/util/json_bind.h"
#include "core/util/read_notes.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"

namespace tavro::mcp {

namespace {

using Handler = Result<json::Value> (*)(const json::Value&, const McpOptions&);

struct ToolRow {
  std::string_view name;
  Handler run;
};

constexpr ToolRow kTools[] = {
    {"tavro_inspect_package", run_inspect_package},
    {"tavro_write_read", run_write_read},
    {"tavro_sheet_read", run_sheet_read},
    {"tavro_deck_read", run_deck_read},
    {"tavro_sanitize_dlp", run_sanitize_dlp},
    {"tavro_write_create_or_update", run_write_create_or_update},
    {"tavro_sheet_batch", run_sheet_batch},
    {"tavro_deck_create_or_add_slide", run_deck_create_or_add_slide},
    {"tavro_export_pdf", run_export_pdf},
    {"tavro_convert_format", run_convert_format},
};

json::Value ok_result() {
  json::Value result;
  result["ok"] = true;
  return result;
}

}  // namespace

Result<std::string> required_text(const json::Value& arguments, std::string_view name) {
  const json::Value* value = arguments.get(name);
  if (value == nullptr || !value->is_string()) {
    return fail("Missing required string parameter '" + std::string(name) + "'");
  }
  return *value->if_string();
}

std::optional<std::string> optional_text(const json::Value& arguments, std::string_view name) {
  const json::Value* value = arguments.get(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->if_string();
}

std::optional<bool> optional_flag(const json::Value& arguments, std::string_view name) {
  const json::Value* value = arguments.get(name);
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return *value->if_bool();
}

std::optional<uint64_t> optional_index(const json::Value& arguments, std::string_view name) {
  const json::Value* value = arguments.get(name);
  if (value == nullptr) return std::nullopt;
  return value->as_u64();  // a non-negative integer written without fraction or exponent
}

bool path_ends_with(std::string_view path, std::string_view ending) {
  return ascii_lower(path).ends_with(ending);
}

void add_file_digest(json::Value& result, std::string_view bytes) {
  result["sha256"] = sha256_hex(bytes);
  result["size_bytes"] = static_cast<uint64_t>(bytes.size());
}

namespace {

// An argument the tool does not take is refused by name: a misspelt output
// path must not quietly become the default one.
Status check_argument_names(std::string_view tool, const json::Value& arguments) {
  const json::Object* given = arguments.if_object();
  if (!given) return {};
  const auto accepted = tool_argument_names(tool);
  for (const auto& [name, value] : *given) {
    if (std::find(accepted.begin(), accepted.end(), name) != accepted.end()) continue;
    std::string list;
    for (std::string_view a : accepted) list += (list.empty() ? "" : ", ") + std::string(a);
    return fail("Unknown argument '" + name + "' for " + std::string(tool) + " (it takes: " + list +
                ")");
  }
  return {};
}

}  // namespace

Result<json::Value> execute_mcp_tool(std::string_view name, const json::Value& arguments,
                                     const McpOptions& options) {
  for (const auto& tool : kTools) {
    if (tool.name != name) continue;
    if (auto checked = check_argument_names(name, arguments); !checked)
      return fail(checked.error());
    // What a read had to leave out of a damaged file goes with the result.
    ReadNotes notes;
    auto result = tool.run(arguments, options);
    if (result && result->is_object() && !notes.notes().empty()) {
      json::Value warnings = json::Array{};
      for (auto& note : notes.take()) warnings.push_back(std::move(note));
      (*result)["warnings"] = std::move(warnings);
    }
    return result;
  }
  return fail("Unknown Tavro MCP tool: " + std::string(name));
}

// --- Reading tools -------------------------------------------------------------------

Result<json::Value> run_inspect_package(const json::Value& arguments, const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  auto bytes = read_bytes_from_disk(*path, options);
  if (!bytes) return fail(bytes.error());
  auto report = package::inspect_ooxml_bytes(*bytes, file_name_of(*path).value_or("package.zip"));
  if (!report) return fail(report.error());
  json::Value result = ok_result();
  result["inspection"] = json::to_value(*report);
  result["path"] = *path;
  add_file_digest(result, *bytes);
  return result;
}

namespace {

std::string runs_text(const document::DocxParagraph& paragraph) {
  std::string text;
  for (const auto& run : paragraph.runs) text += run.text;
  return text;
}

json::Value outline_of(const std::vector<document::DocxBlock>& blocks) {
  json::Value lines = json::Array{};
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<document::DocxParagraph>(&block)) {
      lines.push_back("[" + paragraph->style + "] " + runs_text(*paragraph));
    } else if (const auto* table = std::get_if<document::DocxTable>(&block)) {
      for (const auto& row : table->rows) {
        std::string line = "[table] ";
        for (size_t i = 0; i < row.size(); ++i) {
          if (i > 0) line += " | ";
          line += row[i];
        }
        lines.push_back(std::move(line));
      }
    } else if (std::holds_alternative<document::DocxPageBreak>(block)) {
      lines.push_back("[pagebreak]");
    } else if (const auto* image = std::get_if<document::DocxImage>(&block)) {
      lines.push_back("[image " + std::to_string(image->width_px) + "px] " + image->caption);
    }
  }
  return lines;
}

}  // namespace

Result<json::Value> run_write_read(const json::Value& arguments, const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  auto document = read_write_doc_from_disk(*path, options);
  if (!document) return fail(document.error());
  json::Value result = ok_result();
  result["author"] = document->author;
  result["blocks"] = json::to_value(document->blocks);
  result["comments_count"] = static_cast<uint64_t>(document->comments.size());
  result["footer_text"] = document->footer_text;
  result["header_text"] = document->header_text;
  result["outline"] = outline_of(document->blocks);
  result["path"] = *path;
  result["stats"] = json::to_value(document->stats);
  result["title"] = document->title;
  return result;
}

namespace {

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

json::Value sheet_listing(const workbook::XlsxSheet& sheet, uint64_t index) {
  // Sorted as texts (A1, A10, A2, B1), not by row and column.
  std::vector<const workbook::XlsxCellMap::value_type*> taken;
  taken.reserve(sheet.cells.size());
  for (const auto& entry : sheet.cells) {
    // A text of spaces is a cell like any other.
    if (!entry.second.raw.empty() || !is_blank(entry.second.display)) taken.push_back(&entry);
  }
  std::sort(taken.begin(), taken.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  json::Array cells;
  cells.reserve(taken.size());
  for (const auto* entry : taken) {
    const std::string& key = entry->first;
    const workbook::XlsxCell& cell = entry->second;
    json::Object object;
    object.emplace("coord", json::Value(key));
    object.emplace("display", json::Value(cell.display.str()));
    object.emplace("formula", cell.formula ? json::Value(*cell.formula) : json::Value());
    object.emplace("numeric", cell.numeric && std::isfinite(*cell.numeric)
                                  ? json::Value(*cell.numeric)
                                  : json::Value());
    object.emplace("raw", json::Value(cell.raw.str()));
    cells.emplace_back(std::move(object));
  }
  json::Value listing;
  listing["populated_cells"] = static_cast<uint64_t>(cells.size());
  listing["cells"] = std::move(cells);
  listing["charts"] = json::to_value(sheet.charts);
  listing["cols"] = sheet.cols;
  listing["rows"] = sheet.rows;
  listing["index"] = index;
  listing["name"] = sheet.name;
  return listing;
}

}  // namespace

Result<json::Value> run_sheet_read(const json::Value& arguments, const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  const auto only = optional_index(arguments, "sheet_index");
  auto workbook = read_sheet_wb_from_disk(*path, options);
  if (!workbook) return fail(workbook.error());
  // A sheet asked for and not there is an error, not an empty listing.
  if (only && *only >= workbook->sheets.size()) {
    return fail("Foglio inesistente: sheet_index " + std::to_string(*only) + " in " + *path +
                ", che ha " + std::to_string(workbook->sheets.size()) + " fogli (indici da 0)");
  }
  json::Value sheets = json::Array{};
  for (uint64_t i = 0; i < workbook->sheets.size(); ++i) {
    if (only && *only != i) continue;
    sheets.push_back(sheet_listing(workbook->sheets[i], i));
  }
  json::Value result = ok_result();
  result["path"] = *path;
  result["sheets"] = std::move(sheets);
  result["sheets_count"] = static_cast<uint64_t>(workbook->sheets.size());
  result["title"] = workbook->title;
  return result;
}

Result<json::Value> run_deck_read(const json::Value& arguments, const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  auto presentation = read_deck_pres_from_disk(*path, options);
  if (!presentation) return fail(presentation.error());
  json::Value result = ok_result();
  result["author"] = presentation->author;
  result["path"] = *path;
  result["slides"] = json::to_value(presentation->slides);
  result["slides_count"] = static_cast<uint64_t>(presentation->slides.size());
  result["title"] = presentation->title;
  return result;
}

}  // namespace tavro::mcp
