// Reads the input as a TrueType font and, when it is taken, looks up glyphs
// and widths across the planes and embeds it in a one-page PDF; read as an
// installed font (each face of a collection), it is also embedded as the
// subset of those glyphs. Any input must be refused or read without a read
// outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pdf/pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::pdf;
  std::string font(reinterpret_cast<const char*>(data), size);
  if (auto face = read_truetype_face(font)) {
    PdfRenderContext ctx;
    ctx.find_fallback_fonts = nullptr;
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
  }
  for (uint32_t index = 0; index < 3; ++index) {
    auto outline = read_outline_face(font, index);
    if (!outline) continue;
    PdfRenderContext fallback;
    fallback.find_fallback_fonts = nullptr;
    PdfFallbackFont installed{font, *outline, truetype_postscript_name(font, *outline), {}};
    for (char32_t c : {U'A', U'\u4e00', U'\U0001F680'}) {
      if (uint16_t glyph = truetype_glyph_id(font, *outline, c))
        installed.used_glyphs.emplace(glyph,
                                      PdfGlyphUse{c, truetype_glyph_width(font, *outline, glyph)});
    }
    installed.used_glyphs.emplace(uint16_t{0xFFFF}, PdfGlyphUse{U'?', 600});
    fallback.fallback_fonts.push_back(std::move(installed));
    if (!assemble_pdf_document("f", "", "", {{100, 100, "", {}}}, fallback)) __builtin_trap();
  }
  return 0;
}
