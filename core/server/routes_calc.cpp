// Recalculation and batch edits of a posted sheet or workbook. Nothing is
// stored: every request carries the whole record.
#include "core/calc/calc.h"
#include "core/server/records.h"
#include "core/server/route_handlers.h"
#include "core/util/json_bind.h"

namespace tavro::server {

namespace {

// The posted record with its formulas evaluated, answered under `key`.
template <class Record>
Reply evaluated_reply(const RouteRequest& request, std::string_view key,
                      void (*evaluate)(Record&)) {
  auto record = json::from_json<Record>(request.body);
  if (!record) return error_reply(400, record.error(), request.origin);
  evaluate(*record);
  ReplyObject reply;
  reply.set_record(key, *record);
  return ok_reply(std::move(reply), request);
}

}  // namespace

Reply evaluate_sheet_route(ServiceState&, const RouteRequest& request) {
  return evaluated_reply<workbook::XlsxSheet>(request, "sheet", calc::evaluate_sheet_formulas);
}

Reply evaluate_workbook_route(ServiceState&, const RouteRequest& request) {
  return evaluated_reply<workbook::XlsxWorkbook>(request, "workbook",
                                                 calc::evaluate_workbook_formulas);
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
