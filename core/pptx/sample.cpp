// The built-in sample keynote seeded into the workspace.
#include "core/pptx/pptx.h"

namespace tavro::pptx {

using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;

namespace {

// Takes strings by value and moves them into the element, so literals and temporaries aren't
// copied again. The four doubles are positional, in the order left, top, width, height; swapping
// two still compiles and only shifts the layout.
PptxElement element(std::string id, std::string kind, std::string text,
                    std::optional<std::string> subtext, double x, double y, double w, double h,
                    std::string color, std::optional<std::string> bg) {
  PptxElement e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  e.text = std::move(text);
  e.subtext = std::move(subtext);
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  e.color = std::move(color);
  e.bg = std::move(bg);
  return e;
}

// A slide of the sample, on its dark background.
PptxSlide slide(std::string id, std::string title, std::string subtitle, std::string layout,
                std::string notes, std::string transition, std::vector<PptxElement> elements) {
  PptxSlide s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.subtitle = std::move(subtitle);
  s.layout = std::move(layout);
  s.notes = std::move(notes);
  s.transition = std::move(transition);
  // Fixed here rather than passed in, so changing it recolours both sample slides at once.
  s.bg = "#11100F";
  s.elements = std::move(elements);
  return s;
}

}  // namespace

// Builds the same content on each call, with ids written by hand: each element id starts with its
// slide's prefix, such as s1- or s2-, which keeps ids distinct across slides.
PptxPresentation build_sample_presentation() {
  PptxPresentation p;
  p.title = "Tavro_by_Quenmar_Keynote.pptx";
  p.author = "Quenmar S.r.l.";
  p.engine = std::string(kPptxSampleEngine);

  // Boxes share a left edge at 8 and a right edge at 92: the metrics span 8-33, 37-62 and 66-92,
  // so the last is 26 wide instead of 25 to close the row. The \xC2\xB7 pairs are the UTF-8 bytes
  // of a middle dot; keep a non-hex character after them, since a hex escape swallows any hex
  // digits that follow.
  PptxSlide s1 = slide(
      "slide-1", "TAVRO BY QUENMAR v3.0",
      "Typed Application Vault for Rich Office \xC2\xB7 OOXML Core in C++23", "title",
      "Apertura keynote: trascina liberamente qualsiasi blocco col mouse sul canvas 16:9.", "fade",
      {
          element("s1-badge", "badge", "TAVRO BY QUENMAR \xC2\xB7 #F98105 \xC2\xB7 ISO/IEC 29500",
                  std::nullopt, 8, 12, 55, 8, "#F98105", "#292724"),
          element("s1-title", "heading", "Tavro by Quenmar",
                  "Tavro Write (.docx) \xC2\xB7 Tavro Sheet (.xlsx) \xC2\xB7 Tavro Deck (.pptx) "
                  "\xC2\xB7 Tavro Inspect (OPC)",
                  8, 26, 84, 34, "#EAE6E1", std::nullopt),
          element("s1-m1", "metric", "100%", "ECMA-376 OOXML Compliant", 8, 66, 25, 22, "#F98105",
                  "#1A1918"),
          element("s1-m2", "metric", "11 ms", "Latenza parse a freddo (C++23)", 37, 66, 25, 22,
                  "#EAE6E1", "#1A1918"),
          element("s1-m3", "metric", "AAA", "WCAG 2.x OKLCH Contrast", 66, 66, 26, 22, "#17C964",
                  "#1A1918"),
      });

  // The two cards span 8-48 and 52-92, leaving a gap of 4 under a heading that ends at 32.
  PptxSlide s2 = slide(
      "slide-2", "Architettura sovrana: core C++23 e runtime Tavro",
      "Separazione netta tra OOXML Binary Engine e Surface UI", "architecture",
      "I pacchetti ZIP/XML vengono ispezionati e compilati dal core C++23.", "push",
      {
          element("s2-h", "heading", "Stack Tecnologico Unificato",
                  "Zero dipendenze legacy \xC2\xB7 Rendering 60fps \xC2\xB7 Round-trip nativo "
                  "Microsoft Office",
                  8, 10, 84, 22, "#EAE6E1", std::nullopt),
          element("s2-c1", "card", "1. Tavro OOXML Core (C++23)",
                  "Archivi ZIP e XML con librerie native e motore formule batch per lettura e "
                  "scrittura istantanea di "
                  ".docx, .xlsx e .pptx",
                  8, 38, 40, 46, "#F98105", "#1A1918"),
          element("s2-c2", "card", "2. Quenmar Operational Surface",
                  "Componenti accessibili WAI-ARIA, gerarchia percettiva OKLCH, Vorla Built-In e "
                  "Quenmar Orvalen",
                  52, 38, 40, 46, "#EAE6E1", "#1A1918"),
      });
  // List order is slide order, which pptx_search_snippet follows when joining titles. Both locals
  // are moved from here and must not be read afterwards.
  p.slides = {std::move(s1), std::move(s2)};
  return p;
}

// Returns the model together with the bytes serialized from it, so the two describe the same deck.
// A serialization error is passed on unchanged and no partial sample is returned.
Result<SamplePptx> create_sample_pptx() {
  PptxPresentation presentation = build_sample_presentation();
  auto bytes = build_pptx_bytes(presentation);
  if (!bytes) return fail(bytes.error());
  // The model may be moved only now, after build_pptx_bytes has read it.
  return SamplePptx{std::move(presentation), std::move(*bytes)};
}

// Only the count is computed; the ratio is fixed text. The sample gives "2 diapositive 16:9", and
// a single slide still gets the plural.
std::string pptx_search_summary(const PptxPresentation& presentation) {
  return std::to_string(presentation.slides.size()) + " diapositive 16:9";
}

// Joins titles in slide order: A and B give "A -> B". No slides gives an empty string, while an
// untitled slide still adds its separator.
std::string pptx_search_snippet(const PptxPresentation& presentation) {
  std::string out;
  for (size_t i = 0; i < presentation.slides.size(); ++i) {
    if (i) out += " -> ";
    out += presentation.slides[i].title;
  }
  return out;
}

}  // namespace tavro::pptx
