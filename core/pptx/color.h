// DrawingML colours as the PPTX readers need them: one colour element
// (srgbClr, schemeClr, sysClr, prstClr) with its lightness modifiers turned
// into six hex digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/pptx/pptx.h"

namespace tavro::pptx::detail {

// Whether `name` is the local name of a DrawingML colour element.
bool is_color_element(std::string_view name);

// A colour being read: its base from the element's attributes, then the
// modifiers of its children, applied in document order.
class ColorReader {
 public:
  // Starts a colour element; `attribute` looks one attribute up by name.
  template <class Lookup>
  void start(std::string_view element, Lookup&& attribute, const PptxColorScheme& scheme) {
    base_.reset();
    if (element == "srgbClr") {
      set_base(attribute("val"));
    } else if (element == "sysClr") {
      set_base(attribute("lastClr"));
    } else if (element == "schemeClr") {
      if (auto v = attribute("val")) {
        if (auto it = scheme.find(std::string(*v)); it != scheme.end()) set_base(it->second);
      }
    } else if (element == "prstClr") {
      if (auto v = attribute("val")) set_base(preset_color(*v));
    }
  }
  // A modifier child ("lumMod", "lumOff", "tint", "shade") with its value in
  // thousandths of a percent.
  void modify(std::string_view modifier, std::optional<std::string_view> value);
  // "#RRGGBB", or nothing when the base was not known.
  std::optional<std::string> finish() const;

 private:
  void set_base(std::optional<std::string_view> hex);
  static std::optional<std::string_view> preset_color(std::string_view name);

  struct Rgb {
    double r = 0, g = 0, b = 0;
  };
  std::optional<Rgb> base_;
};

}  // namespace tavro::pptx::detail
