// The generated 200-slide deck the presentation benchmarks share: a heading,
// a picture, a table and a chart on every slide. The picture of each slide is
// made by `picture(n)`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/deck/model.h"
#include "core/util/base64.h"

namespace tavro::bench {

// Adds to slide `n` an element of 40 x 16 at (8, y), named after the slide
// and its place there.
inline deck::PptxElement* add_element(deck::PptxSlide& s, int n, std::string kind, std::string text,
                                      double y) {
  deck::PptxElement e;
  e.id = "el-" + std::to_string(n) + "-" + std::to_string(s.elements.size() + 1);
  e.kind = std::move(kind);
  e.text = std::move(text);
  e.x = 8;
  e.y = y;
  e.w = 40;
  e.h = 16;
  s.elements.push_back(std::move(e));
  return &s.elements.back();
}

inline deck::PptxPresentation make_deck(const std::function<std::string(int)>& picture) {
  using namespace tavro::deck;
  PptxPresentation p;
  p.title = "bench.pptx";
  p.author = "Bench";
  p.engine = "bench";
  for (int n = 1; n <= 200; ++n) {
    PptxSlide s;
    s.id = "slide-" + std::to_string(n);
    s.title = "Slide " + std::to_string(n);
    s.layout = "split";
    s.notes = "Notes for slide " + std::to_string(n);
    auto add = [&](std::string kind, std::string text, double y) {
      return add_element(s, n, std::move(kind), std::move(text), y);
    };
    add("heading", "Heading of slide " + std::to_string(n), 8)->subtext =
        "A subtitle with some words";
    add("image", "picture", 30)->image_url = "data:image/png;base64," + base64_encode(picture(n));
    add("table", "t", 50)->table_rows = {{"Region", "Sales"}, {"North", "120"}, {"South", "95"}};
    add("chart", "Chart", 70)->table_rows = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
    p.slides.push_back(std::move(s));
  }
  return p;
}

}  // namespace tavro::bench
