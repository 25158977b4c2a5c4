/*
 * Turns one colour element and its modifier children into a "#RRGGBB" string. A start call clears
 * the stored base and fills it from an attribute, the scheme or the preset table, modify then
 * changes it in place, and finish clamps and formats it. The calls must come in that order, and a
 * base that cannot be read makes the later ones yield nothing.
 */
#include "core/pptx/color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/util/colour.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::pptx::detail {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_color_element(std::string_view name) {
  return name == "srgbClr" || name == "schemeClr" || name == "sysClr" || name == "prstClr" ||
         name == "scrgbClr" || name == "hslClr";
}

std::optional<std::string_view> ColorReader::preset_color(std::string_view name) {
  // The preset names documents use in practice; others stay unknown.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPresets = {{
      {"black", "000000"},
      {"white", "FFFFFF"},
      {"red", "FF0000"},
      {"green", "008000"},
      {"blue", "0000FF"},
      {"yellow", "FFFF00"},
      {"gray", "808080"},
      {"grey", "808080"},
      {"orange", "FFA500"},
      {"navy", "000080"},
      {"silver", "C0C0C0"},
      {"darkGray", "A9A9A9"},
  }};
  for (const auto& [key, hex] : kPresets) {
    if (key == name) return hex;
  }
  return std::nullopt;
}

// Leaves the base unset unless exactly six hex digits remain after trimming, so "FFF" or "#FF0000"
// counts as unknown. "FF8000" gives 1.0, 128/255 and 0.
void ColorReader::set_base(std::optional<std::string_view> hex) {
  if (!hex) return;
  const std::string_view s = trim_white_space(*hex);
  if (s.size() != 6) return;
  int d[6];
  for (size_t i = 0; i < 6; ++i) {
    d[i] = hex_digit(s[i]);
    if (d[i] < 0) return;
  }
  base_ = Rgb{(d[0] * 16 + d[1]) / 255.0, (d[2] * 16 + d[3]) / 255.0, (d[4] * 16 + d[5]) / 255.0};
}

void ColorReader::modify(std::string_view modifier, std::optional<std::string_view> value) {
  if (!base_ || !value) return;
  auto v = parse_f64(*value);
  if (!v || !std::isfinite(*v)) return;
  const double f = *v / 100000.0;
  Rgb& c = *base_;
  if (modifier == "shade") {
    c = {c.r * f, c.g * f, c.b * f};
  } else if (modifier == "tint") {
    // Moves each channel towards white: black with a value of 40000 has f = 0.4 and becomes 0.6,
    // written as 99.
    c = {1 - (1 - c.r) * f, 1 - (1 - c.g) * f, 1 - (1 - c.b) * f};
  } else if (modifier == "lumMod" || modifier == "lumOff") {
    // Lightness changes work on HSL.
    HslChannels hsl = hsl_of_rgb({c.r, c.g, c.b});
    // Order matters here: lightness 0.5 with lumMod 60000 then lumOff 40000 goes to 0.3, then 0.7,
    // while the reverse gives 0.9, then 0.54.
    hsl.l = std::clamp(modifier == "lumMod" ? hsl.l * f : hsl.l + f, 0.0, 1.0);
    const RgbChannels shown = rgb_of_hsl(hsl);
    c = {shown.r, shown.g, shown.b};
  }
}

std::optional<std::string> ColorReader::finish() const {
  if (!base_) return std::nullopt;
  // Shade and tint do not clamp, so a factor above 1 can leave the range; clamping here keeps each
  // channel to two digits.
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", byte(base_->r), byte(base_->g), byte(base_->b));
  return std::string(buf);
}

}  // namespace tavro::pptx::detail
