// A colour's hue, saturation and lightness, and back: the tints of theme
// colours in workbooks and the lightness changes of drawings stand on them.
#include <gtest/gtest.h>

#include "core/util/colour.h"

namespace tavro {
namespace {

TEST(Colour, HueSaturationAndLightnessOfKnownColoursAndBack) {
  struct Case {
    const char* name;
    RgbChannels rgb;
    HslChannels hsl;
  };
  const Case cases[] = {
      {"red", {1, 0, 0}, {0, 1, 0.5}},
      {"green, the second sector", {0, 1, 0}, {1.0 / 3, 1, 0.5}},
      {"cyan", {0, 1, 1}, {0.5, 1, 0.5}},
      {"magenta, the last sector", {1, 0, 1}, {5.0 / 6, 1, 0.5}},
      {"navy, dark", {0, 0, 0.5}, {2.0 / 3, 1, 0.25}},
      {"pink, light", {1, 0.5, 0.5}, {0, 1, 0.75}},
      {"grey, of no hue", {0.5, 0.5, 0.5}, {0, 0, 0.5}},
      {"white", {1, 1, 1}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HslChannels hsl = hsl_of_rgb(c.rgb);
    EXPECT_NEAR(hsl.h, c.hsl.h, 1e-12);
    EXPECT_NEAR(hsl.s, c.hsl.s, 1e-12);
    EXPECT_NEAR(hsl.l, c.hsl.l, 1e-12);
    const RgbChannels rgb = rgb_of_hsl(c.hsl);
    EXPECT_NEAR(rgb.r, c.rgb.r, 1e-12);
    EXPECT_NEAR(rgb.g, c.rgb.g, 1e-12);
    EXPECT_NEAR(rgb.b, c.rgb.b, 1e-12);
  }
}

}  // namespace
}  // namespace tavro
