// Import and export of word-processing documents.
#include "core/docx/docx.h"
#include "core/formats/formats.h"
#include "core/server/documents.h"
#include "core/server/route_handlers.h"
#include "core/util/json_bind.h"
#include "core/util/read_notes.h"

namespace tavro::server {

Reply docx_import_route(ServiceState&, const RouteRequest& request) {
  return import_route(request, "document", formats::read_document);
}

Reply docx_export_route(ServiceState&, const RouteRequest& request) {
  auto payload = document::parse_docx_export_payload(request.body);
  if (!payload) return error_reply(400, "Invalid JSON: " + payload.error(), request.origin);
  // Taken before the writer is handed the payload (its pictures are not copied).
  const std::string title = payload->title;
  json::Value stats = json::to_value(formats::document_stats(*payload));
  ReadNotes notes;
  auto bytes = formats::write_document(formats::file_format(formats::PackageFormat::kDocx),
                                       std::move(*payload));
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  std::vector<std::string> warnings = notes.take();  // the writer's, not the inspection's
  ReplyObject reply = export_value(*bytes, title);
  add_warnings(reply, std::move(warnings));
  reply["stats"] = std::move(stats);
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
