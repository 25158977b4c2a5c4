// What a deck of one format cannot carry into the other as it is, noted
// with the file written: shapes no element stands for, the look of the
// other format's shapes, a master's pictures left out of a PPTX.
#include "core/formats/deck_crossing.h"

#include <gtest/gtest.h>

#include "core/formats/formats.h"
#include "core/odp/odp.h"
#include "core/pptx/pptx.h"
#include "core/util/read_notes.h"
#include "core/util/zip.h"

namespace tavro::formats {
namespace {

using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;

PptxPresentation crossing_deck(std::string_view format) {
  PptxPresentation deck;
  for (int i = 0; i < 3; ++i) {
    PptxSlide slide;
    slide.id = "s" + std::to_string(i + 1);
    PptxElement e;
    e.id = "e1";
    e.kind = "card";
    e.text = "Testo";
    slide.elements.push_back(e);
    deck.slides.push_back(slide);
  }
  const std::string p(format);
  deck.slides[0].kept = KeptForm{"d", {{p + ".tree:e1", "<shape/>"}}};
  deck.slides[2].kept = KeptForm{"d", {{p + ".tree", "<shape/>"}}};
  deck.slides[1].elements[0].kept =
      KeptForm{"d", {{p + (p == "odp" ? ".frame" : ".shape"), "<x/>"}}};
  return deck;
}

TEST(DeckCrossingNotes, SayWhatTheOtherFormatsDeckLosesAndNothingElse) {
  // Decks on the master "BAR" of the given elements.
  auto master_deck = [](std::vector<PptxElement> elements) {
    PptxPresentation deck;
    PptxSlide on_master;
    on_master.master = "BAR";
    deck.slides.push_back(on_master);
    deck.masters.push_back({"BAR", std::move(elements)});
    return deck;
  };
  PptxElement picture, table, chart, bare_picture;
  picture.kind = bare_picture.kind = "image";
  picture.image_url = "data:image/png;base64,iVBORw0KGgo=";
  table.kind = "table";
  table.table_rows = std::vector<std::vector<std::string>>{{"a", "b"}};
  chart.kind = "chart";
  struct Case {
    std::string name;
    PptxPresentation deck;
    bool odp;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"a PPTX's deck as an ODP",
       crossing_deck("pptx"),
       true,
       {"Forme non convertite: le forme nelle diapositive 1, 3 che il modello non rappresenta "
        "sono lasciate fuori",
        "Aspetto semplificato: le forme del file d'origine nella diapositiva 2 sono scritte come "
        "il modello le rappresenta, senza i caratteri e gli stili propri del file"}},
      {"an ODP's deck as a PPTX",
       crossing_deck("odp"),
       false,
       {"Forme non convertite: le forme nelle diapositive 1, 3 che il modello non rappresenta "
        "sono lasciate fuori",
        "Aspetto semplificato: le forme del file d'origine nella diapositiva 2 sono scritte come "
        "il modello le rappresenta, senza i caratteri e gli stili propri del file"}},
      {"a PPTX's deck as a PPTX", crossing_deck("pptx"), false, {}},
      {"an ODP's deck as an ODP", crossing_deck("odp"), true, {}},
      {"a deck made here", PptxPresentation{}, false, {}},
      {"a master's picture and table into a PPTX", master_deck({picture, table}), false, {}},
      {"a master's chart into a PPTX", master_deck({picture, chart}), false, {}},
      {"a master's chart and a picture of no data into a PPTX",
       master_deck({chart, bare_picture}),
       false,
       {"Schema semplificato: le immagini senza dati dello schema \xC2\xAB"
        "BAR\xC2\xBB sono lasciati fuori"}},
      {"a master's chart into an ODP", master_deck({chart}), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deck_crossing_notes(c.deck, c.odp), c.notes);
    // The writers of the family note them with the file they write.
    ReadNotes scope;
    auto bytes =
        write_presentation(file_format(c.odp ? PackageFormat::kOdp : PackageFormat::kPptx), c.deck);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(scope.notes(), c.notes);
  }
}

// A bar chart of `rows` as a PPTX's deck holds it, its part kept.
PptxElement kept_bars(std::vector<std::vector<std::string>> rows) {
  PptxElement bars;
  bars.id = "c1";
  bars.kind = "chart";
  bars.text = "Regioni";
  bars.w = bars.h = 40;
  bars.chart_type = "bar";
  bars.table_rows = std::move(rows);
  bars.kept = KeptForm{"d", {{"pptx.chart", "<c:chartSpace/>"}}};
  return bars;
}

// The charts of a one-slide deck of `chart` saved as an ODP and read, and
// that saved as a PPTX and read again.
struct Crossed {
  std::string error;
  std::vector<PptxElement> in_odp, back;
};
Crossed crossed_there_and_back(const PptxElement& chart) {
  Crossed out;
  PptxPresentation deck;
  deck.slides.push_back(PptxSlide{});
  deck.slides[0].id = "s1";
  deck.slides[0].elements.push_back(chart);
  auto charts_of = [](const PptxPresentation& d) {
    std::vector<PptxElement> charts;
    for (const PptxElement& e : d.slides.at(0).elements) {
      if (e.kind == "chart") charts.push_back(e);
    }
    return charts;
  };
  auto odp = odf::build_odp_bytes(deck);
  if (!odp) return {odp.error().text(), {}, {}};
  auto from_odp = odf::parse_odp_bytes(*odp, "chart.odp");
  if (!from_odp) return {from_odp.error().text(), {}, {}};
  out.in_odp = charts_of(*from_odp);
  auto pptx = pptx::build_pptx_bytes(*from_odp);
  if (!pptx) return {pptx.error().text(), {}, {}};
  auto back = pptx::parse_pptx_bytes(*pptx, "chart.pptx");
  if (!back) return {back.error().text(), {}, {}};
  out.back = charts_of(*back);
  return out;
}

// Bars lying across, stacked or side by side, stay so through a PPTX's
// deck saved as an ODP and that ODP saved as a PPTX again.
TEST(DeckCrossing, BarsLyingAcrossCrossBothWays) {
  for (const std::optional<std::string>& grouping :
       {std::optional<std::string>("stacked"), std::optional<std::string>()}) {
    SCOPED_TRACE(grouping.value_or("side by side"));
    PptxElement bars =
        kept_bars({{"Categoria", "East", "West"}, {"Jan", "5", "3"}, {"Feb", "4", "2"}});
    bars.chart_grouping = grouping;
    bars.chart_bar_dir = "bar";
    const Crossed crossed = crossed_there_and_back(bars);
    ASSERT_TRUE(crossed.error.empty()) << crossed.error;
    ASSERT_EQ(crossed.back.size(), 1u);
    EXPECT_EQ(crossed.back[0].chart_bar_dir, "bar");
    EXPECT_EQ(crossed.back[0].chart_grouping, grouping);
    EXPECT_EQ(crossed.back[0].table_rows, bars.table_rows);
  }
}

// The fills a PPTX's chart gave its series and its legend's place cross
// into the ODP's chart object and back into a PPTX; a series of none stays
// of none.
TEST(DeckCrossing, SeriesFillsAndTheLegendsPlaceCrossBothWays) {
  PptxElement bars = kept_bars({{"Categoria", "East", "West", "North"}, {"Jan", "5", "3", "1"}});
  bars.chart_series_colors = std::vector<std::string>{"#4472C4", "", "#70AD47"};
  bars.chart_legend = "right";
  const Crossed crossed = crossed_there_and_back(bars);
  ASSERT_TRUE(crossed.error.empty()) << crossed.error;
  ASSERT_EQ(crossed.in_odp.size(), 1u);
  EXPECT_EQ(crossed.in_odp[0].chart_series_colors, bars.chart_series_colors);
  EXPECT_EQ(crossed.in_odp[0].chart_legend, "right");
  ASSERT_EQ(crossed.back.size(), 1u);
  EXPECT_EQ(crossed.back[0].chart_series_colors, bars.chart_series_colors);
  EXPECT_EQ(crossed.back[0].chart_legend, "right");
  EXPECT_EQ(crossed.back[0].table_rows, bars.table_rows);
}

// Each series' data labels cross into the ODP's chart object and back into
// a PPTX, a series of none staying of none.
TEST(DeckCrossing, DataLabelsCrossBothWays) {
  PptxElement bars = kept_bars({{"Categoria", "East", "West", "North"}, {"Jan", "5", "3", "1"}});
  bars.chart_series_labels = std::vector<ChartLabels>{
      {true, false, false, false, "outside"}, {}, {false, false, true, true, {}}};
  const Crossed crossed = crossed_there_and_back(bars);
  ASSERT_TRUE(crossed.error.empty()) << crossed.error;
  ASSERT_EQ(crossed.in_odp.size(), 1u);
  EXPECT_EQ(crossed.in_odp[0].chart_series_labels, bars.chart_series_labels);
  ASSERT_EQ(crossed.back.size(), 1u);
  EXPECT_EQ(crossed.back[0].chart_series_labels, bars.chart_series_labels);
  EXPECT_EQ(crossed.back[0].table_rows, bars.table_rows);
}

// One part of a written package, as text.
std::string deck_part_text(const std::string& package, std::string_view name) {
  auto archive = zip::Archive::open(package);
  if (!archive) return {};
  return archive->read(name).value_or("");
}

// A picture a PPTX places in EMU that are no whole percent of its slide
// (0.6 in square on a 10 x 5.625 in slide) keeps them: written again as
// read, and in the ODP as square as in the PPTX.
TEST(DeckCrossing, APicturesSizeAndPlaceCrossAsItsEmuGaveThem) {
  PptxPresentation deck;
  deck.slide_width_emu = 9144000;
  deck.slide_height_emu = 5143500;
  PptxElement picture;
  picture.id = "p1";
  picture.kind = "image";
  picture.image_url = "data:image/png;base64,iVBORw0KGgo=";
  picture.x = 9.1 / 10 * 100;
  picture.y = 0.1 / 5.625 * 100;
  picture.w = 0.6 / 10 * 100;
  picture.h = 0.6 / 5.625 * 100;
  deck.slides.push_back(PptxSlide{});
  deck.slides[0].id = "s1";
  deck.slides[0].elements.push_back(picture);
  auto pptx = pptx::build_pptx_bytes(deck);
  ASSERT_TRUE(pptx) << pptx.error().text();
  const std::string slide = deck_part_text(*pptx, "ppt/slides/slide1.xml");
  ASSERT_NE(slide.find(R"(<a:off x="8321040" y="91440"/><a:ext cx="548640" cy="548640"/>)"),
            std::string::npos)
      << slide;
  auto read = pptx::parse_pptx_bytes(*pptx, "picture.pptx");
  ASSERT_TRUE(read) << read.error().text();
  auto again = pptx::build_pptx_bytes(*read);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_NE(deck_part_text(*again, "ppt/slides/slide1.xml")
                .find(R"(<a:off x="8321040" y="91440"/><a:ext cx="548640" cy="548640"/>)"),
            std::string::npos);
  auto odp = odf::build_odp_bytes(*read);
  ASSERT_TRUE(odp) << odp.error();
  const std::string content = deck_part_text(*odp, "content.xml");
  EXPECT_NE(content.find(R"(svg:width="1.52cm" svg:height="1.52cm")"), std::string::npos)
      << content;
}

}  // namespace
}  // namespace tavro::formats
