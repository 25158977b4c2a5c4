// The evaluation and batch routes, called through the route table.
#include <gtest/gtest.h>

#include "core/calc/calc.h"
#include "core/server/reply.h"
#include "core/server/service.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/parallel.h"

namespace tavro::server {
namespace {

// Runs sheet evaluation, workbook evaluation and command batches in process, handing JSON to the
// route table with no network between. The small cases go through one helper that sends a body and
// returns the status with the parsed reply, over a shared three-cell sheet whose results are easy
// to work out by hand. The large case calls the dispatcher directly, because it must look at how
// the reply's text is stored as well as what it says. Refusals are checked by status, by error
// text and, for batches, by the absence of a workbook.
struct Answer {
  uint16_t status;
  json::Value body;
};

// Each call gets a fresh ServiceState, so nothing carries over from one request to the next. The
// status is returned unchecked because callers expect 400 as well as 200. A body that is not JSON
// fails the test but still yields an empty value.
Answer post(std::string_view path, std::string_view body) {
  ServiceState state;
  std::optional<std::string> origin;
  Reply reply = dispatch(state, "POST", path, RouteRequest{body, origin});
  auto parsed = json::parse(reply.body);
  EXPECT_TRUE(parsed) << reply.body;
  return {reply.status, parsed ? *parsed : json::Value()};
}

// The formula cells arrive with empty displays, so any result in a reply was computed by the
// route: A2 is 2*3 = 6 and A3 is 2+6 = 8.
constexpr std::string_view kSheet =
    R"j({"id":"sheet-1","name":"Foglio 1","rows":4,"cols":2,"cells":{)j"
    R"j("A1":{"raw":"2","display":"2"},"A2":{"raw":"=A1*3","display":""},)j"
    R"j("A3":{"raw":"=SUM(A1:A2)","display":""}}})j";

std::string text_at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = &v;
  for (auto key : path) {
    // Once a key is missing the pointer stays null through the remaining keys, so a broken path
    // ends as the marker text, which differs from a cell that is present but empty.
    at = at ? at->get(key) : nullptr;
  }
  return at && at->if_string() ? *at->if_string() : "<absent>";
}

TEST(CalcRoutes, EvaluateSheetAndWorkbook) {
  auto sheet = post("/api/ooxml/xlsx/evaluate", kSheet);
  EXPECT_EQ(sheet.status, 200);
  EXPECT_EQ(text_at(sheet.body, {"sheet", "cells", "A3", "display"}), "8");
  EXPECT_EQ(*sheet.body.get("ok")->if_bool(), true);

  const std::string workbook = std::string(R"({"title":"T","sheets":[)") + std::string(kSheet) +
                               R"(],"active_sheet":0,"engine":"e"})";
  auto book = post("/api/ooxml/xlsx/evaluate-workbook", workbook);
  EXPECT_EQ(book.status, 200);
  const auto* sheets = book.body.get("workbook")->get("sheets")->if_array();
  ASSERT_TRUE(sheets && sheets->size() == 1);
  EXPECT_EQ(text_at((*sheets)[0], {"cells", "A2", "display"}), "6");

  // Each route reads its own record: a workbook is no sheet.
  auto wrong = post("/api/ooxml/xlsx/evaluate", workbook);
  EXPECT_EQ(wrong.status, 400);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the message may go on after the field name.
  EXPECT_EQ(text_at(wrong.body, {"error"}).rfind("missing field `id`", 0), 0u)
      << text_at(wrong.body, {"error"});
}

// A large workbook's reply is written as the import reply is, in blocks on
// several threads with room between them (in one pass where the service has
// one core): its text is the model's.
TEST(CalcRoutes, LargeWorkbooksAnswerTheModelsText) {
  workbook::XlsxWorkbook wb;
  wb.title = "T";
  workbook::XlsxSheet& sheet = wb.sheets.emplace_back();
  sheet.id = "sheet-1";
  sheet.name = "Foglio 1";
  constexpr int kRows = 20000;
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    sheet.cells["A" + n].raw = n;
    sheet.cells["B" + n].raw = "=A" + n + "*2";
  }
  sheet.rows = kRows;
  sheet.cols = 2;
  // Must be taken before the evaluation below, which fills in wb itself: the posted text holds
  // formulas without results, and the model text holds them computed.
  const std::string posted = json::to_json(wb);
  calc::evaluate_workbook_formulas(wb);
  const std::string model = json::to_json(wb);
  ServiceState state;
  std::optional<std::string> origin;
  Reply evaluated =
      dispatch(state, "POST", "/api/ooxml/xlsx/evaluate-workbook", RouteRequest{posted, origin});
  ASSERT_EQ(evaluated.status, 200);
  const bool in_blocks = parallel::threads() > 1;
  EXPECT_EQ(evaluated.body_stretches.empty(), !in_blocks);
  // The comparison is byte for byte, so key order and number formatting must match the model
  // writer's too.
  EXPECT_NE(body_text(evaluated).find("\"workbook\":" + model), std::string::npos);

  // With no commands to apply, the batch route must still evaluate the formulas to give the same
  // text.
  const std::string batch = R"({"workbook":)" + posted + R"(,"commands":[]})";
  Reply batched = dispatch(state, "POST", "/api/ooxml/xlsx/batch", RouteRequest{batch, origin});
  ASSERT_EQ(batched.status, 200);
  EXPECT_EQ(batched.body_stretches.empty(), !in_blocks);
  EXPECT_NE(body_text(batched).find("\"workbook\":" + model), std::string::npos);
}

TEST(CalcRoutes, BatchAppliesCommandsOrDropsTheWorkbook) {
  const std::string workbook = std::string(R"({"title":"T","sheets":[)") + std::string(kSheet) +
                               R"(],"active_sheet":0,"engine":"e"})";
  auto ok = post(
      "/api/ooxml/xlsx/batch",
      R"({"workbook":)" + workbook + R"(,"commands":[{"op":"set_cell","coord":"A1","raw":"5"}]})");
  EXPECT_EQ(ok.status, 200);
  const auto* sheets = ok.body.get("workbook")->get("sheets")->if_array();
  ASSERT_TRUE(sheets);
  // A1 becomes 5, so A2 is 15 and A3 is 5+15 = 20: the edit reaches cells that depend on it
  // indirectly.
  EXPECT_EQ(text_at((*sheets)[0], {"cells", "A3", "display"}), "20");
  ASSERT_TRUE(ok.body.get("stats"));
  EXPECT_EQ(ok.body.get("stats")->get("applied_ops")->as_u64(), 1u);

  auto empty = post("/api/ooxml/xlsx/batch", R"({"workbook":)" + workbook + R"(,"commands":[]})");
  EXPECT_EQ(empty.status, 200);

  // An empty command list is accepted, but leaving the field out is an error.
  auto missing = post("/api/ooxml/xlsx/batch", R"({"workbook":)" + workbook + "}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(text_at(missing.body, {"error"}).rfind("missing field `commands`", 0), 0u);

  auto failing = post("/api/ooxml/xlsx/batch",
                      R"({"workbook":)" + workbook +
                          R"(,"commands":[{"op":"set_cell","coord":"not a cell","raw":"1"}]})");
  EXPECT_EQ(failing.status, 400);
  // A failed batch answers with the error alone, so a caller cannot mistake a partly edited
  // workbook for a result.
  EXPECT_EQ(failing.body.get("workbook"), nullptr);
  EXPECT_NE(text_at(failing.body, {"error"}), "<absent>");
  // What no file can hold is refused as the tool server refuses it: a cell
  // past the grid, a formula that does not parse.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"op":"set_cell","coord":"XFE1048577","raw":"1"})",
       "commands[0] (set_cell XFE1048577) names a cell outside the grid, XFE1048577, whose last "
       "cell is XFD1048576"},
      {R"({"op":"set_cell","coord":"B4","raw":"=SUM(A1:A3"})",
       "commands[0] (set_cell B4) holds a formula that does not parse: =SUM(A1:A3 (Unexpected "
       "end of formula)"},
  };
  // The first coordinate is one column and one row past the last cell, and the second formula
  // lacks its closing parenthesis. The whole message is compared, including the command's index.
  for (const auto& [command, error] : refused) {
    auto reply = post("/api/ooxml/xlsx/batch",
                      R"({"workbook":)" + workbook + R"(,"commands":[)" + command + "]}");
    EXPECT_EQ(reply.status, 400) << command;
    EXPECT_EQ(reply.body.get("workbook"), nullptr);
    EXPECT_EQ(text_at(reply.body, {"error"}), error);
  }
}

// The JSON form of a cell's kind: the raw text as a user types it, a
// leading apostrophe for a typed text, TRUE and FALSE for truth values.
TEST(CalcRoutes, BatchWritesTypedTextsTruthValuesAndNumbers) {
  const struct {
    const char* raw;
    const char* display;
    // Empty where the cell must hold a text or a truth value: 00123 gives 123, but with a leading
    // apostrophe it stays the text 00123.
    std::optional<double> numeric;
  } cases[] = {
      {"00123", "123", 123.0},  // as ever, a number
      {"'00123", "00123", {}}, {"'=1+1", "=1+1", {}}, {"''q", "'q", {}},  {"' ", " ", {}},
      {"true", "TRUE", {}},    {"'TRUE", "TRUE", {}}, {"=1+1", "2", 2.0},
  };
  const std::string workbook = std::string(R"({"title":"T","sheets":[)") + std::string(kSheet) +
                               R"(],"active_sheet":0,"engine":"e"})";
  for (const auto& c : cases) {
    json::Value command;
    command["op"] = "set_cell";
    // The shared sheet has no B1, so whatever the reply holds there came from this command.
    command["coord"] = "B1";
    command["raw"] = c.raw;
    auto reply = post("/api/ooxml/xlsx/batch", R"({"workbook":)" + workbook + R"(,"commands":[)" +
                                                   json::to_string(command) + "]}");
    ASSERT_EQ(reply.status, 200) << c.raw;
    const json::Value& cell =
        *(*reply.body.get("workbook")->get("sheets")->if_array())[0].get("cells")->get("B1");
    // The raw text comes back exactly as typed, apostrophe included, while the display drops only
    // the first one: ''q shows as 'q.
    EXPECT_EQ(text_at(cell, {"raw"}), c.raw);
    EXPECT_EQ(text_at(cell, {"display"}), c.display) << c.raw;
    EXPECT_EQ(cell.get("numeric")->as_f64(), c.numeric) << c.raw;
  }
}

}  // namespace
}  // namespace tavro::server
