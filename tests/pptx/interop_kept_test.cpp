// Decks of other programs read and saved by us keep what the model holds
// only in part, as LibreOffice reads them back through UNO
// (tests/interop/lo_deck_facts.py): the pptxgenjs deck of features and
// LibreOffice's PPTX and ODP of it, each read by our reader of its kind and
// written by our writer of the same kind, must show LibreOffice every fact
// of the original: the masters with their bar, footer and slide numbers,
// the title in the theme's heading font and whole, the run formats of single
// words, the numbered list, the rotation, the dashed line, both hyperlinks,
// the picture's description, no transition, every table cell with its fill,
// text format, alignment, borders and merges, and the charts with all their
// series and types (in the ODP, chart objects). Decks we edited first open
// too, with the edit and nothing else changed. One LibreOffice session
// saves the originals again and one reads every file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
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
using interop::number;
using interop::text;
namespace fs = std::filesystem;
using deck::PptxPresentation;
using test_support::env_or;
using test_support::quote;
using test_support::read_file;
using test_support::write_file;

// Every file LibreOffice is asked about, and what it found.
struct Kept {
  std::string skip;
  json::Value facts;
};

const json::Value* file_facts(const Kept& kept, const std::string& name) {
  return kept.facts.get(name);
}

// A deck of the original, with what we edit in it.
struct Source {
  std::string original;  // name of the original in the facts
  std::string ours;      // name of ours, read and written unchanged
  std::string edited;    // name of ours after the edits below
};

const std::vector<Source>& sources() {
  static const std::vector<Source> s = {
      {"features.pptx", "ours_features.pptx", "edited_features.pptx"},
      {"lo_features.pptx", "ours_lo_features.pptx", "edited_lo_features.pptx"},
      {"lo_features.odp", "ours_lo_features.odp", "edited_lo_features.odp"},
  };
  return s;
}

// The element whose text is `text`, on the given slide.
deck::PptxElement* element_with(PptxPresentation& deck, size_t slide, std::string_view text) {
  for (auto& e : deck.slides.at(slide).elements) {
    if (e.text.starts_with(text)) return &e;
  }
  return nullptr;
}

constexpr std::string_view kKeptTitle = "Annual Review \xE2\x80\x94 Northern Region";
constexpr std::string_view kKeptTitleEdited = "Annual Review, edited";

// The edits: the title's text and the run-formatted text rewritten, the
// text with the hyperlinks moved, the area chart's data changed.
std::string edit(PptxPresentation& deck) {
  deck::PptxElement* runs = element_with(deck, 0, "Plain, ");
  deck::PptxElement* links = element_with(deck, 0, "Visit ");
  deck::PptxElement* title = element_with(deck, 0, kKeptTitle);
  if (!runs || !links || !title) return "the elements to edit are missing";
  title->text = std::string(kKeptTitleEdited);
  deck.slides[0].title = std::string(kKeptTitleEdited);
  runs->text = "Rewritten words.";
  links->x += 10;
  size_t charts = 0;
  for (auto& e : deck.slides.at(2).elements) {
    if (e.kind != "chart" || !e.table_rows || e.table_rows->size() < 2) continue;
    if (++charts == 3) (*e.table_rows)[1][1] = "9";
  }
  return charts == 3 ? "" : "the three charts are missing";
}

const Kept& kept() {
  static const Kept k = [] {
    Kept k;
    const fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
    const fs::path interop_dir = source / "tests/interop";
    if (!test_support::have_node_packages(interop_dir / "node_modules", {"pptxgenjs"})) {
      k.skip = "node or pptxgenjs not available";
      return k;
    }
    if (!test_support::have_program("soffice") ||
        std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
      k.skip = "LibreOffice or its Python bridge not available";
      return k;
    }
    const fs::path dir = fs::path(env_or("TAVRO_TEST_WORK_DIR", TAVRO_FALLBACK_WORK_DIR)) / "kept";
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    const fs::path made = dir / "made";
    if (std::system(("cd " + quote(interop_dir.string()) + " && node make_pptx_fixtures.mjs " +
                     quote(made.string()) + " >" + quote((dir / "node.log").string()) + " 2>&1")
                        .c_str()) != 0) {
      k.skip = "the pptxgenjs fixtures were not made";
      return k;
    }
    fs::copy_file(made / "pptxgenjs_features.pptx", dir / "files/features.pptx");
    if (std::system(("cd " + quote(interop_dir.string()) + " && timeout 300 /usr/bin/python3 " +
                     "lo_convert.py " + quote((dir / "lo_profile").string()) + " " +
                     quote((dir / "lo").string()) + " pptx,odp " +
                     quote((dir / "files/features.pptx").string()) + " >" +
                     quote((dir / "convert.log").string()) + " 2>&1")
                        .c_str()) != 0) {
      k.skip = "LibreOffice did not save the deck again: " + read_file(dir / "convert.log");
      return k;
    }
    fs::copy_file(dir / "lo/features.pptx", dir / "files/lo_features.pptx");
    fs::copy_file(dir / "lo/features.odp", dir / "files/lo_features.odp");
    std::vector<std::string> files;
    for (const Source& s : sources()) {
      const fs::path original = dir / "files" / s.original;
      const bool odp = original.extension() == ".odp";
      const std::string bytes = read_file(original);
      auto deck =
          odp ? odf::parse_odp_bytes(bytes, s.original) : parse_pptx_bytes(bytes, s.original);
      if (!deck) {
        k.skip = "our reader failed on " + s.original + ": " + deck.error();
        return k;
      }
      // A file LibreOffice made keeps its title; the reader's is the name.
      deck->title = "Features deck";
      PptxPresentation edited = *deck;
      if (std::string failed = edit(edited); !failed.empty()) {
        k.skip = s.original + ": " + failed;
        return k;
      }
      for (const auto& [name, model] :
           {std::pair<std::string, const PptxPresentation*>{s.ours, &*deck}, {s.edited, &edited}}) {
        auto written = odp ? odf::build_odp_bytes(*model) : build_pptx_bytes(*model);
        if (!written) {
          k.skip = "our writer failed on " + name + ": " + written.error();
          return k;
        }
        write_file(dir / "files" / name, *written);
      }
      for (const std::string* name : {&s.original, &s.ours, &s.edited})
        files.push_back((dir / "files" / *name).string());
    }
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

// The facts of one shape but its place, which is compared within a margin.
json::Value without_place(const json::Value& shape) {
  json::Object out;
  for (const auto& [key, value] : *shape.if_object()) {
    if (key != "x" && key != "y" && key != "w" && key != "h") out.emplace(key, value);
  }
  return json::Value(std::move(out));
}

// Every fact of every slide of `ours` is the original's; places within a
// hundredth of a millimetre per EMU of rounding (2/100 mm).
void expect_same_deck(const json::Value& ours, const json::Value& original) {
  ASSERT_TRUE(ours.is_object());
  ASSERT_TRUE(original.is_object());
  EXPECT_EQ(number(ours, "width"), number(original, "width"));
  EXPECT_EQ(number(ours, "height"), number(original, "height"));
  EXPECT_EQ(text(ours, "author"), text(original, "author"));
  const auto& mine = array(ours, "slides");
  const auto& theirs = array(original, "slides");
  ASSERT_EQ(mine.size(), theirs.size());
  for (size_t i = 0; i < theirs.size(); ++i) {
    SCOPED_TRACE("slide " + std::to_string(i + 1));
    for (const char* key :
         {"name", "master", "master_texts", "master_shapes", "transition", "background", "notes"}) {
      EXPECT_EQ(json::to_string(*mine[i].get(key)), json::to_string(*theirs[i].get(key))) << key;
    }
    const auto& a = array(mine[i], "shapes");
    const auto& b = array(theirs[i], "shapes");
    ASSERT_EQ(a.size(), b.size());
    for (size_t j = 0; j < b.size(); ++j) {
      SCOPED_TRACE("shape " + text(b[j], "name"));
      EXPECT_EQ(json::to_string(without_place(a[j])), json::to_string(without_place(b[j])));
      for (const char* key : {"x", "y", "w", "h"})
        EXPECT_NEAR(number(a[j], key), number(b[j], key), 2) << key;
    }
  }
}

#define SKIP_UNLESS_KEPT() \
  if (!kept().skip.empty()) TAVRO_SKIP_OR_FAIL() << kept().skip

const json::Value* shape_with_text(const json::Value& slide, std::string_view wanted) {
  for (const auto& shape : array(slide, "shapes")) {
    if (text(shape, "text").starts_with(wanted)) return &shape;
  }
  return nullptr;
}

// What we changed shows changed, and only that: the edited title in its
// placeholder, its place and its run's font, the rewritten text in the
// model's run, the moved text with both its hyperlinks at its new place, the
// chart of new data with its one series; the other shapes as the original
// had them.
void expect_only_the_edits() {
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.edited + " from " + s.original);
    const json::Value* edited = file_facts(kept(), s.edited);
    const json::Value* original = file_facts(kept(), s.original);
    ASSERT_TRUE(edited && original) << "LibreOffice did not open both";
    const auto& mine = array(*edited, "slides");
    const auto& theirs = array(*original, "slides");
    ASSERT_EQ(mine.size(), theirs.size());
    EXPECT_TRUE(shape_with_text(mine[0], "Rewritten words."));
    EXPECT_FALSE(shape_with_text(mine[0], "Plain, "));
    const json::Value* moved = shape_with_text(mine[0], "Visit ");
    const json::Value* before = shape_with_text(theirs[0], "Visit ");
    ASSERT_TRUE(moved && before);
    EXPECT_EQ(json::to_string(*moved->get("urls")), json::to_string(*before->get("urls")));
    EXPECT_EQ(json::to_string(*moved->get("paragraphs")),
              json::to_string(*before->get("paragraphs")));
    EXPECT_GT(number(*moved, "x"), number(*before, "x") + 1000);
    const json::Value* title = shape_with_text(mine[0], kKeptTitleEdited);
    const json::Value* title_before = shape_with_text(theirs[0], kKeptTitle);
    ASSERT_TRUE(title && title_before);
    for (const char* key : {"type", "name", "x", "y", "w", "h"})
      EXPECT_EQ(json::to_string(*title->get(key)), json::to_string(*title_before->get(key))) << key;
    EXPECT_EQ(text(array(array(*title, "paragraphs")[0], "portions")[0], "font"),
              text(array(array(*title_before, "paragraphs")[0], "portions")[0], "font"));
    // The slide's other shapes are the original's.
    for (const auto& shape : array(theirs[0], "shapes")) {
      const std::string t = text(shape, "text");
      if (t.starts_with("Plain, ") || t.starts_with("Visit ") || t == kKeptTitle) continue;
      bool found = false;
      for (const auto& mine_shape : array(mine[0], "shapes"))
        found |= json::to_string(mine_shape) == json::to_string(shape);
      EXPECT_TRUE(found) << "changed: " << json::to_string(shape).substr(0, 200);
    }
    for (const char* key : {"master", "master_texts", "transition"})
      EXPECT_EQ(json::to_string(*mine[0].get(key)), json::to_string(*theirs[0].get(key))) << key;
    size_t charts = 0;
    for (const auto& shape : array(mine[2], "shapes")) {
      if (!shape.get("chart")) continue;
      ++charts;
      if (charts == 3) {
        ASSERT_FALSE(array(shape, "chart").empty());
        EXPECT_EQ(array(array(shape, "chart")[0], "values").at(0).as_f64(), 9);
      }
    }
    EXPECT_EQ(charts, 3u);
  }
}

// One test, so that one LibreOffice session serves every check.
TEST(DeckKeptThroughLibreOffice, KeepsEveryFactOfTheOriginalAndShowsOnlyTheEdits) {
  SKIP_UNLESS_KEPT();
  // The original holds what the test is about, so its sameness means something.
  const json::Value* features = file_facts(kept(), "features.pptx");
  ASSERT_TRUE(features);
  const auto& slides = array(*features, "slides");
  ASSERT_EQ(slides.size(), 3u);
  const std::string masters = json::to_string(*slides[0].get("master_texts"));
  EXPECT_NE(masters.find("Review footer text"), std::string::npos) << masters;
  size_t numbers = 0;
  for (const auto& slide : slides) {
    for (const auto& shape : array(slide, "shapes"))
      numbers += text(shape, "type").ends_with("SlideNumberShape");
    EXPECT_EQ(number(*slide.get("transition"), "type"), 0);
  }
  EXPECT_EQ(numbers, 3u);
  const json::Value* title =
      shape_with_text(slides[0], "Annual Review \xE2\x80\x94 Northern Region");
  ASSERT_TRUE(title);
  EXPECT_EQ(text(array(array(*title, "paragraphs")[0], "portions")[0], "font"), "Georgia");
  const json::Value* runs = shape_with_text(slides[0], "Plain, ");
  ASSERT_TRUE(runs);
  EXPECT_GE(array(array(*runs, "paragraphs")[0], "portions").size(), 8u);
  EXPECT_EQ(array(*shape_with_text(slides[0], "Visit "), "urls").size(), 2u);
  EXPECT_NE(number(*shape_with_text(slides[0], "Tilted note"), "rotation"), 0);
  std::set<std::string> kinds;
  for (const auto& slide : slides) {
    for (const auto& shape : array(slide, "shapes")) {
      kinds.insert(text(shape, "line"));
      if (!text(shape, "description").empty()) kinds.insert("described");
      if (shape.get("cells")) kinds.insert("table");
      for (const auto& type : array(shape, "chart_types")) kinds.insert(*type.if_string());
      if (array(shape, "chart").size() == 2) kinds.insert("two series");
    }
  }
  for (const char* kind : {"DASH", "described", "table", "PieChartType", "AreaChartType",
                           "ColumnChartType", "two series"}) {
    EXPECT_TRUE(kinds.contains(kind)) << kind;
  }

  for (const Source& s : sources()) {
    SCOPED_TRACE(s.ours + " from " + s.original);
    const json::Value* ours = file_facts(kept(), s.ours);
    const json::Value* original = file_facts(kept(), s.original);
    ASSERT_TRUE(ours && original) << "LibreOffice did not open both";
    expect_same_deck(*ours, *original);
  }
  expect_only_the_edits();
}

}  // namespace
}  // namespace tavro::pptx
