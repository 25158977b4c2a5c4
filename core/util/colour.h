// A colour's lightness moved as spreadsheets and drawings move it: through
// hue, saturation and lightness, hue and saturation kept.
#pragma once

namespace tavro {

// A colour's red, green and blue, and its hue, saturation and lightness,
// each from 0 to 1.
struct RgbChannels {
  double r = 0, g = 0, b = 0;
};
struct HslChannels {
  double h = 0, s = 0, l = 0;
};

HslChannels hsl_of_rgb(RgbChannels c);
RgbChannels rgb_of_hsl(HslChannels c);

}  // namespace tavro
