// The catalogue of the ten tools, as one declarative table. The schemas are
// informative: the tools read and check their arguments themselves.
#include "core/mcp/tools.h"

#include <vector>

#include "core/mcp/mcp.h"

namespace tavro::mcp {

namespace {

enum class Kind {
  kString,
  kBoolean,
  kInteger,
  kArrayAny,
  kArrayOfStringRows,
  kArrayOfObjects,
  kArrayOfStrings
};

struct Property {
  std::string_view name;
  Kind kind;
  std::string_view description;  // empty: the schema has no description
};

struct Tool {
  std::string_view name;
  std::string_view description;
  std::vector<Property> properties;
  std::vector<std::string_view> required;
};

const std::vector<Tool>& tools() {
  static const std::vector<Tool> table = {
      {"tavro_inspect_package",
       "Inspects an OOXML (.docx, .xlsx, .pptx) or OpenDocument (.odt, .ods, .odp) ZIP package on "
       "disk, returning SHA-256, OPC/ZIP entries, compression ratios, and metadata.",
       {{"path", Kind::kString, "Absolute or relative disk path to the document package."}},
       {"path"}},
      {"tavro_sanitize_dlp",
       "Performs Zeva-Vidoz Data Loss Prevention (DLP) metadata scrubbing on an OOXML (.docx, "
       ".xlsx, .pptx) file on disk, scrubbing author/company/revision identifiers.",
       {{"path", Kind::kString, "Source OOXML file path."},
        {"output_path", Kind::kString,
         "Optional target output path; overwrites source in-place if omitted."}},
       {"path"}},
      {"tavro_write_read",
       "Reads a WordprocessingML (.docx) or OpenDocument Text (.odt) document from disk and "
       "returns structured blocks, plain text, headers/footers, comments, and statistics.",
       {{"path", Kind::kString, "Path to .docx or .odt file."}},
       {"path"}},
      {"tavro_write_create_or_update",
       "Authors or updates a .docx or .odt document on disk with paragraphs, headings, bullet "
       "lists, tables, and headers/footers.",
       {{"path", Kind::kString, "Destination .docx or .odt path."},
        {"title", Kind::kString, ""},
        {"author", Kind::kString, ""},
        {"header_text", Kind::kString, ""},
        {"footer_text", Kind::kString, ""},
        {"append", Kind::kBoolean, "If true and file exists, appends blocks instead of replacing."},
        {"paragraphs", Kind::kArrayAny,
         "Array of strings or objects { style: 'h1'|'h2'|'h3'|'normal'|'bullet'|'ordered'|'quote'|"
         "'code', text: string, bold?: boolean }"},
        {"table", Kind::kArrayOfStringRows,
         "Optional 2D array of strings (rows x cols) to append as a structured table."}},
       {"path"}},
      {"tavro_sheet_read",
       "Reads an Excel (.xlsx) or OpenDocument Spreadsheet (.ods) workbook from disk, evaluates "
       "all formulas with the built-in dependency-graph (DAG) formula engine, and returns sheets, "
       "cells, and charts.",
       {{"path", Kind::kString, "Path to .xlsx or .ods file."},
        {"sheet_index", Kind::kInteger, "Optional 0-based sheet index filter."}},
       {"path"}},
      {"tavro_sheet_batch",
       "Executes atomic spreadsheet batch mutations (set_cell, set_range_values, apply_style, "
       "clear_range, add_sheet, set_named_range, add_chart, add_validation, "
       "add_conditional_format) "
       "on an .xlsx or .ods file on disk, evaluates formulas, and saves.",
       {{"path", Kind::kString,
         "Target .xlsx or .ods file path (created automatically if missing)."},
        {"commands", Kind::kArrayOfObjects,
         "Array of XlsxBatchCommand objects, each tagged by op, e.g. "
         "{\"op\": \"set_cell\", \"sheet\": \"Foglio 1\", \"coord\": \"B2\", \"raw\": "
         "\"=SUM(C2:C5)\"}, "
         "{\"op\": \"set_range_values\", \"start_coord\": \"C2\", \"values\": [[\"10\"], "
         "[\"20\"]]}, "
         "{\"op\": \"apply_style\", \"range\": \"A1:B1\", \"style\": {\"bold\": true}}, "
         "{\"op\": \"add_sheet\", \"name\": \"Dati\", \"activate\": true} or "
         "{\"op\": \"add_chart\", \"title\": \"KPI\", \"chart_type\": \"bar\", "
         "\"categories_range\": \"A2:A5\", \"values_range\": \"B2:B5\"}. A sheet member must name "
         "an "
         "existing sheet (a new file has one, \"Foglio 1\"); left out, the active sheet is used."}},
       {"path", "commands"}},
      {"tavro_deck_read",
       "Reads a PowerPoint (.pptx) or OpenDocument Presentation (.odp) deck from disk and returns "
       "slides, elements, layouts, and speaker notes.",
       {{"path", Kind::kString, "Path to .pptx or .odp file."}},
       {"path"}},
      {"tavro_deck_create_or_add_slide",
       "Creates a .pptx / .odp presentation or appends a 16:9 slide with title, subtitle, bullet "
       "items, and speaker notes on disk.",
       {{"path", Kind::kString, "Target .pptx or .odp file path."},
        {"presentation_title", Kind::kString, ""},
        {"slide_title", Kind::kString, ""},
        {"slide_subtitle", Kind::kString, ""},
        {"bullets", Kind::kArrayOfStrings, ""},
        {"notes", Kind::kString, ""},
        {"append", Kind::kBoolean, ""}},
       {"path", "slide_title"}},
      {"tavro_export_pdf",
       "Exports any .docx, .xlsx, .pptx, .odt, .ods, or .odp file on disk to an ISO 32000-1 "
       "sovereign vector/raster .pdf document.",
       {{"path", Kind::kString, "Source document path."},
        {"output_pdf_path", Kind::kString,
         "Optional destination .pdf path (defaults to <stem>.pdf next to source)."}},
       {"path"}},
      {"tavro_convert_format",
       "Converts bi-directionally between OOXML and OpenDocument / PDF formats on disk (.docx <-> "
       ".odt, .xlsx <-> .ods, .pptx <-> .odp, or -> .pdf).",
       {{"source_path", Kind::kString, "Source file path (.docx, .xlsx, .pptx, .odt, .ods, .odp)."},
        {"target_path", Kind::kString, "Destination file path with target extension."}},
       {"source_path", "target_path"}},
  };
  return table;
}

json::Value typed(std::string_view type) {
  json::Value schema;
  schema["type"] = type;
  return schema;
}

json::Value property_schema(const Property& property) {
  json::Value schema;
  switch (property.kind) {
    case Kind::kString: schema = typed("string"); break;
    case Kind::kBoolean: schema = typed("boolean"); break;
    case Kind::kInteger: schema = typed("integer"); break;
    case Kind::kArrayAny:
      schema = typed("array");
      schema["items"] = json::Object{};
      break;
    case Kind::kArrayOfStringRows: {
      json::Value row = typed("array");
      row["items"] = typed("string");
      schema = typed("array");
      schema["items"] = std::move(row);
      break;
    }
    case Kind::kArrayOfObjects:
      schema = typed("array");
      schema["items"] = typed("object");
      break;
    case Kind::kArrayOfStrings:
      schema = typed("array");
      schema["items"] = typed("string");
      break;
  }
  if (!property.description.empty()) schema["description"] = property.description;
  return schema;
}

}  // namespace

std::vector<std::string_view> tool_argument_names(std::string_view tool) {
  std::vector<std::string_view> names;
  for (const auto& entry : tools()) {
    if (entry.name != tool) continue;
    for (const auto& property : entry.properties) names.push_back(property.name);
  }
  return names;
}

json::Value list_mcp_tools() {
  json::Value list = json::Array{};
  for (const auto& tool : tools()) {
    json::Value properties = json::Object{};
    for (const auto& property : tool.properties)
      properties[property.name] = property_schema(property);
    json::Value required = json::Array{};
    for (std::string_view name : tool.required) required.push_back(name);
    json::Value schema;
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    schema["type"] = "object";
    json::Value descriptor;
    descriptor["description"] = tool.description;
    descriptor["inputSchema"] = std::move(schema);
    descriptor["name"] = tool.name;
    list.push_back(std::move(descriptor));
  }
  return list;
}

}  // namespace tavro::mcp
