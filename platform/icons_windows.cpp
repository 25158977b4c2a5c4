#include "platform/icons_windows.h"

namespace tavro::platform {

HICON icon_from_rgba_pixels(uint32_t width, uint32_t height, std::string_view rgba) {
  const size_t pixels = static_cast<size_t>(width) * height;
  if (pixels == 0 || rgba.size() != pixels * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(width);
  header.bV5Height = -static_cast<LONG>(height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) {
    if (colour) DeleteObject(colour);
    return nullptr;
  }
  auto* out = static_cast<unsigned char*>(bits);
  for (size_t i = 0; i < pixels * 4; i += 4) {  // RGBA to BGRA
    out[i] = static_cast<unsigned char>(rgba[i + 2]);
    out[i + 1] = static_cast<unsigned char>(rgba[i + 1]);
    out[i + 2] = static_cast<unsigned char>(rgba[i]);
    out[i + 3] = static_cast<unsigned char>(rgba[i + 3]);
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace tavro::platform
