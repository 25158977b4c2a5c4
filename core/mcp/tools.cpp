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

size_t json_string_bytes(std::string_view text) {
  size_t bytes = text.size() + 2;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      bytes += 1;
    } else if (c < 0x20) {
      bytes += 5;
    }
  }
  return bytes;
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

// What a sheet listing keeps of a reply's bytes: the envelope, the note of
// a cut listing and the warnings of a damaged file fit in the rest.
constexpr size_t kListingReserveBytes = size_t{64} << 10;

// `sheet_index` as tavro_sheet_read takes it: a whole number (1.0 counts as
// 1) or nothing (absent or null). Anything else is refused by name, since
// reading every sheet instead is not what was asked.
Result<std::optional<uint64_t>> sheet_index_argument(const json::Value& arguments) {
  const json::Value* value = arguments.get("sheet_index");
  if (value == nullptr || value->is_null()) return std::optional<uint64_t>();
  if (auto whole = value->as_u64()) return std::optional<uint64_t>(*whole);
  if (auto number = value->as_f64(); value->type() == json::Type::kFloat && *number >= 0 &&
                                     *number < 9007199254740992.0 &&
                                     std::floor(*number) == *number) {
    return std::optional<uint64_t>(static_cast<uint64_t>(*number));
  }
  return fail(
      "Invalid argument 'sheet_index' for tavro_sheet_read: expected a whole number from "
      "0 (the sheet's 0-based position), got " +
      json::to_string(*value));
}

// One cell a listing shows: the cell, its row (1-based; kNoRow for a key
// that is no reference) and the bytes its object adds to the reply's text.
constexpr uint64_t kNoRow = UINT64_MAX;
struct ListedCell {
  std::string_view key;
  const workbook::XlsxCell* cell = nullptr;
  uint64_t row = kNoRow;
  size_t bytes = 0;
};

// The cell's object exactly as the compact writer writes cell_object().
void write_cell_object(std::string& out, std::string_view key, const workbook::XlsxCell& cell) {
  out += "{\"coord\":";
  json::write_escaped_string(out, key);
  out += ",\"display\":";
  json::write_escaped_string(out, cell.display.view());
  out += ",\"formula\":";
  if (cell.formula)
    json::write_escaped_string(out, *cell.formula);
  else
    out += "null";
  out += ",\"numeric\":";
  if (cell.numeric && std::isfinite(*cell.numeric))
    json::write_f64(out, *cell.numeric);
  else
    out += "null";
  out += ",\"raw\":";
  json::write_escaped_string(out, cell.raw.view());
  out += "}";
}

json::Value cell_object(std::string_view key, const workbook::XlsxCell& cell) {
  json::Object object;
  object.emplace("coord", json::Value(key));
  object.emplace("display", json::Value(cell.display.view()));
  object.emplace("formula", cell.formula ? json::Value(*cell.formula) : json::Value());
  object.emplace("numeric", cell.numeric && std::isfinite(*cell.numeric)
                                ? json::Value(*cell.numeric)
                                : json::Value());
  object.emplace("raw", json::Value(cell.raw.view()));
  return json::Value(std::move(object));
}

// The cells a sheet lists, sorted as texts (A1, A10, A2, B1), not by row
// and column, each with its size in the reply.
std::vector<ListedCell> listed_cells(const workbook::XlsxSheet& sheet) {
  std::vector<ListedCell> cells;
  cells.reserve(sheet.cells.size());
  for (const auto& entry : sheet.cells) {
    // A text of spaces is a cell like any other.
    if (entry.second.raw.empty() && is_blank(entry.second.display)) continue;
    ListedCell listed;
    listed.key = entry.first.view();
    listed.cell = &entry.second;
    if (auto at = workbook::cell_ref_to_coords(listed.key)) listed.row = at->row + 1;
    cells.push_back(listed);
  }
  std::sort(cells.begin(), cells.end(),
            [](const ListedCell& a, const ListedCell& b) { return a.key < b.key; });
  std::string scratch;
  for (auto& listed : cells) {
    scratch.clear();
    write_cell_object(scratch, listed.key, *listed.cell);
    listed.bytes = json_string_bytes(scratch) - 2 + 1;  // inside the text, with its comma
  }
  return cells;
}

// How much of one sheet a cut reply shows: its first `rows_shown` rows whole.
struct SheetCut {
  uint64_t rows_shown = 0;
};

json::Value sheet_listing(const workbook::XlsxSheet& sheet, uint64_t index,
                          const std::vector<ListedCell>& cells, std::optional<SheetCut> cut) {
  json::Array shown;
  for (const auto& listed : cells) {
    if (cut && listed.row > cut->rows_shown) continue;
    shown.push_back(cell_object(listed.key, *listed.cell));
  }
  json::Value listing;
  listing["populated_cells"] = static_cast<uint64_t>(shown.size());
  listing["cells"] = std::move(shown);
  listing["charts"] = json::to_value(sheet.charts);
  listing["cols"] = sheet.cols;
  listing["rows"] = sheet.rows;
  listing["index"] = index;
  listing["name"] = sheet.name;
  if (cut) {
    listing["cells_in_sheet"] = static_cast<uint64_t>(cells.size());
    listing["rows_shown"] = cut->rows_shown;
  }
  return listing;
}

// The first rows of `cells` whose objects fit in `room` bytes: the number of
// the last row shown (every row before the first one that does not fit).
uint64_t rows_that_fit(const std::vector<ListedCell>& cells, size_t room) {
  std::vector<std::pair<uint64_t, size_t>> by_row;  // row, bytes
  by_row.reserve(cells.size());
  for (const auto& listed : cells) by_row.emplace_back(listed.row, listed.bytes);
  std::sort(by_row.begin(), by_row.end());
  size_t used = 0;
  uint64_t last = 0;
  for (size_t i = 0; i < by_row.size();) {
    const uint64_t row = by_row[i].first;
    size_t row_bytes = 0;
    size_t j = i;
    for (; j < by_row.size() && by_row[j].first == row; ++j) row_bytes += by_row[j].second;
    // Keys that are no reference come last and only with the whole sheet.
    if (row == kNoRow) return last;
    if (used + row_bytes > room) return row - 1;
    used += row_bytes;
    last = row;
    i = j;
  }
  return last;
}

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

Result<json::Value> run_sheet_read(const json::Value& arguments, const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  auto only = sheet_index_argument(arguments);
  if (!only) return fail(only.error());
  auto workbook = read_sheet_wb_from_disk(*path, options);
  if (!workbook) return fail(workbook.error());
  const uint64_t sheet_count = workbook->sheets.size();
  // A sheet asked for and not there is an error, not an empty listing.
  if (*only && **only >= sheet_count) {
    return fail("Invalid argument 'sheet_index' for tavro_sheet_read: " + std::to_string(**only) +
                " is past the last sheet of " + *path + ", which has " +
                plural(sheet_count, "sheet", "sheets") +
                (sheet_count > 0 ? " (indices 0 to " + std::to_string(sheet_count - 1) + ")" : ""));
  }
  std::vector<uint64_t> indices;
  for (uint64_t i = 0; i < sheet_count; ++i) {
    if (!*only || **only == i) indices.push_back(i);
  }
  std::vector<std::vector<ListedCell>> cells;
  cells.reserve(indices.size());
  for (uint64_t i : indices) cells.push_back(listed_cells(workbook->sheets[i]));

  json::Value result = ok_result();
  result["path"] = *path;
  result["sheets_count"] = sheet_count;
  result["title"] = workbook->title;
  auto with_sheets = [&](const std::vector<std::optional<SheetCut>>& cuts) {
    json::Value sheets = json::Array{};
    for (size_t k = 0; k < indices.size(); ++k) {
      sheets.push_back(sheet_listing(workbook->sheets[indices[k]], indices[k], cells[k], cuts[k]));
    }
    result["sheets"] = std::move(sheets);
  };

  // The reply's text with every cell, measured before any cell object is built.
  std::vector<std::optional<SheetCut>> cuts(indices.size());
  const std::vector<ListedCell> none;
  {
    json::Value frame = result;
    json::Value sheets = json::Array{};
    for (uint64_t i : indices) {
      sheets.push_back(sheet_listing(workbook->sheets[i], i, none, std::nullopt));
    }
    frame["sheets"] = std::move(sheets);
    size_t room = kMaxReplyBytes - kListingReserveBytes;
    const size_t frame_bytes = json_string_bytes(json::to_string(frame));
    room = frame_bytes < room ? room - frame_bytes : 0;
    std::optional<size_t> first_cut;
    for (size_t k = 0; k < indices.size(); ++k) {
      size_t sheet_bytes = 0;
      for (const auto& listed : cells[k]) sheet_bytes += listed.bytes;
      if (!first_cut && sheet_bytes <= room) {
        room -= sheet_bytes;
        continue;
      }
      if (!first_cut) {
        first_cut = k;
        cuts[k] = SheetCut{rows_that_fit(cells[k], room)};
      } else {
        cuts[k] = SheetCut{0};
      }
    }
    if (!first_cut) {
      with_sheets(cuts);
      return result;
    }
    // Cut: the first rows that fit, said in the text and in the structure.
    const size_t k = *first_cut;
    const workbook::XlsxSheet& sheet = workbook->sheets[indices[k]];
    uint64_t last_row = 0;
    uint64_t cells_shown = 0;
    for (const auto& listed : cells[k]) {
      if (listed.row != kNoRow) last_row = std::max(last_row, listed.row);
      if (listed.row <= cuts[k]->rows_shown) ++cells_shown;
    }
    // The rows up to the last that holds a cell: the grid's row count may run further.
    const uint64_t rows_in_sheet = last_row;
    const uint64_t rows_shown = cuts[k]->rows_shown;
    const size_t emptied = indices.size() - k - 1;
    std::string message =
        "Reply cut to stay within the " + std::to_string(kMaxReplyBytes >> 20) +
        " MiB reply limit (kMaxReplyBytes): sheet '" + sheet.name + "' (index " +
        std::to_string(indices[k]) + ") is listed with " +
        (rows_shown == 0 ? std::string("none") : "rows 1 to " + std::to_string(rows_shown)) +
        " of its " + plural(rows_in_sheet, "row", "rows") + " (" + std::to_string(cells_shown) +
        " of " + plural(cells[k].size(), "cell", "cells") + ")";
    if (emptied > 0) {
      message += emptied == 1 ? "; the sheet after it is listed without its cells"
                              : "; the " + std::to_string(emptied) +
                                    " sheets after it are listed without their cells";
      message += " (sheet_index reads one sheet alone)";
    }
    message +=
        ". tavro_sheet_read takes no row range or offset, so the rows after these cannot be "
        "read through it.";
    json::Value& truncated = result["truncated"];
    truncated["cells_in_sheet"] = static_cast<uint64_t>(cells[k].size());
    truncated["cells_shown"] = cells_shown;
    truncated["limit_bytes"] = static_cast<uint64_t>(kMaxReplyBytes);
    truncated["message"] = std::move(message);
    truncated["rows_in_sheet"] = rows_in_sheet;
    truncated["rows_shown"] = rows_shown;
    truncated["sheet"] = sheet.name;
    truncated["sheet_index"] = indices[k];
  }
  with_sheets(cuts);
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
