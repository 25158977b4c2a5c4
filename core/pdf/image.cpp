// Pictures from data URIs. PNG is decoded (every colour type, 16-bit,
// interlaced, transparency), flattened on white and deflated as plain RGB;
// JPEG is passed through after a walk to its frame header. Nothing here opens
// a file or a connection: a web address or a path gives nothing.
#include "core/pdf/pdf.h"

#include <spng.h>

#include <memory>

#include "core/pdf/deflate.h"
#include "core/util/base64.h"
#include "core/util/unicode.h"

namespace tavro::pdf {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

std::optional<PdfImage> decode_png(std::string_view bytes) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_chunk_limits(ctx.get(), kMaxPngDecodedBytes, kMaxPngDecodedBytes);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.width == 0 || ihdr.height == 0) {
    return std::nullopt;
  }
  if (uint64_t{ihdr.width} * ihdr.height * 4 > kMaxPngDecodedBytes) return std::nullopt;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
  if (size < uint64_t{ihdr.width} * ihdr.height * 4 || size > kMaxPngDecodedBytes) {
    return std::nullopt;
  }
  std::string rgba(size, '\0');
  if (spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) !=
      0) {
    return std::nullopt;
  }
  const size_t pixels = size_t{ihdr.width} * ihdr.height;
  std::string rgb(pixels * 3, '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(rgba.data());
  auto* out = reinterpret_cast<uint8_t*>(rgb.data());
  for (size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    const unsigned a = in[3];
    for (int k = 0; k < 3; ++k) {
      out[k] = static_cast<uint8_t>((in[k] * a + 255 * (255 - a)) / 255);
    }
  }
  auto packed = detail::zlib_compress(rgb);
  if (!packed) return std::nullopt;
  return PdfImage{std::move(*packed), "/DeviceRGB", "/FlateDecode", ihdr.width, ihdr.height, 8, {}};
}

bool is_frame_marker(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// PDF 1.4's DCTDecode reads baseline, extended-sequential and progressive
// Huffman-coded frames of 8-bit samples; anything else (12-bit, lossless,
// arithmetic-coded, hierarchical) would be a picture no reader draws.
std::optional<PdfImage> decode_jpeg(std::string_view d) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(d[i]); };
  bool adobe = false;
  size_t i = 2;
  while (i + 9 < d.size()) {
    if (at(i) != 0xFF) {
      ++i;
      continue;
    }
    while (i < d.size() && at(i) == 0xFF) ++i;
    if (i >= d.size()) return std::nullopt;
    const size_t p = i;
    const uint8_t m = at(p);
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      i = p + 1;
      continue;
    }
    if (p + 2 >= d.size()) return std::nullopt;
    const size_t len = size_t{at(p + 1)} << 8 | at(p + 2);
    if (len < 2 || p + 1 + len > d.size()) return std::nullopt;
    if (m == 0xEE && len >= 7 && d.substr(p + 3, 5) == "Adobe") adobe = true;
    if (is_frame_marker(m) && len >= 8) {
      const uint8_t precision = at(p + 3);
      const uint32_t height = uint32_t{at(p + 4)} << 8 | at(p + 5);
      const uint32_t width = uint32_t{at(p + 6)} << 8 | at(p + 7);
      const uint8_t components = at(p + 8);
      if (height != 0 && width != 0) {
        if (m > 0xC2 || precision != 8) return std::nullopt;
        PdfImage image{std::string(d), "/DeviceRGB", "/DCTDecode", width, height, 8, {}};
        if (components == 1) image.color_space = "/DeviceGray";
        if (components == 4) {
          image.color_space = "/DeviceCMYK";
          // Adobe's writers store CMYK inverted.
          if (adobe) image.decode = "[1 0 1 0 1 0 1 0]";
        }
        return image;
      }
    }
    i = p + 1 + len;
  }
  return std::nullopt;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<PdfImage> decode_image_bytes_to_pdf_image(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.starts_with(kPngSignature)) return decode_png(bytes);
  if (bytes.size() >= 12 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xD8) {
    return decode_jpeg(bytes);
  }
  return std::nullopt;
}

std::optional<PdfImage> decode_data_uri_to_pdf_image(std::string_view uri) {
  const std::string_view text = trim_white_space(uri);
  if (text.empty()) return std::nullopt;
  std::string_view payload;
  if (const size_t at = text.find(";base64,"); at != std::string_view::npos) {
    payload = trim_white_space(text.substr(at + 8));
  } else {
    if (text.starts_with("data:") || text.starts_with("http")) return std::nullopt;
    payload = text;
  }
  std::string clean;
  clean.reserve(payload.size());
  for (char c : payload) {
    if (!is_ascii_space(c)) clean += c;
  }
  auto bytes = base64_decode(clean);
  if (!bytes) return std::nullopt;
  return decode_image_bytes_to_pdf_image(*bytes);
}

}  // namespace tavro::pdf
