// Sanitising, PDF export and conversion between the formats of one family.
#include "core/mcp/tools.h"

#include <filesystem>
#include <optional>

#include "core/util/path_text.h"
#include "core/docx/docx.h"
#include "core/formats/formats.h"
#include "core/package/package.h"
#include "core/pdf/pdf.h"
#include "core/pptx/pptx.h"
#include "core/util/json_bind.h"
#include "core/xlsx/xlsx.h"

namespace tavro::mcp {

namespace {

using formats::DocumentFamily;

// The family of the format whose extension the path has, if any.
std::optional<DocumentFamily> family_of(std::string_view path) {
  const formats::FileFormat* format = formats::format_with_extension(path);
  if (!format) return std::nullopt;
  return format->family;
}

// report.docx -> report.pdf; a name without an extension (or one whose only
// dot leads it, like ".profile") gets ".pdf" added.
std::string derived_pdf_path(const std::string& path) {
  return utf8_from_path(path_from_utf8(path).replace_extension(".pdf"));
}

}  // namespace

Result<json::Value> run_sanitize_dlp(const json::Value& arguments, const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  const std::string output = optional_text(arguments, "output_path").value_or(*path);
  auto bytes = read_bytes_from_disk(*path, options);
  if (!bytes) return fail(bytes.error());
  auto scrubbed =
      package::sanitize_ooxml_metadata(*bytes, file_name_of(*path).value_or("Document.docx"));
  if (!scrubbed) return fail(scrubbed.error());
  auto written = write_bytes_creating_parents(output, scrubbed->bytes, options);
  if (!written) return fail(written.error());
  json::Value result;
  result["entry_count"] = scrubbed->inspection.entry_count;
  result["ok"] = true;
  result["output_path"] = output;
  result["scrubbed_fields"] = json::to_value(scrubbed->scrubbed_fields);
  add_file_digest(result, scrubbed->bytes);
  return result;
}

Result<json::Value> run_export_pdf(const json::Value& arguments, const McpOptions& options) {
  auto path = required_text(arguments, "path");
  if (!path) return fail(path.error());
  const std::string output =
      optional_text(arguments, "output_pdf_path").value_or(derived_pdf_path(*path));
  Result<pdf::PdfFile> rendered;
  const std::optional<DocumentFamily> family = family_of(*path);
  if (family == DocumentFamily::kSheet) {
    auto workbook = read_sheet_wb_from_disk(*path, options);
    if (!workbook) return fail(workbook.error());
    rendered = pdf::build_xlsx_pdf_bytes(*workbook);
  } else if (family == DocumentFamily::kDeck) {
    auto presentation = read_deck_pres_from_disk(*path, options);
    if (!presentation) return fail(presentation.error());
    rendered = pdf::build_pptx_pdf_bytes(*presentation);
  } else {
    auto document = read_write_doc_from_disk(*path, options);
    if (!document) return fail(document.error());
    rendered = pdf::build_docx_pdf_bytes(docx_doc_to_export_payload(*document));
  }
  if (!rendered) return fail(rendered.error());
  auto written = write_bytes_creating_parents(output, rendered->bytes, options);
  if (!written) return fail(written.error());
  json::Value result;
  result["ok"] = true;
  result["output_pdf_path"] = output;
  result["pages"] = rendered->pages;
  result["source_path"] = *path;
  add_file_digest(result, rendered->bytes);
  return result;
}

Result<json::Value> run_convert_format(const json::Value& arguments, const McpOptions& options) {
  auto source = required_text(arguments, "source_path");
  if (!source) return fail(source.error());
  auto target = required_text(arguments, "target_path");
  if (!target) return fail(target.error());
  if (path_ends_with(*target, ".pdf")) {
    json::Value export_arguments;
    export_arguments["path"] = *source;
    export_arguments["output_pdf_path"] = *target;
    return execute_mcp_tool("tavro_export_pdf", export_arguments, options);
  }
  const std::optional<DocumentFamily> family = family_of(*source);
  if (!family || family_of(*target) != family) {
    return fail("Unsupported format conversion pair: " + *source + " -> " + *target);
  }
  const std::optional<std::string> title = file_name_of(*target);
  const formats::FileFormat& format = formats::writing_format(*family, *target);
  Result<std::string> bytes;
  switch (*family) {
    case DocumentFamily::kText: {
      auto document = read_write_doc_from_disk(*source, options);
      if (!document) return fail(document.error());
      document::DocxExportPayload payload = docx_doc_to_export_payload(*document);
      if (title) payload.title = *title;
      bytes = formats::write_document(format, std::move(payload));
      break;
    }
    case DocumentFamily::kSheet: {
      auto workbook = read_sheet_wb_from_disk(*source, options);
      if (!workbook) return fail(workbook.error());
      if (title) workbook->title = *title;
      bytes = formats::write_workbook(format, std::move(*workbook));
      break;
    }
    case DocumentFamily::kDeck: {
      auto presentation = read_deck_pres_from_disk(*source, options);
      if (!presentation) return fail(presentation.error());
      if (title) presentation->title = *title;
      bytes = formats::write_presentation(format, *presentation);
      break;
    }
  }
  if (!bytes) return fail(bytes.error());
  auto written = write_bytes_creating_parents(*target, *bytes, options);
  if (!written) return fail(written.error());
  json::Value result;
  result["ok"] = true;
  result["source_path"] = *source;
  result["target_path"] = *target;
  add_file_digest(result, *bytes);
  return result;
}

}  // namespace tavro::mcp
