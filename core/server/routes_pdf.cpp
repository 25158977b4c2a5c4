// PDF export of the three document families: the model goes to its renderer,
// the PDF is kept in the workspace and answered in Base64 with its name, size,
// page count and digest.
#include "core/formats/formats.h"
#include "core/pdf/pdf.h"
#include "core/server/route_handlers.h"
#include "core/util/base64.h"
#include "core/util/json_bind.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"

namespace tavro::server {

namespace {

Reply pdf_reply(const Result<pdf::PdfFile>& file, std::string_view title, std::string_view fallback,
                const RouteRequest& request) {
  if (!file) return error_reply(400, file.error(), request.origin);
  const std::string name = ext_filename_for(title, fallback, "pdf");
  ReplyObject reply;
  store_workspace_copy(reply, name, file->bytes);
  reply.set_base64("base64", file->bytes);
  reply["filename"] = name;
  reply["pages"] = file->pages;
  reply["producer"] = std::string(pdf::pdf_producer_label());
  reply["sha256"] = sha256_hex(file->bytes);
  reply["size"] = file->bytes.size();
  return ok_reply(std::move(reply), request);
}

}  // namespace

Reply docx_export_pdf_route(ServiceState&, const RouteRequest& request) {
  auto payload = document::parse_docx_export_payload(request.body);
  if (!payload) return error_reply(400, "Invalid JSON: " + payload.error(), request.origin);
  return pdf_reply(pdf::build_docx_pdf_bytes(*payload), payload->title,
                   formats::fallback_stem(formats::DocumentFamily::kText), request);
}

Reply xlsx_export_pdf_route(ServiceState&, const RouteRequest& request) {
  auto workbook = json::from_json<workbook::XlsxWorkbook>(request.body);
  if (!workbook) return error_reply(400, workbook.error(), request.origin);
  return pdf_reply(pdf::build_xlsx_pdf_bytes(*workbook), workbook->title,
                   formats::fallback_stem(formats::DocumentFamily::kSheet), request);
}

Reply pptx_export_pdf_route(ServiceState&, const RouteRequest& request) {
  auto deck = deck::parse_pptx_presentation_json(request.body);
  if (!deck) return error_reply(400, deck.error(), request.origin);
  return pdf_reply(pdf::build_pptx_pdf_bytes(*deck), deck->title,
                   formats::fallback_stem(formats::DocumentFamily::kDeck), request);
}

}  // namespace tavro::server
