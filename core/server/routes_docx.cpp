// Import and export of word-processing documents.
#include "core/docx/docx.h"
#include "core/odf/odf.h"
#include "core/server/documents.h"
#include "core/server/route_handlers.h"
#include "core/util/json_bind.h"

namespace tavro::server {

Reply docx_import_route(ServiceState&, const RouteRequest& request) {
  auto file = read_import_request(request);
  if (!file) return std::move(file.error());
  if (name_ends_with(file->name, ".odt")) {
    // The ODT reader keeps the title of the file's own metadata.
    auto document = odf::parse_odt_bytes(file->bytes, file->name);
    if (!document) return error_reply(400, document.error(), request.origin);
    return import_reply(*file, "document", *document, request);
  }
  auto document = docx::parse_docx_bytes(file->bytes);
  if (!document) return error_reply(400, document.error(), request.origin);
  document->title = file->name;
  return import_reply(*file, "document", *document, request);
}

Reply docx_export_route(ServiceState&, const RouteRequest& request) {
  auto payload = docx::parse_docx_export_payload(request.body);
  if (!payload) return error_reply(400, "Invalid JSON: " + payload.error(), request.origin);
  auto bytes = docx::build_docx_bytes(*payload);
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  ReplyObject reply = export_value(*bytes, payload->title);
  reply["stats"] = json::to_value(docx::compute_stats(payload->blocks, payload->comments.size()));
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
