// Recalculation and batch edits of a posted sheet or workbook. Nothing is
// stored: every request carries the whole record.
#include "core/calc/calc.h"
#include "core/server/records.h"
#include "core/server/route_handlers.h"
#include "core/util/json_bind.h"

namespace tavro::server {

Reply evaluate_sheet_route(ServiceState&, const RouteRequest& request) {
  auto sheet = json::from_json<workbook::XlsxSheet>(request.body);
  if (!sheet) return error_reply(400, sheet.error(), request.origin);
  calc::evaluate_sheet_formulas(*sheet);
  ReplyObject reply;
  reply.set_record("sheet", *sheet);
  return ok_reply(std::move(reply), request);
}

Reply evaluate_workbook_route(ServiceState&, const RouteRequest& request) {
  auto workbook = json::from_json<workbook::XlsxWorkbook>(request.body);
  if (!workbook) return error_reply(400, workbook.error(), request.origin);
  calc::evaluate_workbook_formulas(*workbook);
  ReplyObject reply;
  reply.set_record("workbook", *workbook);
  return ok_reply(std::move(reply), request);
}

Reply batch_route(ServiceState&, const RouteRequest& request) {
  auto batch = json::from_json<XlsxBatchRequest>(request.body);
  if (!batch) return error_reply(400, batch.error(), request.origin);
  auto stats = calc::execute_xlsx_batch(batch->workbook, batch->commands);
  // A failed batch drops the partly edited workbook.
  if (!stats) return error_reply(400, stats.error(), request.origin);
  ReplyObject reply;
  reply["stats"] = json::to_value(*stats);
  reply.set_record("workbook", batch->workbook);
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
