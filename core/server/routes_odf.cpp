// Export of word-processing documents, workbooks and presentations as
// OpenDocument.
#include "core/document/model.h"
#include "core/deck/model.h"
#include "core/formats/formats.h"
#include "core/server/route_handlers.h"
#include "core/util/json_bind.h"
#include "core/util/read_notes.h"

namespace tavro::server {

Reply odt_export_route(ServiceState&, const RouteRequest& request) {
  auto payload = document::parse_docx_export_payload(request.body);
  if (!payload) return error_reply(400, "Invalid JSON: " + payload.error(), request.origin);
  const auto& format = formats::file_format(formats::PackageFormat::kOdt);
  // The stats and title of the document as sent; the writer then takes it.
  auto stats = json::to_value(formats::document_stats(*payload));
  const std::string title = payload->title;
  ReadNotes notes;
  auto bytes = formats::write_document(format, std::move(*payload));
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  std::vector<std::string> warnings = notes.take();  // the writer's, not the inspection's
  ReplyObject reply = odf_export_value(*bytes, title, formats::fallback_stem(format.family), "odt");
  add_warnings(reply, std::move(warnings));
  reply["stats"] = std::move(stats);
  return ok_reply(std::move(reply), request);
}

Reply ods_export_route(ServiceState&, const RouteRequest& request) {
  auto workbook = json::from_json<workbook::XlsxWorkbook>(request.body);
  if (!workbook) return error_reply(400, workbook.error(), request.origin);
  const std::string title = workbook->title;
  const auto& format = formats::file_format(formats::PackageFormat::kOds);
  ReadNotes notes;
  auto bytes = formats::write_workbook(format, std::move(*workbook));
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  std::vector<std::string> warnings = notes.take();
  ReplyObject reply = odf_export_value(*bytes, title, formats::fallback_stem(format.family), "ods");
  add_warnings(reply, std::move(warnings));
  return ok_reply(std::move(reply), request);
}

Reply odp_export_route(ServiceState&, const RouteRequest& request) {
  auto presentation = deck::parse_pptx_presentation_json(request.body);
  if (!presentation) return error_reply(400, presentation.error(), request.origin);
  const auto& format = formats::file_format(formats::PackageFormat::kOdp);
  ReadNotes notes;
  auto bytes = formats::write_presentation(format, *presentation);
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  ReplyObject reply =
      odf_export_value(*bytes, presentation->title, formats::fallback_stem(format.family), "odp");
  add_warnings(reply, notes.take());
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
