// Decks from other programs saved by us, as LibreOffice reads them back: the
// pptxgenjs decks and their LibreOffice re-saves (PPTX and ODP) are read by
// our readers and written by our PPTX and ODP writers, and LibreOffice, asked
// through UNO (tests/interop/lo_deck_facts.py), must find in ours what it
// finds in the original: the slide size, every table cell at its grid
// position, every list item with its bullet or number and level, every text
// in its place and colour on the same background, the pictures, and no text
// or name that the original does not have. Skips when node, pptxgenjs or
// LibreOffice with its Python bridge is absent.
#include <gtest/gtest.h>

#include "support/command.h"
#include "support/files.h"
#include "interop_facts.h"
#include "support/outside_tools.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/odp/odp.h"
#include "core/pptx/pptx.h"
#include "core/util/json.h"

namespace tavro::pptx {
namespace {

using interop::array;
using interop::number;
using interop::text;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

using test_support::env_or;

bool has_tool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

using test_support::quote;

std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// One of our files and the original it was made from.
struct Pair {
  std::string ours;      // file name in the facts
  std::string original;  // file name in the facts
};

struct Saved {
  std::string skip;
  json::Value facts;  // file name -> what LibreOffice finds in it
  std::vector<Pair> pairs;
};

const Saved& saved() {
  static const Saved s = [] {
    Saved s;
    const fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
    const fs::path interop_dir = source / "tests/interop";
    if (!has_tool("node") || !fs::exists(interop_dir / "node_modules/pptxgenjs")) {
      s.skip = "node or pptxgenjs not available";
      return s;
    }
    if (!has_tool("soffice") ||
        std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
      s.skip = "LibreOffice or its Python bridge not available";
      return s;
    }
    const fs::path dir = fs::path(env_or("TAVRO_TEST_WORK_DIR", TAVRO_FALLBACK_WORK_DIR)) / "saved";
    fs::remove_all(dir);
    fs::create_directories(dir / "ours");
    if (std::system(("cd " + quote(interop_dir.string()) + " && node make_pptx_fixtures.mjs " +
                     quote(dir.string()) + " >" + quote((dir / "node.log").string()) + " 2>&1")
                        .c_str()) != 0) {
      s.skip = "the pptxgenjs fixtures were not made";
      return s;
    }
    const std::vector<std::string> decks = {"pptxgenjs_review", "pptxgenjs_tables"};
    const std::string profile = "-env:UserInstallation=file://" + (dir / "lo_profile").string();
    for (const char* format : {"pptx", "odp"}) {
      std::string cmd = "timeout 300 soffice " + profile + " --headless --norestore --convert-to " +
                        format + " --outdir " + quote((dir / "lo").string());
      for (const auto& d : decks) cmd += " " + quote((dir / (d + ".pptx")).string());
      cmd += " >" + quote((dir / "soffice.log").string()) + " 2>&1";
      if (std::system(cmd.c_str()) != 0) {
        s.skip = "LibreOffice did not re-save the decks";
        return s;
      }
    }
    // Every source, read by our reader of its kind and written by both writers.
    std::vector<std::string> files;
    for (const auto& d : decks) {
      for (const auto& [path, label] :
           std::vector<std::pair<fs::path, std::string>>{{dir / (d + ".pptx"), "pptxgenjs"},
                                                         {dir / "lo" / (d + ".pptx"), "lo_pptx"},
                                                         {dir / "lo" / (d + ".odp"), "lo_odp"}}) {
        const std::string original = label + "_" + d + path.extension().string();
        fs::copy_file(path, dir / "ours" / original, fs::copy_options::overwrite_existing);
        files.push_back((dir / "ours" / original).string());
        const std::string bytes = read_file(path);
        auto deck = path.extension() == ".odp"
                        ? odf::parse_odp_bytes(bytes, path.filename().string())
                        : parse_pptx_bytes(bytes, path.filename().string());
        if (!deck) {
          s.skip = "our reader failed on " + path.string() + ": " + deck.error();
          return s;
        }
        for (const char* format : {"pptx", "odp"}) {
          auto written = std::string_view(format) == "odp" ? odf::build_odp_bytes(*deck)
                                                           : build_pptx_bytes(*deck);
          if (!written) {
            s.skip = "our writer failed: " + written.error();
            return s;
          }
          const std::string ours = "ours_from_" + label + "_" + d + "." + format;
          write_file(dir / "ours" / ours, *written);
          files.push_back((dir / "ours" / ours).string());
          s.pairs.push_back({ours, original});
        }
      }
    }
    auto facts = interop::deck_facts_of(interop_dir, dir, files);
    if (!facts) {
      s.skip = facts.error().text();
      return s;
    }
    s.facts = std::move(*facts);
    return s;
  }();
  return s;
}

const json::Value& deck_facts(const std::string& file) {
  static const json::Value kNone;
  const json::Value* v = saved().facts.get(file);
  return v ? *v : kNone;
}

// Shapes that show a field of the master (the slide number, the date, the
// footer): their text is the program's, not the slide's.
bool is_field_shape(const json::Value& shape) {
  const std::string type = text(shape, "type");
  return type.ends_with("SlideNumberShape") || type.ends_with("DateTimeShape") ||
         type.ends_with("FooterShape") || type.ends_with("HeaderShape");
}

// Every text a slide shows: paragraphs, table cells and notes lines.
std::set<std::string> texts_of(const json::Value& slide) {
  std::set<std::string> out;
  for (const auto& shape : array(slide, "shapes")) {
    if (is_field_shape(shape)) continue;
    for (const auto& p : array(shape, "paragraphs")) {
      if (auto t = trimmed(text(p, "text")); !t.empty()) out.insert(t);
    }
    for (const auto& row : array(shape, "table")) {
      for (const auto& cell : *row.if_array()) {
        if (auto t = trimmed(*cell.if_string()); !t.empty()) out.insert(t);
      }
    }
  }
  std::istringstream notes(text(slide, "notes"));
  for (std::string line; std::getline(notes, line);) {
    if (auto t = trimmed(line); !t.empty()) out.insert(t);
  }
  return out;
}

const json::Value* paragraph_with(const json::Value& slide, const std::string& wanted) {
  for (const auto& shape : array(slide, "shapes")) {
    for (const auto& p : array(shape, "paragraphs")) {
      if (trimmed(text(p, "text")) == wanted) return &p;
    }
  }
  return nullptr;
}

// Runs `check(ours slide, original slide, ours deck, original deck)` for
// every pair with the same number of slides, after checking that.
template <class F>
void for_each_slide_pair(F&& check) {
  for (const Pair& pair : saved().pairs) {
    SCOPED_TRACE(pair.ours + " from " + pair.original);
    const json::Value& ours = deck_facts(pair.ours);
    const json::Value& original = deck_facts(pair.original);
    ASSERT_TRUE(ours.is_object()) << "LibreOffice did not open " << pair.ours;
    ASSERT_TRUE(original.is_object()) << "LibreOffice did not open " << pair.original;
    const auto& a = array(ours, "slides");
    const auto& b = array(original, "slides");
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE("slide " + std::to_string(i + 1));
      check(a[i], b[i], ours, original);
    }
  }
}

#define SKIP_UNLESS_SAVED() \
  if (!saved().skip.empty()) TAVRO_SKIP_OR_FAIL() << saved().skip

TEST(DeckSavedByUs, KeepsTheSlideSize) {
  SKIP_UNLESS_SAVED();
  for (const Pair& pair : saved().pairs) {
    SCOPED_TRACE(pair.ours);
    const json::Value& ours = deck_facts(pair.ours);
    const json::Value& original = deck_facts(pair.original);
    // Sizes in 1/100 mm; the ODP page is written to 1/100 mm as well.
    EXPECT_NEAR(number(ours, "width"), number(original, "width"), 2);
    EXPECT_NEAR(number(ours, "height"), number(original, "height"), 2);
  }
  // The 16:9 deck of 10 x 5.625 in stays that size, not 13.33 x 7.5 in.
  EXPECT_NEAR(number(deck_facts("ours_from_pptxgenjs_pptxgenjs_review.pptx"), "width"), 25400, 2);
  EXPECT_NEAR(number(deck_facts("ours_from_lo_odp_pptxgenjs_review.pptx"), "height"), 14288, 2);
}

TEST(DeckSavedByUs, KeepsEveryTableCellAtItsGridPosition) {
  SKIP_UNLESS_SAVED();
  size_t tables = 0;
  for_each_slide_pair([&](const json::Value& ours, const json::Value& original, auto&, auto&) {
    std::vector<json::Value> mine;
    for (const auto& shape : array(ours, "shapes")) {
      if (shape.get("table")) mine.push_back(*shape.get("table"));
    }
    for (const auto& shape : array(original, "shapes")) {
      if (!shape.get("table")) continue;
      ++tables;
      const json::Value& grid = *shape.get("table");
      EXPECT_NE(std::find(mine.begin(), mine.end(), grid), mine.end())
          << "no table with the grid " << json::to_string(grid) << " among "
          << json::to_string(json::Array(mine));
    }
  });
  EXPECT_GT(tables, 0u);
}

TEST(DeckSavedByUs, KeepsEveryListItemWithItsMarkAndLevel) {
  SKIP_UNLESS_SAVED();
  size_t items = 0;
  for_each_slide_pair([&](const json::Value& ours, const json::Value& original, auto&, auto&) {
    for (const auto& shape : array(original, "shapes")) {
      for (const auto& p : array(shape, "paragraphs")) {
        const json::Value* mark = p.get("mark");
        if (!mark || !mark->if_string()) continue;
        ++items;
        const std::string wanted = trimmed(text(p, "text"));
        const json::Value* mine = paragraph_with(ours, wanted);
        ASSERT_TRUE(mine) << "the item \"" << wanted << "\" is lost";
        EXPECT_EQ(text(*mine, "mark"), *mark->if_string()) << wanted;
        EXPECT_EQ(number(*mine, "level"), number(p, "level")) << wanted;
      }
    }
  });
  EXPECT_GT(items, 0u);
}

TEST(DeckSavedByUs, ShowsEveryTextAndNothingOfOurs) {
  SKIP_UNLESS_SAVED();
  for_each_slide_pair([&](const json::Value& ours, const json::Value& original, auto&, auto&) {
    const std::set<std::string> mine = texts_of(ours);
    const std::set<std::string> theirs = texts_of(original);
    for (const auto& t : theirs) EXPECT_TRUE(mine.contains(t)) << "lost: \"" << t << "\"";
    for (const auto& t : mine) EXPECT_TRUE(theirs.contains(t)) << "invented: \"" << t << "\"";
    // Our shapes carry no names of our making: none, or the original's.
    std::set<std::string> names;
    for (const auto& shape : array(original, "shapes")) names.insert(text(shape, "name"));
    for (const auto& shape : array(ours, "shapes")) {
      const std::string name = text(shape, "name");
      if (name.empty()) continue;
      EXPECT_TRUE(names.contains(name)) << "shape name \"" << name << "\"";
    }
    // Not a slide number of our making: a shape that shows one is a field
    // shape the original slide has too.
    for (const auto& shape : array(ours, "shapes")) {
      if (text(shape, "text").find("<number>") == std::string::npos) continue;
      bool theirs = false;
      for (const auto& other : array(original, "shapes")) {
        theirs |= is_field_shape(other) && text(other, "type") == text(shape, "type") &&
                  text(other, "name") == text(shape, "name");
      }
      EXPECT_TRUE(theirs) << "a slide number of ours: " << text(shape, "name");
    }
  });
  for (const Pair& pair : saved().pairs) {
    EXPECT_EQ(text(deck_facts(pair.ours), "author"), text(deck_facts(pair.original), "author"))
        << pair.ours;
  }
}

TEST(DeckSavedByUs, KeepsBackgroundsTextColoursAndPlaces) {
  SKIP_UNLESS_SAVED();
  for_each_slide_pair([&](const json::Value& ours, const json::Value& original,
                          const json::Value& ours_deck, const json::Value& original_deck) {
    // A slide without a background shows white.
    auto background = [](const json::Value& slide) {
      const std::string bg = text(slide, "background");
      return bg.empty() ? std::string("#FFFFFF") : bg;
    };
    EXPECT_EQ(background(ours), background(original));
    const double width = number(original_deck, "width"), height = number(original_deck, "height");
    const double scale_x = number(ours_deck, "width") / width,
                 scale_y = number(ours_deck, "height") / height;
    for (const auto& shape : array(original, "shapes")) {
      if (is_field_shape(shape)) continue;
      for (const auto& p : array(shape, "paragraphs")) {
        const std::string wanted = trimmed(text(p, "text"));
        if (wanted.empty()) continue;
        const json::Value* mine = paragraph_with(ours, wanted);
        if (!mine) continue;  // reported as lost above
        // The original's own colour, or none when it has none of its own.
        EXPECT_EQ(number(*mine, "color"), number(p, "color")) << wanted;
      }
      // Text shapes stay where they were, within a percent of the slide.
      const std::string first = array(shape, "paragraphs").empty()
                                    ? std::string()
                                    : trimmed(text(array(shape, "paragraphs").front(), "text"));
      if (first.empty()) continue;
      for (const auto& mine : array(ours, "shapes")) {
        if (array(mine, "paragraphs").empty() ||
            trimmed(text(array(mine, "paragraphs").front(), "text")) != first) {
          continue;
        }
        EXPECT_NEAR(number(mine, "x"), number(shape, "x") * scale_x, width / 100) << first;
        EXPECT_NEAR(number(mine, "y"), number(shape, "y") * scale_y, height / 100) << first;
        EXPECT_NEAR(number(mine, "w"), number(shape, "w") * scale_x, width / 100) << first;
      }
    }
    auto pictures = [](const json::Value& slide) {
      size_t n = 0;
      for (const auto& shape : array(slide, "shapes"))
        n += text(shape, "type").ends_with("GraphicObjectShape");
      return n;
    };
    EXPECT_EQ(pictures(ours), pictures(original));
  });
}

// The PPTX writer writes every chart of a PPTX source with the source's
// series name, and its colour is the deck's, not ours. (The ODP writer keeps
// a chart's data with its frame but draws no chart.)
TEST(DeckSavedByUs, KeepsEveryChartWithItsSeriesName) {
  SKIP_UNLESS_SAVED();
  size_t charts = 0;
  for (const Pair& pair : saved().pairs) {
    if (!pair.ours.ends_with(".pptx") || !pair.original.ends_with(".pptx")) continue;
    SCOPED_TRACE(pair.ours + " from " + pair.original);
    const auto& mine = array(deck_facts(pair.ours), "slides");
    const auto& theirs = array(deck_facts(pair.original), "slides");
    ASSERT_EQ(mine.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i) {
      auto series_of = [](const json::Value& slide) {
        std::vector<json::Value> out;
        for (const auto& shape : array(slide, "shapes")) {
          for (const auto& series : array(shape, "chart")) out.push_back(series);
        }
        return out;
      };
      const std::vector<json::Value> source = series_of(theirs[i]);
      const std::vector<json::Value> ours = series_of(mine[i]);
      charts += source.size();
      ASSERT_EQ(ours.size(), source.size()) << "slide " << i + 1;
      for (size_t k = 0; k < ours.size(); ++k) {
        EXPECT_EQ(text(ours[k], "name"), text(source[k], "name")) << "slide " << i + 1;
        EXPECT_NE(text(ours[k], "color"), "#F98105") << "slide " << i + 1;
      }
    }
  }
  EXPECT_GT(charts, 0u);
}

}  // namespace
}  // namespace tavro::pptx
