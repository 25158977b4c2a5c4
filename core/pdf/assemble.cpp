// The object arena and the assembly of one PDF 1.4 file: catalogue, info,
// page tree, the five standard fonts, the embedded font when text needed it,
// the installed fonts text was drawn from as subsets, one XObject per picture, then page and
// content pairs, the cross-reference table and the trailer. Content streams stay uncompressed; only
// the font program is deflated.
#include "core/pdf/pdf.h"

#include <cstdio>
#include <set>

#include "core/pdf/deflate.h"
#include "core/pdf/draw.h"
#include "core/util/unicode.h"

namespace tavro::pdf {

namespace {

constexpr std::string_view kProducer = "Tavro by Quenmar - Tavro PDF 1.4 writer v3.0";

std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

void append_utf16_hex(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
    out += hex4(0xD800 + (v >> 10));
    out += hex4(0xDC00 + (v & 0x3FF));
  } else {
    out += hex4(static_cast<uint32_t>(c));
  }
}

// Characters whose WinAnsi byte reads as the same character in
// PDFDocEncoding (the encoding of document-information strings). The two
// differ at 0x80 to 0xA0 and at 0xAD, where WinAnsi puts the euro sign, the
// curly quotes and the dashes.
bool same_in_pdfdoc(char32_t c) {
  if (c == U'\t' || c == U'\n') return true;
  if (c >= 0x20 && c <= 0x7E) return true;
  return c >= 0xA1 && c <= 0xFF && c != 0xAD;
}

std::string ref(uint32_t n) { return std::to_string(n) + " 0 R"; }

// The six capital letters that name a subset (ABCDEF+Name), from the glyphs
// it holds, so the same subset is always named alike.
std::string subset_tag(const std::map<uint16_t, PdfGlyphUse>& glyphs) {
  uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  for (const auto& [glyph, use] : glyphs) {
    for (int k = 0; k < 2; ++k) {
      h ^= (glyph >> (8 * k)) & 0xFF;
      h *= 0x100000001b3u;
    }
  }
  std::string tag;
  for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
  return tag;
}

// The five objects of a Type0 font over a TrueType program (the program, its
// descriptor, the CID font, the ToUnicode map and the Type0 font itself);
// returns the Type0 font's number, or nothing when the program does not
// compress.
std::optional<uint32_t> write_type0_font(PdfObjectArena& arena, std::string_view program,
                                         const PdfFontFace& f, std::string_view name,
                                         const std::map<uint16_t, PdfGlyphUse>& used) {
  auto packed = detail::zlib_compress(program);
  if (!packed) return std::nullopt;
  const uint32_t n = static_cast<uint32_t>(arena.size());
  for (int i = 0; i < 5; ++i) arena.reserve();
  arena.set_stream(n + 1, "/Filter /FlateDecode /Length1 " + std::to_string(program.size()),
                   *packed);
  const std::string base = "/" + std::string(name);
  arena.set_dict(n + 2, "<< /Type /FontDescriptor /FontName " + base + " /Flags 32 /FontBBox [" +
                            std::to_string(f.x_min) + ' ' + std::to_string(f.y_min) + ' ' +
                            std::to_string(f.x_max) + ' ' + std::to_string(f.y_max) +
                            "] /ItalicAngle 0 /Ascent " + std::to_string(f.ascent) + " /Descent " +
                            std::to_string(f.descent) + " /CapHeight " + std::to_string(f.ascent) +
                            " /StemV 80 /FontFile2 " + ref(n + 1) + " >>");
  std::string widths;
  for (const auto& [glyph, use] : used) {
    widths += std::to_string(glyph) + " [" + std::to_string(use.width) + "] ";
  }
  arena.set_dict(n + 3, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + base +
                            " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                            "/Supplement 0 >> /FontDescriptor " +
                            ref(n + 2) + " /DW 600 /W [ " + widths + "] /CIDToGIDMap /Identity >>");
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n"
      "<0000> <FFFF>\nendcodespacerange\n";
  auto it = used.begin();
  while (it != used.end()) {
    size_t count = 0;
    std::string block;
    for (; it != used.end() && count < 100; ++it, ++count) {
      block += '<' + hex4(it->first) + "> <";
      append_utf16_hex(block, it->second.character);
      block += ">\n";
    }
    cmap += std::to_string(count) + " beginbfchar\n" + block + "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  arena.set_stream(n + 4, "", cmap);
  arena.set_dict(n + 5, "<< /Type /Font /Subtype /Type0 /BaseFont " + base +
                            " /Encoding /Identity-H /DescendantFonts [ " + ref(n + 3) +
                            " ] /ToUnicode " + ref(n + 4) + " >>");
  return n + 5;
}

}  // namespace

std::string_view pdf_producer_label() { return kProducer; }

uint32_t PdfObjectArena::reserve() {
  bodies_.emplace_back();
  return static_cast<uint32_t>(bodies_.size());
}

void PdfObjectArena::set_dict(uint32_t number, std::string_view text) {
  std::string& body = bodies_[number - 1];
  body.assign(text);
  if (!body.ends_with('\n')) body += '\n';
}

void PdfObjectArena::set_stream(uint32_t number, std::string_view extra_dict,
                                std::string_view data) {
  std::string& body = bodies_[number - 1];
  const std::string_view extra = trim_white_space(extra_dict);
  body.clear();
  body.reserve(data.size() + extra.size() + 48);
  body += "<< ";
  if (!extra.empty()) {
    body += extra;
    body += ' ';
  }
  body += "/Length ";
  body += std::to_string(data.size());
  body += " >>\nstream\n";
  body += data;
  if (data.empty() || !data.ends_with('\n')) body += '\n';
  body += "endstream\n";
}

std::string encode_pdf_info_string(std::string_view text) {
  std::string bytes;
  bool literal = true;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8(text, pos);
    if (c == U'\r') continue;
    if (!same_in_pdfdoc(c)) {
      literal = false;
      break;
    }
    bytes += static_cast<char>(*char_to_winansi_byte(c));
  }
  if (literal) return encode_pdf_byte_literal_bytes(bytes);
  std::string out = "<FEFF";
  for (size_t pos = 0; pos < text.size();) append_utf16_hex(out, decode_utf8(text, pos));
  out += '>';
  return out;
}

Result<std::string> assemble_pdf_document(std::string_view title, std::string_view author,
                                          std::string_view subject,
                                          const std::vector<PdfPageSpec>& pages,
                                          const PdfRenderContext& context) {
  if (pages.empty()) return std::unexpected(std::string("PDF requires at least one page"));
  PdfObjectArena arena;
  for (int i = 0; i < 8; ++i) arena.reserve();
  arena.set_dict(1, "<< /Type /Catalog /Pages 3 0 R >>");
  arena.set_dict(2, "<< /Title " + encode_pdf_info_string(title) + " /Author " +
                        encode_pdf_info_string(author) + " /Subject " +
                        encode_pdf_info_string(subject) +
                        " /Creator (Tavro by Quenmar v3.0) /Producer " +
                        encode_pdf_byte_literal_bytes(kProducer) + " >>");
  const char* base_fonts[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Courier"};
  for (uint32_t i = 0; i < 4; ++i) {
    arena.set_dict(4 + i, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") +
                              base_fonts[i] + " /Encoding /WinAnsiEncoding >>");
  }
  arena.set_dict(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");

  std::string fonts = "/F1 4 0 R /F2 5 0 R /F3 6 0 R /F4 7 0 R /F5 8 0 R";
  if (!context.used_glyphs.empty() && !context.font_bytes.empty()) {
    if (auto type0 = write_type0_font(arena, context.font_bytes, context.face, "TavroUnicodeSans",
                                      context.used_glyphs)) {
      fonts += " /F6 " + ref(*type0);
    }
  }
  // The installed fonts, each as the subset of its glyphs drawn.
  for (size_t k = 0; k < context.fallback_fonts.size(); ++k) {
    const PdfFallbackFont& font = context.fallback_fonts[k];
    if (font.used_glyphs.empty()) continue;
    std::set<uint16_t> glyphs;
    for (const auto& [glyph, use] : font.used_glyphs) glyphs.insert(glyph);
    const std::string program = subset_truetype_font(font.bytes, font.face, glyphs);
    if (program.empty()) continue;
    const std::string name =
        subset_tag(font.used_glyphs) + "+" +
        (font.name.empty() ? "TavroFallback" + std::to_string(k + 1) : font.name);
    if (auto type0 = write_type0_font(arena, program, font.face, name, font.used_glyphs))
      fonts += " /F" + std::to_string(7 + k) + ' ' + ref(*type0);
  }

  std::vector<uint32_t> image_numbers;
  image_numbers.reserve(context.images.size());
  for (const PdfImage& image : context.images) {
    const uint32_t n = arena.reserve();
    std::string extra = "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                        " /Height " + std::to_string(image.height) + " /ColorSpace " +
                        image.color_space + " /BitsPerComponent " +
                        std::to_string(image.bits_per_component) + " /Filter " + image.filter;
    if (!image.decode.empty()) extra += " /Decode " + image.decode;
    arena.set_stream(n, extra, image.data);
    image_numbers.push_back(n);
  }

  std::string kids;
  for (const PdfPageSpec& page : pages) {
    const uint32_t p = arena.reserve();
    arena.reserve();
    std::string xobjects;
    if (!page.image_refs.empty()) {
      std::string entries;
      for (const auto& [name, index] : page.image_refs) {
        if (index < image_numbers.size())
          entries += '/' + name + ' ' + ref(image_numbers[index]) + ' ';
      }
      xobjects = " /XObject << " + entries + ">>";
    }
    const auto side = [](double v) {
      if (!(v >= kMinPageSide)) return kMinPageSide;  // NaN too
      return v > kMaxPageSide ? kMaxPageSide : v;
    };
    arena.set_dict(p, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 " +
                          detail::num(side(page.width)) + ' ' + detail::num(side(page.height)) +
                          "] /Resources << /Font << " + fonts + " >>" + xobjects +
                          " >> /Contents " + ref(p + 1) + " >>");
    arena.set_stream(p + 1, "", page.content);
    if (!kids.empty()) kids += ' ';
    kids += ref(p);
  }
  arena.set_dict(
      3, "<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [ " + kids + " ] >>");

  size_t total = 16 * 1024;
  for (size_t i = 1; i <= arena.size(); ++i)
    total += arena.body(static_cast<uint32_t>(i)).size() + 40;
  std::string out;
  out.reserve(total);
  out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets(arena.size() + 1);
  for (uint32_t i = 1; i <= arena.size(); ++i) {
    offsets[i] = out.size();
    out += std::to_string(i);
    out += " 0 obj\n";
    const std::string& body = arena.body(i);
    out += body;
    if (body.empty() || !body.ends_with('\n')) out += '\n';
    out += "endobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(arena.size() + 1) + "\n0000000000 65535 f \n";
  for (uint32_t i = 1; i <= arena.size(); ++i) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[i]);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(arena.size() + 1) +
         " /Root 1 0 R /Info 2 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace tavro::pdf
