#include "core/deck/model.h"

namespace tavro::pptx {

std::string default_transition() { return "fade"; }

Result<PptxPresentation> parse_pptx_presentation_json(std::string_view text) {
  return json::from_json<PptxPresentation>(text);
}

json::Value pptx_presentation_to_value(const PptxPresentation& presentation) {
  return json::to_value(presentation);
}

}  // namespace tavro::pptx
