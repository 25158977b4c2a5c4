// Import and export of workbooks, XLSX or (by the file name) ODS. The reader and the writer
// recalculate the formulas themselves.
#include "core/formats/formats.h"
#include "core/server/documents.h"
#include "core/server/route_handlers.h"
#include "core/server/step_profile.h"
#include "core/util/json_bind.h"
#include "core/util/read_notes.h"
#include "core/xlsx/xlsx.h"

namespace tavro::server {

// A cell with the default style takes some 250 bytes of text; reserving more
// than is written costs address space only.
size_t sheet_text_size_hint(const workbook::XlsxSheet& sheet) {
  return 4096 + sheet.cells.size() * 320;
}

size_t workbook_text_size_hint(const workbook::XlsxWorkbook& workbook) {
  size_t size = 4096;
  for (const auto& sheet : workbook.sheets) size += sheet.cells.size() * 320;
  for (const auto& [name, part] : workbook.passthrough_parts) size += name.size() + part.size() + 8;
  return size;
}

Reply xlsx_import_route(ServiceState&, const RouteRequest& request) {
  return import_route(request, "workbook", formats::read_workbook, workbook_text_size_hint);
}

Reply xlsx_export_route(ServiceState&, const RouteRequest& request) {
  auto workbook = json::from_json<workbook::XlsxWorkbook>(request.body);
  mark_step("body parse");
  if (!workbook) return error_reply(400, workbook.error(), request.origin);
  const std::string title = workbook->title;
  ReadNotes notes;
  auto bytes = formats::write_workbook(formats::file_format(formats::PackageFormat::kXlsx),
                                       std::move(*workbook));
  mark_step("write");
  if (!bytes) return error_reply(400, bytes.error(), request.origin);
  std::vector<std::string> warnings = notes.take();
  ReplyObject reply = export_value(*bytes, title);
  add_warnings(reply, std::move(warnings));
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
