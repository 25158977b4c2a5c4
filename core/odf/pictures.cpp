#include "core/odf/odf.h"

namespace tavro::odf {

std::optional<OdfPictureType> sniff_picture_type(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return OdfPictureType{"png", "image/png"};
  if (b.starts_with("\xff\xd8\xff")) return OdfPictureType{"jpg", "image/jpeg"};
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return OdfPictureType{"gif", "image/gif"};
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    return OdfPictureType{"webp", "image/webp"};
  }
  if (b.starts_with("BM") && b.size() >= 14) return OdfPictureType{"bmp", "image/bmp"};
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) {
    return OdfPictureType{"tif", "image/tiff"};
  }
  // SVG is text: an XML declaration, comments or a doctype may come first.
  const std::string_view head = b.substr(0, 4096);
  size_t start = head.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && head.substr(start).starts_with("\xef\xbb\xbf")) start += 3;
  if (start != std::string_view::npos && head[start] == '<' &&
      head.find("<svg") != std::string_view::npos) {
    return OdfPictureType{"svg", "image/svg+xml"};
  }
  return std::nullopt;
}

}  // namespace tavro::odf
