#include "core/util/colour.h"

#include <algorithm>

namespace tavro {

HslChannels hsl_of_rgb(RgbChannels c) {
  const double hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  HslChannels out;
  out.l = (hi + lo) / 2;
  if (hi == lo) return out;
  const double d = hi - lo;
  out.s = out.l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
  if (hi == c.r)
    out.h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
  else if (hi == c.g)
    out.h = (c.b - c.r) / d + 2;
  else
    out.h = (c.r - c.g) / d + 4;
  out.h /= 6;
  return out;
}

RgbChannels rgb_of_hsl(HslChannels c) {
  if (c.s == 0) return {c.l, c.l, c.l};
  const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s, p = 2 * c.l - q;
  auto channel = [&](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  return {channel(c.h + 1.0 / 3), channel(c.h), channel(c.h - 1.0 / 3)};
}

}  // namespace tavro
