// Reads the input as a TrueType font and, when it is taken, looks up glyphs
// and widths across the planes and embeds it in a one-page PDF. Any input
// must be refused or read without a read outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pdf/pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::pdf;
  std::string font(reinterpret_cast<const char*>(data), size);
  auto face = read_truetype_face(font);
  if (!face) return 0;
  PdfRenderContext ctx;
  for (char32_t c :
       {U'A', U'\u00e9', U'\u0107', U'\u4e00', U'\uFFFF', U'\U0001F600', U'\U0010FFFF'}) {
    if (uint16_t glyph = truetype_glyph_id(font, *face, c)) {
      ctx.used_glyphs.emplace(glyph, PdfGlyphUse{c, truetype_glyph_width(font, *face, glyph)});
    }
  }
  ctx.font_bytes = font;
  ctx.face = *face;
  ctx.font_load_attempted = true;
  if (!assemble_pdf_document("f", "", "", {{100, 100, "", {}}}, ctx)) __builtin_trap();
  return 0;
}
