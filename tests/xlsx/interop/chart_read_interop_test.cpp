// The charts LibreOffice makes come into the model whole, the same from
// either format: LibreOffice makes a workbook of charts of several series
// (a bar chart of four with a colour of its own, a pie, an area of two, a
// scatter) and saves it as XLSX and as ODS, then converts the XLSX to an ODS
// again (where it anchors every chart in a cell). Each file is read as the service reads
// it; every chart has each series with its range, name and fill, and the
// three files give the same charts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/formats/formats.h"
#include "interop_util.h"

namespace tavro::xlsx {
namespace {

namespace fs = std::filesystem;
using interop::quote;
using interop::read_file;
using workbook::XlsxChartSeries;
using workbook::XlsxEmbeddedChart;

// A sheet's charts without what only their own format keeps, by title.
std::vector<XlsxEmbeddedChart> charts_of(const fs::path& file, std::string_view sheet) {
  auto wb = formats::read_workbook(read_file(file), file.filename().string());
  EXPECT_TRUE(wb) << file << ": " << wb.error();
  std::vector<XlsxEmbeddedChart> out;
  if (!wb) return out;
  for (const auto& s : wb->sheets) {
    if (s.name != sheet) continue;
    for (XlsxEmbeddedChart c : s.charts) {
      c.kept.reset();
      c.id.clear();
      out.push_back(std::move(c));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
  return out;
}

TEST(ChartsRead, EverySeriesComesTheSameFromEitherFormat) {
  const interop::Dirs d = interop::dirs("charts_read");
  if (!interop::have_tool("soffice") || !test_support::have_python_modules({"uno"})) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or python3-uno is not available";
  }
  const fs::path out = d.work / "files";
  fs::remove_all(out);
  fs::create_directories(out / "cells");
  int status = 0;
  const std::string made =
      interop::run("cd " + quote(d.interop.string()) + " && " + test_support::kPython3 +
                       " lo_kept_workbooks.py " + quote(d.work / "lo_profile") + " " + quote(out) +
                       " < /dev/null > /dev/null && " + test_support::kPython3 + " lo_convert.py " +
                       quote(d.work / "lo_profile") + " " + quote(out / "cells") + " ods " +
                       quote(out / "lo_kept.xlsx") + " 2>&1",
                   &status);
  ASSERT_EQ(status, 0) << made;

  const std::vector<XlsxEmbeddedChart> from_xlsx = charts_of(out / "lo_kept.xlsx", "Grafici");
  ASSERT_EQ(from_xlsx.size(), 4u);
  // Aree, Barre, Punti, Torta.
  const XlsxEmbeddedChart& bars = from_xlsx[1];
  EXPECT_EQ(bars.title, "Barre");
  EXPECT_EQ(bars.chart_type, "bar");
  EXPECT_EQ(bars.categories_range, "A2:A5");
  EXPECT_EQ(bars.values_range, "B2:B5");
  EXPECT_EQ(bars.series_name, "Nord");
  EXPECT_EQ(bars.series_colour, "8000ff");
  ASSERT_EQ(bars.more_series.size(), 3u);
  const char* names[] = {"Sud", "Est", "Ovest"};
  const char* ranges[] = {"C2:C5", "D2:D5", "E2:E5"};
  for (size_t i = 0; i < 3; ++i) {
    const XlsxChartSeries& s = bars.more_series[i];
    EXPECT_EQ(s.values_range, ranges[i]) << i;
    EXPECT_EQ(s.name, names[i]) << i;
    EXPECT_TRUE(s.colour && s.colour->size() == 6) << i;
    EXPECT_FALSE(s.chart_type) << i;
  }
  EXPECT_EQ(from_xlsx[0].chart_type, "area");
  EXPECT_EQ(from_xlsx[0].more_series.size(), 1u);
  // The scatter places its points by the x values of its first column.
  EXPECT_EQ(from_xlsx[2].chart_type, "scatter");
  EXPECT_EQ(from_xlsx[2].categories_range, "B2:B5");
  EXPECT_EQ(from_xlsx[2].values_range, "C2:C5");
  EXPECT_EQ(from_xlsx[3].chart_type, "pie");
  EXPECT_TRUE(from_xlsx[3].more_series.empty());

  // The ODS LibreOffice saved (charts drawn on the sheet) and the one it
  // converted from the XLSX (charts anchored in cells) give the same.
  for (const fs::path& ods : {out / "lo_kept.ods", out / "cells" / "lo_kept.ods"}) {
    SCOPED_TRACE(ods.string());
    const std::vector<XlsxEmbeddedChart> from_ods = charts_of(ods, "Grafici");
    ASSERT_EQ(from_ods.size(), from_xlsx.size());
    for (size_t i = 0; i < from_ods.size(); ++i) EXPECT_EQ(from_ods[i], from_xlsx[i]) << i;
  }
}

}  // namespace
}  // namespace tavro::xlsx
