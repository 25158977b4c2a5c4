// Import and export of presentations.
#include "core/formats/formats.h"
#include "core/pptx/pptx.h"
#include "core/server/documents.h"
#include "core/server/route_handlers.h"
#include "core/util/read_notes.h"

namespace tavro::server {

Reply pptx_import_route(ServiceState&, const RouteRequest& request) {
  auto file = read_import_request(request);
  if (!file) return std::move(file.error());
  ReadNotes notes;
  auto presentation = formats::read_presentation(file->bytes, file->name);
  if (!presentation) return read_failure_reply(presentation.error(), request);
  return import_reply(*file, "presentation", *presentation, request, notes.take());
}

Reply pptx_export_route(ServiceState&, const RouteRequest& request) {
  auto presentation = deck::parse_pptx_presentation_json(request.body);
  if (!presentation) return error_reply(400, presentation.error(), request.origin);
  auto bytes = formats::write_presentation(formats::file_format(formats::PackageFormat::kPptx),
                                           *presentation);
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  return ok_reply(export_value(*bytes, presentation->title), request);
}

}  // namespace tavro::server
