// PDF export of the three document families: the model goes to its renderer,
// the PDF is kept in the workspace and answered in Base64 with its name, size,
// page count and digest.
#include "core/pdf/pdf.h"
#include "core/server/route_handlers.h"
#include "core/util/base64.h"
#include "core/util/json_bind.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"

namespace tavro::server {

std::string ext_filename_for(std::string_view title, std::string_view fallback,
                             std::string_view extension) {
  std::string_view name = title;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (const size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) {
    name = name.substr(sep + 1);
  }
  std::string_view stem;
  if (!name.empty() && name != "." && name != "..") {
    const size_t dot = name.rfind('.');
    stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  }
  std::string out(trim_white_space(stem).empty() ? fallback : stem);
  while (extension.starts_with('.')) extension.remove_prefix(1);
  out += '.';
  out += extension;
  return out;
}

namespace {

Reply pdf_reply(const Result<pdf::PdfFile>& file, std::string_view title,
                std::string_view fallback, const RouteRequest& request) {
  if (!file) return error_reply(400, file.error(), request.origin);
  const std::string name = ext_filename_for(title, fallback, "pdf");
  (void)workspace::save_file_to_workspace(name, file->bytes);  // the reply is the same either way
  json::Value reply;
  reply["base64"] = base64_encode(file->bytes);
  reply["filename"] = name;
  reply["pages"] = file->pages;
  reply["producer"] = std::string(pdf::pdf_producer_label());
  reply["sha256"] = sha256_hex(file->bytes);
  reply["size"] = file->bytes.size();
  return ok_reply(std::move(reply), request);
}

}  // namespace

Reply docx_export_pdf_route(ServiceState&, const RouteRequest& request) {
  auto payload = docx::parse_docx_export_payload(request.body);
  if (!payload) return error_reply(400, "Invalid JSON: " + payload.error(), request.origin);
  return pdf_reply(pdf::build_docx_pdf_bytes(*payload), payload->title, "Tavro_Write_Document",
                   request);
}

Reply xlsx_export_pdf_route(ServiceState&, const RouteRequest& request) {
  auto workbook = json::from_json<xlsx::XlsxWorkbook>(request.body);
  if (!workbook) return error_reply(400, workbook.error(), request.origin);
  return pdf_reply(pdf::build_xlsx_pdf_bytes(*workbook), workbook->title, "Tavro_Sheet_Workbook",
                   request);
}

Reply pptx_export_pdf_route(ServiceState&, const RouteRequest& request) {
  auto deck = pptx::parse_pptx_presentation_json(request.body);
  if (!deck) return error_reply(400, deck.error(), request.origin);
  return pdf_reply(pdf::build_pptx_pdf_bytes(*deck), deck->title, "Tavro_Deck_Presentation",
                   request);
}

}  // namespace tavro::server
