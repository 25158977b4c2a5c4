// Import and export of presentations.
#include "core/formats/formats.h"
#include "core/pptx/pptx.h"
#include "core/server/documents.h"
#include "core/server/route_handlers.h"
#include "core/util/read_notes.h"

namespace tavro::server {

Reply pptx_import_route(ServiceState&, const RouteRequest& request) {
  return import_route(request, "presentation", formats::read_presentation);
}

Reply pptx_export_route(ServiceState&, const RouteRequest& request) {
  auto presentation = deck::parse_pptx_presentation_json(request.body);
  if (!presentation) return error_reply(400, presentation.error(), request.origin);
  ReadNotes notes;
  auto bytes = formats::write_presentation(formats::file_format(formats::PackageFormat::kPptx),
                                           *presentation);
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  ReplyObject reply = export_value(*bytes, presentation->title);
  add_warnings(reply, notes.take());
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
