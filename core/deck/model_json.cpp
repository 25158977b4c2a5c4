#include "core/deck/model.h"

#include <algorithm>

namespace tavro::deck {

std::string default_transition() { return "fade"; }

PptxSlideSize pptx_slide_size(const PptxPresentation& presentation) {
  auto fits = [](uint32_t side) { return side >= kMinSlideSideEmu && side <= kMaxSlideSideEmu; };
  if (!fits(presentation.slide_width_emu) || !fits(presentation.slide_height_emu)) return {};
  return {static_cast<double>(presentation.slide_width_emu),
          static_cast<double>(presentation.slide_height_emu)};
}

uint32_t pptx_text_size(const PptxElement& e) {
  uint32_t size = 14;
  if (e.font_size)
    size = *e.font_size;
  else if (e.kind == "heading")
    size = 28;
  else if (e.kind == "metric")
    size = 26;
  else if (e.kind == "badge")
    size = 11;
  return std::clamp<uint32_t>(size, 1, 4000);
}

Result<PptxPresentation> parse_pptx_presentation_json(std::string_view text) {
  return json::from_json<PptxPresentation>(text);
}

std::string pptx_element_modelled(const PptxElement& element) {
  PptxElement fields = element;
  fields.id.clear();
  fields.kept.reset();
  return json::to_json(fields);
}

std::string pptx_group_modelled(std::span<const PptxElement> members) {
  std::string out;
  for (const PptxElement& e : members) {
    out += pptx_element_modelled(e);
    out += '\n';
  }
  return out;
}

std::string pptx_untexted_modelled(const PptxElement& element) {
  PptxElement fields = element;
  fields.text.clear();
  return pptx_element_modelled(fields);
}

std::string pptx_slide_modelled(const std::optional<std::string>& bg, std::string_view transition) {
  std::string out = bg ? "bg=" + *bg : std::string("bg none");
  out += "\ntransition=";
  out += transition;
  return out;
}

json::Value pptx_presentation_to_value(const PptxPresentation& presentation) {
  return json::to_value(presentation);
}

}  // namespace tavro::deck
