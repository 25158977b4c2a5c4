// Windows only: icons made of raw pixels, for the web-view window's icons and
// the notification area's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

namespace tavro::platform {

// An icon of `width` x `height` pixels given as four bytes each (red, green,
// blue, alpha, not premultiplied), rows from the top; none for an empty size,
// pixels of another length or a drawing call that fails. The caller destroys
// it with DestroyIcon.
HICON icon_from_rgba_pixels(uint32_t width, uint32_t height, std::string_view rgba);

}  // namespace tavro::platform
