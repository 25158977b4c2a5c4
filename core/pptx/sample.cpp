// The built-in sample keynote seeded into the workspace.
#include "core/pptx/pptx.h"

namespace tavro::pptx {

using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;

namespace {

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

}  // namespace

PptxPresentation build_sample_presentation() {
  PptxPresentation p;
  p.title = "Tavro_by_Quenmar_Keynote.pptx";
  p.author = "Quenmar S.r.l.";
  p.engine = std::string(kPptxSampleEngine);

  PptxSlide s1;
  s1.id = "slide-1";
  s1.title = "TAVRO BY QUENMAR v3.0";
  s1.subtitle = "Typed Application Vault for Rich Office \xC2\xB7 OOXML Core in C++23";
  s1.layout = "title";
  s1.notes = "Apertura keynote: trascina liberamente qualsiasi blocco col mouse sul canvas 16:9.";
  s1.transition = "fade";
  s1.bg = "#11100F";
  s1.elements = {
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
  };

  PptxSlide s2;
  s2.id = "slide-2";
  s2.title = "Architettura sovrana: core C++23 e runtime Tavro";
  s2.subtitle = "Separazione netta tra OOXML Binary Engine e Surface UI";
  s2.layout = "architecture";
  s2.notes = "I pacchetti ZIP/XML vengono ispezionati e compilati dal core C++23.";
  s2.transition = "push";
  s2.bg = "#11100F";
  s2.elements = {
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
  };
  p.slides = {std::move(s1), std::move(s2)};
  return p;
}

Result<SamplePptx> create_sample_pptx() {
  PptxPresentation presentation = build_sample_presentation();
  auto bytes = build_pptx_bytes(presentation);
  if (!bytes) return fail(bytes.error());
  return SamplePptx{std::move(presentation), std::move(*bytes)};
}

std::string pptx_search_summary(const PptxPresentation& presentation) {
  return std::to_string(presentation.slides.size()) + " diapositive 16:9";
}

std::string pptx_search_snippet(const PptxPresentation& presentation) {
  std::string out;
  for (size_t i = 0; i < presentation.slides.size(); ++i) {
    if (i) out += " -> ";
    out += presentation.slides[i].title;
  }
  return out;
}

}  // namespace tavro::pptx
