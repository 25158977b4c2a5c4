// A pptxgenjs deck crossed into an ODP by us, as LibreOffice reads it back
// through UNO (tests/interop/lo_deck_facts.py) beside LibreOffice's own
// conversion of the same deck: the master's bar, footer text and slide
// numbers, the hidden slide left out of the PDF, the title in its
// placeholder and font, and four charts (clustered columns, columns under a
// line, stacked bars, scatter) as chart objects with their series and data.
// The deck saved again as PPTX, untouched and with its title edited, and
// our ODP read back and saved as PPTX, show the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/odp/odp.h"
#include "core/pptx/pptx.h"
#include "core/util/json.h"
#include "support/command.h"
#include "support/files.h"
#include "interop_facts.h"
#include "support/outside_tools.h"

namespace tavro::pptx {
namespace {

using interop::array;
using interop::facts_text;
using interop::number;
using interop::text;
namespace fs = std::filesystem;
using deck::PptxPresentation;
using test_support::env_or;
using test_support::quote;
using test_support::read_file;
using test_support::write_file;

constexpr std::string_view kTitle = "Crossing opening";
constexpr std::string_view kEditedTitle = "Crossing, edited";

struct Crossed {
  std::string skip;
  json::Value facts;
};

// Every file LibreOffice is asked about: the original, LibreOffice's ODP of
// it, and ours.
const std::vector<std::string>& our_files() {
  static const std::vector<std::string> names = {"ours.pptx",  "edited.pptx", "ours.odp",
                                                 "edited.odp", "back.pptx",   "lo_back.pptx"};
  return names;
}

Result<std::string> write_ours(const std::string& name, const PptxPresentation& deck) {
  return name.ends_with(".odp") ? odf::build_odp_bytes(deck) : build_pptx_bytes(deck);
}

const Crossed& crossed() {
  static const Crossed k = [] {
    Crossed k;
    const interop::DeckSuite suite = interop::deck_suite("crossing");
    k.skip = suite.skip;
    if (k.skip.empty() && !test_support::have_program("pdfinfo")) k.skip = "pdfinfo not available";
    if (k.skip.empty())
      k.skip =
          interop::made_and_converted(suite, "pptxgenjs_crossing.pptx", "crossing.pptx", "odp");
    if (!k.skip.empty()) return k;
    const fs::path& dir = suite.dir;
    const fs::path& interop_dir = suite.interop;
    const fs::path original = dir / "files/crossing.pptx";
    fs::copy_file(dir / "lo/crossing.odp", dir / "files/lo_crossing.odp");
    auto deck = parse_pptx_bytes(read_file(original), "crossing.pptx");
    if (!deck) {
      k.skip = "our reader failed: " + deck.error();
      return k;
    }
    deck->title = "Crossing deck";
    PptxPresentation edited = *deck;
    for (auto& e : edited.slides.at(0).elements) {
      if (e.text == kTitle) e.text = std::string(kEditedTitle);
    }
    for (const auto& [name, model] :
         {std::pair<std::string, const PptxPresentation*>{"ours.pptx", &*deck},
          {"edited.pptx", &edited},
          {"ours.odp", &*deck},
          {"edited.odp", &edited}}) {
      auto written = write_ours(name, *model);
      if (!written) {
        k.skip = "our writer failed on " + name + ": " + written.error();
        return k;
      }
      write_file(dir / "files" / name, *written);
    }
    // Our ODP, and LibreOffice's, read back by us and written as a PPTX.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"ours.odp", "back.pptx"},
                                   {"lo_crossing.odp", "lo_back.pptx"}}) {
      auto odp = odf::parse_odp_bytes(read_file(dir / "files" / from), from);
      if (!odp) {
        k.skip = "our ODP reader failed on " + from + ": " + odp.error();
        return k;
      }
      auto back = build_pptx_bytes(*odp);
      if (!back) {
        k.skip = "our writer failed on " + to + ": " + back.error();
        return k;
      }
      write_file(dir / "files" / to, *back);
    }
    std::vector<std::string> files = {original.string(), (dir / "files/lo_crossing.odp").string()};
    for (const std::string& name : our_files()) files.push_back((dir / "files" / name).string());
    auto facts = interop::deck_facts_of(interop_dir, dir, files, "--pdf-pages");
    if (!facts) {
      k.skip = facts.error().text();
      return k;
    }
    k.facts = std::move(*facts);
    return k;
  }();
  return k;
}

#define SKIP_UNLESS_CROSSED() \
  if (!crossed().skip.empty()) TAVRO_SKIP_OR_FAIL() << crossed().skip

const json::Value& deck_facts(const std::string& name) {
  static const json::Value kNone;
  const json::Value* d = crossed().facts.get(name);
  return d ? *d : kNone;
}

// Each chart of a slide: its types, its series' names, values, colours and
// what their data labels show, whether they stand stacked, and where its
// legend stands.
std::vector<std::string> charts_of(const json::Value& slide) {
  std::vector<std::string> out;
  for (const auto& shape : array(slide, "shapes")) {
    if (!shape.get("chart")) continue;
    out.push_back(facts_text(shape.get("chart_types")) + " " +
                  facts_text(shape.get("chart_stacked")) + " across " +
                  facts_text(shape.get("chart_across")) + " legend " +
                  facts_text(shape.get("chart_legend")));
    for (const auto& series : array(shape, "chart"))
      out.back() += " " + text(series, "name") + "=" + facts_text(series.get("values")) + " " +
                    text(series, "color") + " labels " + facts_text(series.get("labels"));
  }
  return out;
}

TEST(DeckCrossedIntoOdp, TheOriginalHoldsWhatIsChecked) {
  SKIP_UNLESS_CROSSED();
  const json::Value& original = deck_facts("crossing.pptx");
  const auto& slides = array(original, "slides");
  ASSERT_EQ(slides.size(), 3u);
  EXPECT_EQ(facts_text(original.get("pdf_pages")), "2");
  EXPECT_EQ(facts_text(slides[1].get("hidden")), "true");
  const auto charts = charts_of(slides[2]);
  ASSERT_EQ(charts.size(), 4u);
  EXPECT_NE(charts[1].find("LineChartType"), std::string::npos) << charts[1];
  EXPECT_NE(charts[2].find("true across true"), std::string::npos) << charts[2];
  EXPECT_NE(charts[2].find("legend \"PAGE_START\""), std::string::npos) << charts[2];
  EXPECT_NE(charts[2].find(" #8E3B46 "), std::string::npos) << charts[2];
  EXPECT_NE(charts[0].find("false across false"), std::string::npos) << charts[0];
  const auto aside = charts_of(slides[1]);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(aside[0].find("false across true"), std::string::npos) << aside[0];
  EXPECT_NE(charts[3].find("ScatterChartType"), std::string::npos) << charts[3];
}

TEST(DeckCrossedIntoOdp, EverySaveShowsTheOriginalsPagesAndCharts) {
  SKIP_UNLESS_CROSSED();
  const json::Value& original = deck_facts("crossing.pptx");
  const auto& theirs = array(original, "slides");
  for (const std::string& name : our_files()) {
    SCOPED_TRACE(name);
    const json::Value& ours = deck_facts(name);
    ASSERT_TRUE(ours.is_object()) << "LibreOffice did not open it";
    EXPECT_EQ(facts_text(ours.get("pdf_pages")), facts_text(original.get("pdf_pages")));
    const auto& mine = array(ours, "slides");
    ASSERT_EQ(mine.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i)
      EXPECT_EQ(facts_text(mine[i].get("hidden")), facts_text(theirs[i].get("hidden"))) << i;
    for (size_t slide : {1, 2}) {
      const auto want = charts_of(theirs[slide]);
      const auto got = charts_of(mine[slide]);
      ASSERT_EQ(got.size(), want.size()) << "slide " << slide + 1;
      for (size_t c = 0; c < want.size(); ++c)
        EXPECT_EQ(got[c], want[c]) << "slide " << slide + 1 << ", chart " << c + 1;
    }
  }
}

// The texts of a slide's master, in order of their text, and the slide
// numbers its page shows.
std::string master_of(const json::Value& slide) {
  std::vector<std::string> texts;
  // The master's slide number shows "<number>" or, for some pages, a number.
  for (const auto& t : array(slide, "master_texts")) {
    const std::string& shown = *t.if_string();
    if (shown != "<number>" &&
        !std::ranges::all_of(shown, [](char c) { return c >= '0' && c <= '9'; }))
      texts.push_back(shown);
  }
  std::ranges::sort(texts);
  // Its pictures by their sizes in whole millimetres, as the file placed
  // them.
  std::string out = text(slide, "master") + " " + facts_text(slide.get("master_shapes")) +
                    " pictures " + std::to_string(array(slide, "master_pictures").size()) + " " +
                    facts_text(slide.get("master_pictures"));
  for (const auto& t : texts) out += " | " + t;
  size_t numbers = 0;
  for (const auto& shape : array(slide, "shapes"))
    numbers += text(shape, "type").ends_with("SlideNumberShape");
  return out + " | numbers " + std::to_string(numbers);
}

// Our ODP stands its slides on the master LibreOffice makes of the deck's:
// its name, its bar, its footer text, its picture and its slide number, which every
// slide shows; the PPTX saves keep the file's own, and the PPTX of an ODP
// (ours or LibreOffice's) stands its slides on a master of the ODP's.
TEST(DeckCrossedIntoOdp, TheMastersBarTextAndSlideNumbersCross) {
  SKIP_UNLESS_CROSSED();
  const auto& original = array(deck_facts("crossing.pptx"), "slides");
  const auto& converted = array(deck_facts("lo_crossing.odp"), "slides");
  ASSERT_EQ(converted.size(), original.size());
  EXPECT_NE(master_of(original[0]).find("Crossing footer"), std::string::npos);
  EXPECT_NE(master_of(original[0]).find(" pictures 1 "), std::string::npos)
      << master_of(original[0]);
  for (const std::string& name : our_files()) {
    SCOPED_TRACE(name);
    const auto& mine = array(deck_facts(name), "slides");
    ASSERT_EQ(mine.size(), converted.size());
    const auto& like = name.ends_with(".odp") ? converted : original;
    for (size_t i = 0; i < like.size(); ++i)
      EXPECT_EQ(master_of(mine[i]), master_of(like[i])) << "slide " << i + 1;
    EXPECT_EQ(text(mine[0], "master"), "BAR");
  }
}

// Our ODP of the deck, untouched and edited, keeps the title the page's
// title, as LibreOffice's own conversion does.
TEST(DeckCrossedIntoOdp, TheTitleStaysThePagesTitleInTheOdp) {
  SKIP_UNLESS_CROSSED();
  for (const auto& [name, wanted] : {std::pair<std::string, std::string_view>{"ours.odp", kTitle},
                                     {"edited.odp", kEditedTitle},
                                     {"lo_crossing.odp", kTitle}}) {
    SCOPED_TRACE(name);
    const auto& slides = array(deck_facts(name), "slides");
    ASSERT_FALSE(slides.empty());
    bool found = false;
    for (const auto& shape : array(slides[0], "shapes")) {
      if (text(shape, "text") == wanted) {
        found = true;
        EXPECT_TRUE(text(shape, "type").ends_with("TitleTextShape")) << text(shape, "type");
      }
    }
    EXPECT_TRUE(found);
  }
}

// The edited title shows its new text in the font the file gave its run,
// in the title placeholder, in the PPTX.
TEST(DeckCrossedIntoOdp, TheEditedTitleKeepsItsFontAndPlaceholder) {
  SKIP_UNLESS_CROSSED();
  const auto& mine = array(deck_facts("edited.pptx"), "slides");
  ASSERT_FALSE(mine.empty());
  const json::Value* title = nullptr;
  for (const auto& shape : array(mine[0], "shapes")) {
    if (text(shape, "text") == kEditedTitle) title = &shape;
  }
  ASSERT_TRUE(title);
  EXPECT_TRUE(text(*title, "type").ends_with("TitleTextShape")) << text(*title, "type");
  EXPECT_EQ(text(array(array(*title, "paragraphs")[0], "portions")[0], "font"), "Georgia");
}

}  // namespace
}  // namespace tavro::pptx
