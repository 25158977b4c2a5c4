// Reads the input as a .pptx package and, separately, as one slide part and
// one chart part, then writes whatever the reader produced. Any input must
// end in a model or an error, and every model read must write.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/pptx/pptx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::pptx;
  using namespace tavro::deck;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto deck = parse_pptx_bytes(bytes, "fuzz.pptx")) {
    if (!build_pptx_bytes(*deck)) __builtin_trap();
  }
  const PptxRelationshipTable rels = {{"rId1", "image1.png"}, {"rId2", "chart:chart1.xml"}};
  const PptxMediaTable media = {{"image1.png", "data:image/png;base64,AA=="}};
  PptxChartTable charts;
  charts["chart1.xml"] = parse_pptx_chart_summary(bytes);
  PptxPresentation deck;
  PptxSlide slide;
  auto shapes = parse_slide_xml_shapes(bytes, 0, rels, media, charts);
  slide.elements = std::move(shapes.elements);
  slide.notes = std::move(shapes.notes);
  slide.transition = std::move(shapes.transition);
  slide.bg = std::move(shapes.background);
  deck.slides.push_back(std::move(slide));
  if (!build_pptx_bytes(deck)) __builtin_trap();
  return 0;
}
