// The installer window's own icon: 16 x 16 pixels, RGBA, stored in the
// program (the taskbar and the window switcher show it). Drawn below as a
// picture, one letter a pixel: the product line's orange square with rounded
// corners and a white T.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tavro::installer {

inline constexpr int kWindowIconSize = 16;

namespace window_icon_detail {

inline constexpr std::array<std::string_view, kWindowIconSize> kPicture = {
    "..oooooooooooo..", ".oooooooooooooo.", "oooooooooooooooo", "ooowwwwwwwwwwooo",
    "ooowwwwwwwwwwooo", "oooooowwwwoooooo", "oooooowwwwoooooo", "oooooowwwwoooooo",
    "oooooowwwwoooooo", "oooooowwwwoooooo", "oooooowwwwoooooo", "oooooowwwwoooooo",
    "oooooowwwwoooooo", "dddddddddddddddd", ".dddddddddddddd.", "..dddddddddddd..",
};

constexpr std::array<unsigned char, 1024> pixels() {
  std::array<unsigned char, 1024> out{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      const size_t at = static_cast<size_t>(y * kWindowIconSize + x) * 4;
      unsigned char r = 0, g = 0, b = 0, a = 0;
      switch (kPicture[y][x]) {
        case 'o': r = 0xd0, g = 0x5d, b = 0x11, a = 0xff; break;  // the primary colour
        case 'd': r = 0xa8, g = 0x4a, b = 0x0c, a = 0xff; break;  // its shade
        case 'w': r = 0xff, g = 0xff, b = 0xff, a = 0xff; break;
        default: break;  // transparent
      }
      out[at] = r, out[at + 1] = g, out[at + 2] = b, out[at + 3] = a;
    }
  }
  return out;
}

}  // namespace window_icon_detail

inline constexpr std::array<unsigned char, 1024> kWindowIcon = window_icon_detail::pixels();
static_assert(kWindowIcon.size() == kWindowIconSize * kWindowIconSize * 4);

}  // namespace tavro::installer
