// Decks built in memory for the presentation tests.
#pragma once

#include <string>
#include <utility>

#include "core/deck/model.h"

namespace tavro::deck::testing {

// An element placed at x, y with size w x h (percent of the slide).
inline PptxElement element(std::string id, std::string kind, std::string text, double x, double y,
                           double w, double h) {
  PptxElement e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  e.text = std::move(text);
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  return e;
}

}  // namespace tavro::deck::testing
