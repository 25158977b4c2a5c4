// The authoring tools: a word-processing document from paragraphs and a
// table, a batch of spreadsheet edits, one more slide. Each builds the whole
// package anew and replaces the file only when everything before succeeded.
#include "core/mcp/tools.h"

#include <utility>
#include <vector>

#include "core/calc/calc.h"
#include "core/docx/docx.h"
#include "core/formats/formats.h"
#include "core/pptx/pptx.h"
#include "core/util/json_bind.h"
#include "core/util/unicode.h"
#include "core/xlsx/xlsx.h"
#include "platform/platform.h"

namespace tavro::mcp {

namespace {

constexpr std::string_view kMakerName = "Quenmar S.r.l.";
constexpr std::string_view kNewHeaderText = "Tavro Write - Quenmar S.r.l.";
constexpr std::string_view kNewFooterText = "Confidenziale - Quenmar S.r.l.";
constexpr std::string_view kSheetEngine = "Tavro Sheet calculation engine (tool protocol)";
constexpr std::string_view kDeckEngine = "Tavro Deck presentation engine (tool protocol)";

// A regular file (or a link to one) is there; a folder is not a file. A path
// that cannot name a file names nothing, and its reading or writing fails
// with the reason.
bool names_existing_file(std::string_view path, const McpOptions& options) {
  auto resolved = tool_path(path, options);
  std::error_code ec;
  return resolved && std::filesystem::is_regular_file(*resolved, ec);
}

bool names_anything(std::string_view path, const McpOptions& options) {
  auto resolved = tool_path(path, options);
  std::error_code ec;
  return resolved && std::filesystem::exists(*resolved, ec);
}

// The written file's result: the bytes saved at `path` (parent folders made),
// the format, the path, the digest and the one member saying what was written.
Result<json::Value> saved_result(const std::string& path, const formats::FileFormat& format,
                                 const Result<std::string>& bytes, const McpOptions& options,
                                 std::string_view member, json::Value value) {
  if (!bytes) return fail(bytes.error());
  auto written = write_bytes_creating_parents(path, *bytes, options);
  if (!written) return fail(written.error());
  json::Value result;
  result["format"] = format.extension.substr(1);
  result["ok"] = true;
  result["path"] = path;
  result[member] = std::move(value);
  add_file_digest(result, *bytes);
  return result;
}

document::DocxParagraph paragraph_from(const json::Value& element) {
  document::DocxParagraph paragraph;
  paragraph.style = "normal";
  paragraph.align = "left";
  document::DocxRun run;
  if (const auto* text = element.if_string()) {
    run.text = *text;
    paragraph.runs.push_back(std::move(run));
    return paragraph;
  }
  if (const auto* style = element.get("style"); style && style->is_string()) {
    paragraph.style = *style->if_string();
  }
  if (const auto* align = element.get("align"); align && align->is_string()) {
    paragraph.align = *align->if_string();
  }
  if (paragraph.style == "bullet" || paragraph.style == "ordered") {
    paragraph.list_kind = paragraph.style;
  }
  if (const auto* text = element.get("text"); text && text->is_string())
    run.text = *text->if_string();
  const auto* bold = element.get("bold");
  // Headings are always bold.
  run.bold = (bold && bold->if_bool() && *bold->if_bool()) || paragraph.style.starts_with("h");
  const auto* italic = element.get("italic");
  run.italic = italic && italic->if_bool() && *italic->if_bool();
  paragraph.runs.push_back(std::move(run));
  return paragraph;
}

std::optional<document::DocxTable> table_from(const json::Value& table) {
  const auto* rows = table.if_array();
  if (rows == nullptr) return std::nullopt;
  document::DocxTable out;
  out.has_header = true;
  for (const auto& row : *rows) {
    const auto* cells = row.if_array();
    if (cells == nullptr) continue;
    std::vector<std::string> texts;
    texts.reserve(cells->size());
    for (const auto& cell : *cells) {
      texts.push_back(cell.is_string() ? *cell.if_string() : std::string());
    }
    out.rows.push_back(std::move(texts));
  }
  if (out.rows.empty()) return std::nullopt;
  return out;
}

}  // namespace

Result<json::Value> run_write_create_or_update(const json::Value& arguments,
                                               const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  document::DocxExportPayload payload;
  if (optional_flag(arguments, "append") == true && names_existing_file(*path, options)) {
    auto document = read_write_doc_from_disk(*path, options);
    if (!document) return fail(document.error());
    payload = docx_doc_to_export_payload(*document);
  } else {
    payload.title =
        optional_text(arguments, "title").value_or(file_name_of(*path).value_or("Document.docx"));
    payload.author = optional_text(arguments, "author").value_or(std::string(kMakerName));
    payload.header_text = std::string(kNewHeaderText);
    payload.footer_text = std::string(kNewFooterText);
  }
  if (auto header = optional_text(arguments, "header_text")) payload.header_text = *header;
  if (auto footer = optional_text(arguments, "footer_text")) payload.footer_text = *footer;
  if (const auto* paragraphs = arguments.get("paragraphs"); paragraphs && paragraphs->is_array()) {
    for (const auto& element : *paragraphs->if_array()) {
      if (element.is_string() || element.is_object())
        payload.blocks.push_back(paragraph_from(element));
    }
  }
  if (const auto* table = arguments.get("table")) {
    if (auto block = table_from(*table)) payload.blocks.push_back(std::move(*block));
  }
  const formats::FileFormat& format =
      formats::writing_format(formats::DocumentFamily::kText, *path);
  const auto blocks = static_cast<uint64_t>(payload.blocks.size());
  return saved_result(*path, format, formats::write_document(format, std::move(payload)), options,
                      "blocks_count", blocks);
}

namespace {

// A batch that would write what no file can hold (a cell past the grid, a
// formula that does not parse) is refused before anything is written.
Status check_batch_formulas(const std::vector<calc::XlsxBatchCommand>& commands) {
  if (auto checked = calc::check_batch_commands(commands); !checked) {
    return fail("Invalid argument 'commands' for tavro_sheet_batch: " + checked.error());
  }
  return {};
}

}  // namespace

Result<json::Value> run_sheet_batch(const json::Value& arguments, const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  const json::Value* commands_value = arguments.get("commands");
  if (commands_value == nullptr) return fail("Missing required array parameter 'commands'");
  auto commands =
      json::from_json<std::vector<calc::XlsxBatchCommand>>(json::to_string(*commands_value));
  if (!commands) return fail("Invalid XlsxBatchCommand payload: " + commands.error());
  if (auto formulas = check_batch_formulas(*commands); !formulas) return fail(formulas.error());

  workbook::XlsxWorkbook workbook;
  if (names_anything(*path, options)) {
    auto loaded = read_sheet_wb_from_disk(*path, options);
    if (!loaded) return fail(loaded.error());
    workbook = std::move(*loaded);
  } else {
    workbook.title = file_name_of(*path).value_or("Workbook.xlsx");
    workbook.engine = std::string(kSheetEngine);
    workbook::XlsxSheet sheet;
    sheet.id = "sheet-1";
    sheet.name = "Foglio 1";
    sheet.rows = 50;
    sheet.cols = 16;
    sheet.freeze_rows = 1;
    workbook.sheets.push_back(std::move(sheet));
  }
  auto stats = calc::execute_xlsx_batch(workbook, *commands);
  if (!stats) return fail(stats.error());
  const formats::FileFormat& format =
      formats::writing_format(formats::DocumentFamily::kSheet, *path);
  return saved_result(*path, format, formats::write_workbook(format, std::move(workbook)), options,
                      "stats", json::to_value(*stats));
}

Result<json::Value> run_deck_create_or_add_slide(const json::Value& arguments,
                                                 const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  auto slide_title = required_text(arguments, "slide_title");
  if (!slide_title) return fail(slide_title.error());
  const std::string subtitle = optional_text(arguments, "slide_subtitle").value_or("");
  const std::string notes = optional_text(arguments, "notes").value_or("");

  deck::PptxPresentation presentation;
  if (optional_flag(arguments, "append") == false || !names_anything(*path, options)) {
    presentation.title = optional_text(arguments, "presentation_title")
                             .value_or(file_name_of(*path).value_or("Deck.pptx"));
    presentation.author = std::string(kMakerName);
    presentation.engine = std::string(kDeckEngine);
  } else {
    auto loaded = read_deck_pres_from_disk(*path, options);
    if (!loaded) return fail(loaded.error());
    presentation = std::move(*loaded);
  }
  const std::string n = std::to_string(presentation.slides.size() + 1);

  deck::PptxElement heading;
  heading.id = "el-" + n + "-1";
  heading.kind = "heading";
  heading.text = *slide_title;
  if (!subtitle.empty()) heading.subtext = subtitle;
  heading.x = 6;
  heading.y = 10;
  heading.w = 88;
  heading.h = 22;
  heading.color = "#EAE6E1";
  heading.font_size = 26;

  deck::PptxSlide slide;
  slide.id = "slide-" + n;
  slide.title = *slide_title;
  slide.subtitle = subtitle;
  slide.layout = "metrics";
  slide.notes = notes;
  slide.transition = "fade";
  slide.bg = "#11100F";
  slide.elements.push_back(std::move(heading));

  std::vector<std::string> bullets;
  if (const auto* items = arguments.get("bullets"); items && items->is_array()) {
    for (const auto& item : *items->if_array()) {
      if (item.is_string()) bullets.push_back(*item.if_string());
    }
  }
  if (!bullets.empty()) {
    deck::PptxElement list;
    list.id = "el-" + n + "-2";
    list.kind = "list";
    list.text = *slide_title;
    list.x = 6;
    list.y = 36;
    list.w = 88;
    list.h = 50;
    list.color = "#EAE6E1";
    list.bg = "#1C1A19";
    list.list_items = std::move(bullets);
    slide.elements.push_back(std::move(list));
  }
  presentation.slides.push_back(std::move(slide));

  const formats::FileFormat& format =
      formats::writing_format(formats::DocumentFamily::kDeck, *path);
  return saved_result(*path, format, formats::write_presentation(format, presentation), options,
                      "slides_count", static_cast<uint64_t>(presentation.slides.size()));
}

}  // namespace tavro::mcp
