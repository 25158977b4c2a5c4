// What a presentation read in one format cannot carry into the other as it
// is: the notes its export gives (core/util/read_notes.h) when a deck of a
// PPTX is written as an ODP, or one of an ODP as a PPTX.
#pragma once

#include <string>
#include <vector>

#include "core/deck/model.h"

namespace tavro::formats {

// The shapes a slide of the other format held and the model does not
// (a SmartArt, a placeholder, an object of a kind no element stands for)
// are left out: "Forme non convertite: ...", naming the slides.
inline constexpr std::string_view kDeckShapesLeftOutNote = "Forme non convertite: ";
// The shapes of the other format's file are written as the model holds them,
// without the fonts, run formats and styles their file gave them:
// "Aspetto semplificato: ...", naming the slides.
inline constexpr std::string_view kDeckLookWrittenOtherwiseNote = "Aspetto semplificato: ";
// A master's pictures that hold no picture data are left out of a PPTX's
// slide master: "Schema semplificato: ...", naming the master.
inline constexpr std::string_view kDeckMasterPartsLeftOutNote = "Schema semplificato: ";

// The notes of writing `deck` as an ODP (`odp`) or a PPTX: none for a deck
// made here or read from the format written.
std::vector<std::string> deck_crossing_notes(const deck::PptxPresentation& deck, bool odp);

}  // namespace tavro::formats
