// Export of word-processing documents, workbooks and presentations as
// OpenDocument.
#include "core/document/model.h"
#include "core/deck/model.h"
#include "core/odf/odf.h"
#include "core/server/route_handlers.h"
#include "core/util/json_bind.h"

namespace tavro::server {

Reply odt_export_route(ServiceState&, const RouteRequest& request) {
  auto payload = docx::parse_docx_export_payload(request.body);
  if (!payload) return error_reply(400, "Invalid JSON: " + payload.error(), request.origin);
  auto bytes = odf::build_odt_bytes(*payload);
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  ReplyObject reply = odf_export_value(*bytes, payload->title, "Tavro_Write_Document", "odt");
  reply["stats"] = json::to_value(docx::compute_stats(payload->blocks, payload->comments.size()));
  return ok_reply(std::move(reply), request);
}

Reply ods_export_route(ServiceState&, const RouteRequest& request) {
  auto workbook = json::from_json<xlsx::XlsxWorkbook>(request.body);
  if (!workbook) return error_reply(400, workbook.error(), request.origin);
  const std::string title = workbook->title;
  auto bytes = odf::build_ods_bytes(std::move(*workbook));
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  return ok_reply(odf_export_value(*bytes, title, "Tavro_Sheet_Workbook", "ods"), request);
}

Reply odp_export_route(ServiceState&, const RouteRequest& request) {
  auto presentation = pptx::parse_pptx_presentation_json(request.body);
  if (!presentation) return error_reply(400, presentation.error(), request.origin);
  auto bytes = odf::build_odp_bytes(*presentation);
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  return ok_reply(odf_export_value(*bytes, presentation->title, "Tavro_Deck_Presentation", "odp"),
                  request);
}

}  // namespace tavro::server
