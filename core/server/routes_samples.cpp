// The bootstrap: the three samples as the editor starts with them. They are
// built afresh on every call and not stored; only the start-up seeds them.
#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/server/documents.h"
#include "core/server/recent_files.h"
#include "core/server/route_handlers.h"
#include "core/util/base64.h"
#include "core/util/json_bind.h"
#include "core/xlsx/xlsx.h"

namespace tavro::server {

Reply bootstrap_route(ServiceState&, const RouteRequest& request) {
  // All three are built before any result is looked at.
  auto document = docx::create_sample_docx();
  auto workbook = xlsx::create_sample_xlsx();
  auto presentation = pptx::create_sample_pptx();
  if (!document) return error_reply(500, document.error(), request.origin);
  if (!workbook) return error_reply(500, workbook.error(), request.origin);
  if (!presentation) return error_reply(500, presentation.error(), request.origin);

  json::Value reply;
  reply["docx"] = json::to_value(document->document);
  reply["docx_base64"] = base64_encode(document->bytes);
  reply["docx_inspection"] = inspection_value(document->bytes, document->document.title);
  reply["xlsx"] = json::to_value(workbook->workbook);
  reply["xlsx_base64"] = base64_encode(workbook->bytes);
  reply["xlsx_inspection"] = inspection_value(workbook->bytes, workbook->workbook.title);
  reply["pptx"] = deck::pptx_presentation_to_value(presentation->presentation);
  reply["pptx_base64"] = base64_encode(presentation->bytes);
  reply["pptx_inspection"] =
      inspection_value(presentation->bytes, presentation->presentation.title);
  reply["workspace_files"] = workspace_files_value();
  reply["recent_files"] = recent_files_value();
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
