// LibreOffice makes a spreadsheet with content validations (a list by range
// with its messages, a whole number, a list given by a formula), a pivot table, an array formula,
// rich text in a cell, a date shown day first and a page style fitted to pages; we save it
// untouched and after an edit elsewhere, and LibreOffice finds each of them in our saves as in its
// own file. Its XLSX of the same sheet, through our ODS and back to XLSX, keeps the validations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/ods/ods.h"
#include "core/util/json.h"
#include "core/xlsx/xlsx.h"
#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::odf {
namespace {

namespace fs = std::filesystem;
using test_support::interop_dir;
using test_support::quote;
using test_support::read_file;
using test_support::write_file;

TEST(OdsInterop, LibreOfficeFindsValidationsPivotsArraysRichTextAndScaleInOurSaves) {
  if (!test_support::have_program("soffice") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "needs soffice and python3-uno";
  }
  const fs::path dir = fs::path(TAVRO_ODF_INTEROP_OUT) / "ods" / "pieces";
  fs::create_directories(dir);
  const std::string script =
      "cd " + quote(interop_dir()) + " && /usr/bin/python3 lo_kept_ods_pieces.py ";
  int status = 0;
  const std::string made = test_support::output_of(
      script + "make " + quote(dir / "make_profile") + " " + quote(dir) + " </dev/null 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;

  auto read = parse_ods_bytes(read_file(dir / "lo_pieces.ods"), "lo_pieces.ods");
  ASSERT_TRUE(read) << read.error();
  auto untouched = build_ods_bytes(*read);
  ASSERT_TRUE(untouched) << untouched.error();
  write_file(dir / "ours.ods", *untouched);
  workbook::XlsxWorkbook edited = *read;
  edited.sheets[0].cells["A12"].raw = "nota";
  auto after_edit = build_ods_bytes(edited);
  ASSERT_TRUE(after_edit) << after_edit.error();
  write_file(dir / "edited.ods", *after_edit);

  // Their XLSX through our ODS, back to XLSX.
  auto xlsx = xlsx::parse_xlsx_bytes(read_file(dir / "lo_pieces.xlsx"), "lo_pieces.xlsx");
  ASSERT_TRUE(xlsx) << xlsx.error();
  auto as_ods = build_ods_bytes(*xlsx);
  ASSERT_TRUE(as_ods) << as_ods.error();
  auto from_ods = parse_ods_bytes(*as_ods, "crossed.ods");
  ASSERT_TRUE(from_ods) << from_ods.error();
  auto crossed = xlsx::build_xlsx_bytes(*from_ods);
  ASSERT_TRUE(crossed) << crossed.error();
  write_file(dir / "crossed.xlsx", *crossed);

  const std::string report = test_support::output_of(
      script + "facts " + quote(dir / "read_profile") + " " + quote(dir / "lo_pieces.ods") + " " +
          quote(dir / "ours.ods") + " " + quote(dir / "edited.ods") + " " +
          quote(dir / "lo_pieces.xlsx") + " " + quote(dir / "crossed.xlsx") + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << report.substr(0, 800);
  auto facts = json::parse(report);
  ASSERT_TRUE(facts) << facts.error() << report.substr(0, 800);
  const json::Value* original = facts->get("lo_pieces.ods");
  ASSERT_TRUE(original);
  // The fixture holds each kind.
  for (std::string_view fact : {"validations", "pivots", "rich"}) {
    ASSERT_TRUE(original->get(fact) && original->get(fact)->if_array() &&
                !original->get(fact)->if_array()->empty())
        << fact << " " << report.substr(0, 800);
  }
  for (std::string_view save : {"ours.ods", "edited.ods"}) {
    const json::Value* got = facts->get(save);
    ASSERT_TRUE(got) << save;
    for (std::string_view fact :
         {"validations", "pivots", "array", "array_values", "rich", "date", "scale"}) {
      const json::Value* want = original->get(fact);
      const json::Value* found = got->get(fact);
      ASSERT_TRUE(want && found) << save << " " << fact;
      EXPECT_EQ(json::to_string(*found), json::to_string(*want)) << save << " " << fact;
    }
  }
  const json::Value* theirs = facts->get("lo_pieces.xlsx");
  const json::Value* back = facts->get("crossed.xlsx");
  ASSERT_TRUE(theirs && back);
  EXPECT_EQ(json::to_string(*back->get("validations")),
            json::to_string(*theirs->get("validations")));
}

}  // namespace
}  // namespace tavro::odf
