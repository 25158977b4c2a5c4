// Decks made here, whose written bytes stay as they were whatever the
// writers learn about decks of other programs: one with every kind of
// element, and one written, read back and written again with a slide added
// the way the deck tool adds one (a heading and a list on a dark slide).
#pragma once

#include <string>

#include "core/deck/model.h"
#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "deck/deck_test_util.h"

namespace tavro::deck_testing {

using deck::testing::element;

inline deck::PptxPresentation made_here_deck() {
  deck::PptxPresentation p;
  p.title = "Piano trimestrale";
  p.author = "Quenmar S.r.l.";
  p.engine = "editor";
  // A 1x1 PNG.
  const std::string png = base64_encode(std::string(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
      "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
      "\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60"
      "\x82",
      69));
  deck::PptxSlide s1;
  s1.id = "slide-1";
  s1.title = "Apertura";
  s1.subtitle = "Obiettivi \xE2\x80\x94 risultati";
  s1.layout = "title";
  s1.notes = "Note; con punto e virgola";
  s1.bg = "#11100F";
  auto heading = element("el-1-1", "heading", "Apertura", 6, 8, 88, 18);
  heading.subtext = "Obiettivi \xE2\x80\x94 risultati";
  heading.color = "#F98105";
  heading.shape_type = "pill";
  heading.align = "center";
  auto metric = element("el-1-2", "metric", "42%", 6, 30, 28, 20);
  metric.subtext = "crescita";
  metric.bg = "#292724";
  metric.animation = "fade-in";
  metric.animation_delay_ms = 300;
  auto picture = element("el-1-3", "image", "logo", 40, 30, 20, 20);
  picture.image_url = "data:image/png;base64," + png;
  auto line = element("el-1-4", "card", "", 6, 55, 88, 0);
  line.shape_type = "arrow-dashed";
  s1.elements = {heading, metric, picture, line};

  deck::PptxSlide s2;
  s2.id = "slide-2";
  s2.title = "Numeri";
  s2.layout = "split";
  s2.transition = "push";
  auto table = element("el-2-1", "table", "Vendite", 6, 8, 50, 30);
  table.table_rows = {{"Regione", "Q1", "Q2"}, {"Nord", "10", "12"}, {"Sud", "7"}};
  table.bg = "#1C1A19";
  auto numbered = element("el-2-2", "list", "Passi", 6, 45, 40, 30);
  numbered.list_items = {{"Primo", "Secondo", "Terzo"}};
  numbered.list_kind = "number";
  numbered.list_levels = {{0, 1, 0}};
  auto pie = element("el-2-3", "chart", "Quote", 60, 8, 34, 40);
  pie.chart_type = "pie";
  pie.table_rows = {{"Categoria", "Valore"}, {"A", "50"}, {"B", "30"}};
  auto bars = element("el-2-4", "chart", "", 60, 52, 34, 40);
  bars.subtext = "Nord: 10, Sud: 7";
  s2.elements = {table, numbered, pie, bars};

  deck::PptxSlide s3;
  s3.id = "slide-3";
  s3.title = "Vuota";
  s3.layout = "metrics";
  s3.transition = "zoom";
  p.slides = {s1, s2, s3};
  return p;
}

// The deck tool's way: a deck on disk read back, a slide appended, written
// again.
inline Result<std::string> appended_deck_bytes() {
  auto first = pptx::build_pptx_bytes(made_here_deck());
  if (!first) return fail(first.error());
  auto read = pptx::parse_pptx_bytes(*first, "Piano.pptx");
  if (!read) return fail(read.error());
  deck::PptxSlide slide;
  slide.id = "slide-4";
  slide.title = "Aggiunta";
  slide.layout = "metrics";
  slide.notes = "Da strumento";
  slide.bg = "#11100F";
  auto heading = element("el-4-1", "heading", "Aggiunta", 6, 10, 88, 22);
  heading.color = "#EAE6E1";
  heading.font_size = 26;
  auto list = element("el-4-2", "list", "Aggiunta", 6, 36, 88, 50);
  list.color = "#EAE6E1";
  list.bg = "#1C1A19";
  list.list_items = {{"Uno", "Due"}};
  slide.elements = {heading, list};
  read->slides.push_back(slide);
  return pptx::build_pptx_bytes(*read);
}

}  // namespace tavro::deck_testing
