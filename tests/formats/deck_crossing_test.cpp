// What a deck of one format cannot carry into the other as it is, noted
// with the file written: shapes no element stands for, the look of the
// other format's shapes, a master's pictures left out of a PPTX.
#include "core/formats/deck_crossing.h"

#include <gtest/gtest.h>

#include "core/formats/formats.h"
#include "core/util/read_notes.h"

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
  PptxPresentation master_deck;
  PptxSlide on_master;
  on_master.master = "BAR";
  master_deck.slides.push_back(on_master);
  PptxElement picture;
  picture.kind = "image";
  master_deck.masters.push_back({"BAR", {picture}});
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
      {"a master's picture into a PPTX",
       master_deck,
       false,
       {"Schema semplificato: immagini, grafici e tabelle dello schema \xC2\xAB"
        "BAR\xC2\xBB sono lasciati fuori"}},
      {"a master's picture into an ODP", master_deck, true, {}},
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

}  // namespace
}  // namespace tavro::formats
