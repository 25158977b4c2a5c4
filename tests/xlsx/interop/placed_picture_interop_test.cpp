// A picture LibreOffice places on an ODS sheet (by its distance from the
// sheet's corner) below rows of an optimal height and right of wide columns
// and of a long run of columns past the used ones lands, in our XLSX of that
// ODS, in the cell LibreOffice's own conversion of the ODS anchors it to.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "core/formats/formats.h"
#include "interop_util.h"
#include "support/zip_entries.h"

namespace tavro::xlsx {
namespace {

namespace fs = std::filesystem;
using interop::quote;
using interop::read_file;

// The column and row (zero-based) of the first picture's anchor cell in an
// XLSX's drawings; (-1, -1) for none.
std::pair<int, int> placed_picture_cell(const std::string& xlsx) {
  for (const auto& [name, text] : test_support::zip_entries(xlsx)) {
    if (!name.starts_with("xl/drawings/drawing") || !name.ends_with(".xml")) continue;
    std::smatch m;
    if (std::regex_search(text, m,
                          std::regex("<xdr:from><xdr:col>([0-9]+)</xdr:col><xdr:colOff>[0-9]+"
                                     "</xdr:colOff><xdr:row>([0-9]+)</xdr:row>")) &&
        text.find("<xdr:pic>") != std::string::npos)
      return {std::stoi(m[1].str()), std::stoi(m[2].str())};
  }
  return {-1, -1};
}

TEST(PlacedPictureInterop, LandsInTheCellLibreOfficesConversionAnchorsItTo) {
  const interop::Dirs d = interop::dirs("placed_picture");
  if (!interop::have_tool("soffice") || !test_support::have_python_modules({"uno"})) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or python3-uno is not available";
  }
  const fs::path out = d.work / "files";
  fs::remove_all(out);
  fs::create_directories(out / "lo");
  int status = 0;
  const std::string made =
      interop::run("cd " + quote(d.interop.string()) + " && " + test_support::kPython3 +
                       " lo_make_placed_picture.py " + quote(d.work / "lo_profile") + " " +
                       quote(out) + " > /dev/null && " + test_support::kPython3 +
                       " lo_convert.py " + quote(d.work / "lo_profile") + " " + quote(out / "lo") +
                       " xlsx " + quote(out / "placed.ods") + " 2>&1",
                   &status);
  ASSERT_EQ(status, 0) << made;

  auto wb = formats::read_workbook(read_file(out / "placed.ods"), "placed.ods");
  ASSERT_TRUE(wb) << wb.error();
  auto ours =
      formats::write_workbook(formats::file_format(package::PackageFormat::kXlsx), std::move(*wb));
  ASSERT_TRUE(ours) << ours.error();
  const auto theirs = placed_picture_cell(read_file(out / "lo" / "placed.xlsx"));
  ASSERT_NE(theirs.first, -1) << "LibreOffice's XLSX holds no picture";
  EXPECT_EQ(placed_picture_cell(*ours), theirs);
}

}  // namespace
}  // namespace tavro::xlsx
