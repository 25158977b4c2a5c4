// Recalculation and batch edits of a posted sheet or workbook. Nothing is
// stored: every request carries the whole record.
#include "core/calc/calc.h"
#include "core/server/records.h"
#include "core/server/route_handlers.h"
#include "core/server/step_profile.h"
#include "core/util/json_bind.h"

namespace tavro::server {

namespace {

// The posted record with its formulas evaluated, answered under `key`.
// Written as the import reply writes its model: sized once, in blocks.
template <class Record>
void set_model(ReplyObject& reply, std::string_view key, const Record& record, size_t size_hint) {
  reply.set_writer(
      key, [&record](std::string& out) { json::write_json(out, record); }, size_hint);
}

template <class Record>
Reply evaluated_reply(const RouteRequest& request, std::string_view key, void (*evaluate)(Record&),
                      size_t (*size_hint)(const Record&)) {
  auto record = json::from_json<Record>(request.body);
  mark_step("body parse");
  if (!record) return error_reply(400, record.error(), request.origin);
  evaluate(*record);
  mark_step("evaluate");
  ReplyObject reply;
  set_model(reply, key, *record, size_hint(*record));
  return ok_reply(std::move(reply), request);
}

}  // namespace

Reply evaluate_sheet_route(ServiceState&, const RouteRequest& request) {
  return evaluated_reply<workbook::XlsxSheet>(request, "sheet", calc::evaluate_sheet_formulas,
                                              sheet_text_size_hint);
}

Reply evaluate_workbook_route(ServiceState&, const RouteRequest& request) {
  return evaluated_reply<workbook::XlsxWorkbook>(
      request, "workbook", calc::evaluate_workbook_formulas, workbook_text_size_hint);
}

Reply batch_route(ServiceState&, const RouteRequest& request) {
  auto batch = json::from_json<XlsxBatchRequest>(request.body);
  if (!batch) return error_reply(400, batch.error(), request.origin);
  auto stats = calc::execute_xlsx_batch(batch->workbook, batch->commands);
  // A failed batch drops the partly edited workbook.
  if (!stats) return error_reply(400, stats.error(), request.origin);
  ReplyObject reply;
  reply["stats"] = json::to_value(*stats);
  set_model(reply, "workbook", batch->workbook, workbook_text_size_hint(batch->workbook));
  return ok_reply(std::move(reply), request);
}

}  // namespace tavro::server
