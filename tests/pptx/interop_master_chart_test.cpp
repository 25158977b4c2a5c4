// A pptxgenjs deck whose master draws a chart (pptxgenjs writes it into the
// layout, as the package's first chart part) under a slide with a line
// chart of its own, as LibreOffice reads it through UNO
// (tests/interop/lo_deck_facts.py): saved by us as PPTX untouched and with
// the slides' charts edited, crossed into an ODP, and that ODP saved as a
// PPTX, the master shows the original's chart with its series, values and
// colour, and the slides their own: a scatter's series in their colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/odp/odp.h"
#include "core/pptx/pptx.h"
#include "core/util/json.h"
#include "interop_facts.h"
#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::pptx {
namespace {

using interop::array;
using interop::facts_text;
using interop::text;
namespace fs = std::filesystem;
using deck::PptxPresentation;
using test_support::env_or;
using test_support::quote;
using test_support::read_file;
using test_support::write_file;

struct MasterCharted {
  std::string skip;
  json::Value facts;
};

const std::vector<std::string>& master_chart_saves() {
  static const std::vector<std::string> names = {"ours.pptx", "edited.pptx", "ours.odp",
                                                 "back.pptx"};
  return names;
}

const MasterCharted& master_charted() {
  static const MasterCharted k = [] {
    MasterCharted k;
    const interop::DeckSuite suite = interop::deck_suite("master_chart");
    k.skip = suite.skip;
    if (k.skip.empty())
      k.skip =
          interop::made_and_converted(suite, "pptxgenjs_master_chart.pptx", "charted.pptx", "odp");
    if (!k.skip.empty()) return k;
    const fs::path& dir = suite.dir;
    const fs::path& interop_dir = suite.interop;
    const fs::path original = dir / "files/charted.pptx";
    fs::copy_file(dir / "lo/charted.odp", dir / "files/lo_charted.odp");
    auto deck = parse_pptx_bytes(read_file(original), "charted.pptx");
    if (!deck) {
      k.skip = "our reader failed: " + deck.error();
      return k;
    }
    // The line's Q1 and the scatter's first point of its last series.
    PptxPresentation edited = *deck;
    for (auto& slide : edited.slides) {
      for (auto& e : slide.elements) {
        if (e.kind == "chart" && e.table_rows && e.table_rows->size() > 1)
          e.table_rows->at(1).back() = "9";
      }
    }
    // Our ODP read back by us and written as a PPTX.
    const Result<std::string> odp = odf::build_odp_bytes(*deck);
    Result<std::string> back = fail("no ODP to read");
    if (odp) {
      auto read_back = odf::parse_odp_bytes(*odp, "ours.odp");
      back =
          read_back ? build_pptx_bytes(*read_back) : Result<std::string>(fail(read_back.error()));
    }
    for (const auto& [name, written] :
         {std::pair<std::string, Result<std::string>>{"ours.pptx", build_pptx_bytes(*deck)},
          {"edited.pptx", build_pptx_bytes(edited)},
          {"ours.odp", odp},
          {"back.pptx", back}}) {
      if (!written) {
        k.skip = "our writer or reader failed on " + name + ": " + written.error();
        return k;
      }
      write_file(dir / "files" / name, *written);
    }
    std::vector<std::string> files = {original.string(), (dir / "files/lo_charted.odp").string()};
    for (const std::string& name : master_chart_saves())
      files.push_back((dir / "files" / name).string());
    auto facts = interop::deck_facts_of(interop_dir, dir, files);
    if (!facts) {
      k.skip = facts.error().text();
      return k;
    }
    k.facts = std::move(*facts);
    return k;
  }();
  return k;
}

#define SKIP_UNLESS_MASTER_CHARTED() \
  if (!master_charted().skip.empty()) TAVRO_SKIP_OR_FAIL() << master_charted().skip

// Each chart of a list of shape facts: its types and each series' name,
// values and colour.
std::vector<std::string> charted_charts(const json::Array& shapes) {
  std::vector<std::string> out;
  for (const auto& shape : shapes) {
    if (!shape.get("chart")) continue;
    out.push_back(facts_text(shape.get("chart_types")));
    for (const auto& series : array(shape, "chart"))
      out.back() += " " + text(series, "name") + "=" + facts_text(series.get("values")) + " " +
                    text(series, "color");
  }
  return out;
}

const json::Value& charted_slide(const std::string& name, size_t slide = 0) {
  static const json::Value kNone;
  const json::Value* deck = master_charted().facts.get(name);
  if (!deck) return kNone;
  const auto& slides = array(*deck, "slides");
  return slide < slides.size() ? slides[slide] : kNone;
}

TEST(MasterChartInterop, EverySaveShowsTheMastersChartAndTheSlidesOwn) {
  SKIP_UNLESS_MASTER_CHARTED();
  const json::Value& original = charted_slide("charted.pptx");
  const auto theirs = charted_charts(array(original, "master_charts"));
  ASSERT_EQ(theirs.size(), 1u) << facts_text(&original);
  EXPECT_NE(theirs[0].find("Share=[5.0,3.0,2.0] #8E3B46"), std::string::npos) << theirs[0];
  // LibreOffice's own conversion puts it on the master page too.
  EXPECT_EQ(charted_charts(array(charted_slide("lo_charted.odp"), "master_charts")), theirs);
  const auto slide_charts = charted_charts(array(original, "shapes"));
  ASSERT_EQ(slide_charts.size(), 1u);
  for (const std::string& name : master_chart_saves()) {
    SCOPED_TRACE(name);
    const json::Value& ours = charted_slide(name);
    ASSERT_TRUE(ours.is_object()) << "LibreOffice did not open it";
    EXPECT_EQ(text(ours, "master"), "CHARTED");
    EXPECT_EQ(charted_charts(array(ours, "master_charts")), theirs);
    const auto own = charted_charts(array(ours, "shapes"));
    ASSERT_EQ(own.size(), 1u);
    if (name == "edited.pptx")
      EXPECT_NE(own[0].find("Trend=[9.0,4.0,2.0]"), std::string::npos) << own[0];
    else
      EXPECT_EQ(own[0], slide_charts[0]);
  }
}

// A scatter whose series have colours of their own shows them in every
// save, its edited chart and the PPTX of our ODP written anew by us; the
// values are LibreOffice's, the edited one 9.
TEST(MasterChartInterop, AScattersSeriesKeepTheirColoursInEverySave) {
  SKIP_UNLESS_MASTER_CHARTED();
  const auto theirs = charted_charts(array(charted_slide("charted.pptx", 1), "shapes"));
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_NE(theirs[0].find("ScatterChartType"), std::string::npos) << theirs[0];
  EXPECT_NE(theirs[0].find(" #8E3B46 "), std::string::npos) << theirs[0];
  EXPECT_TRUE(theirs[0].ends_with(" #2F7D5B")) << theirs[0];
  for (const std::string& name : master_chart_saves()) {
    SCOPED_TRACE(name);
    const auto own = charted_charts(array(charted_slide(name, 1), "shapes"));
    ASSERT_EQ(own.size(), 1u);
    std::string want = theirs[0];
    if (name == "edited.pptx") want.replace(want.find("Basso=[1.5"), 10, "Basso=[9.0");
    EXPECT_EQ(own[0], want);
  }
}

}  // namespace
}  // namespace tavro::pptx
