// PDF export: our own PDF 1.4 writer and the three renderers that lay the
// word-processing document, the presentation and the workbook out on pages.
//
// The module owns the object arena and file assembly, text with the standard
// fonts (WinAnsi, Symbol), one embedded TrueType font read by its own small
// table reader and, for characters that font lacks, installed fonts found
// through the platform layer and embedded as subsets, pictures from data URIs
// (PNG decoded and flattened on white,
// JPEG passed through), vector charts, and the renderers. It stands on the
// three models and the calculation, never on the package readers, and it never
// fetches a picture from the network or the disk: only data URIs are drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/deck/model.h"
#include "core/document/model.h"
#include "core/util/result.h"
#include "core/workbook/model.h"

namespace tavro::pdf {

// --- Limits ------------------------------------------------------------------------

// Numbers in content streams and page boxes stay inside what every PDF 1.4
// reader takes (its implementation limit for reals); NaN is written as 0.
inline constexpr double kMaxContentNumber = 32767;
// A page box side, in points: at least 3, at most 200 inches.
inline constexpr double kMinPageSide = 3;
inline constexpr double kMaxPageSide = 14400;
// Cells a word-processing table may draw: every row draws as many columns as
// the longest row has, so a few long rows could otherwise multiply a small
// payload into gigabytes of drawing.
inline constexpr uint64_t kMaxTableGridCells = 1'000'000;
// Memory a single PNG may take while it is decoded.
inline constexpr uint64_t kMaxPngDecodedBytes = uint64_t{64} << 20;
// A font file larger than this is not read.
inline constexpr uint64_t kMaxFontFileBytes = uint64_t{64} << 20;
// Installed fonts one document may embed besides its own font; characters
// that only further fonts have take their replacement text.
inline constexpr size_t kMaxFallbackFonts = 8;
// Characters one document may look for among the installed fonts (each is
// one question to the system); later ones take their replacement text.
inline constexpr size_t kMaxFallbackSearches = 256;
// Installed font files one document keeps in memory, read for a character
// they turned out to lack, for the characters to come.
inline constexpr uint64_t kMaxUnusedFallbackBytes = uint64_t{128} << 20;

// --- Records -----------------------------------------------------------------------

struct PdfRgb {
  double r = 0;
  double g = 0;
  double b = 0;
  bool operator==(const PdfRgb&) const = default;
};

// One picture ready for an image XObject.
struct PdfImage {
  std::string data;
  std::string color_space;  // "/DeviceRGB", "/DeviceGray", "/DeviceCMYK"
  std::string filter;       // "/FlateDecode", "/DCTDecode"
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bits_per_component = 8;
  // "[1 0 1 0 1 0 1 0]" for the inverted CMYK of Adobe JPEGs; empty otherwise.
  std::string decode;
};

// Where the tables of an accepted TrueType font lie, and its metrics scaled
// to 1000 units per em.
struct PdfFontFace {
  uint16_t units_per_em = 1000;  // never below 64
  int32_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  int32_t ascent = 0, descent = 0;
  uint16_t num_h_metrics = 1;  // never below 1
  uint64_t hmtx_offset = 0, hmtx_length = 0;
  uint64_t cmap_subtable = 0;
  uint16_t cmap_format = 4;  // 4 or 12
  uint64_t directory = 0;    // the face's table directory: 0 but in a font collection
};

struct PdfGlyphUse {
  char32_t character = 0;  // the first character drawn with the glyph
  uint32_t width = 0;      // 1000 units per em
};

// One face of an installed font file.
struct PdfFontFileRef {
  std::string path;
  uint32_t index = 0;  // the face inside a font collection
  auto operator<=>(const PdfFontFileRef&) const = default;
};

// Installed faces that may draw a character, the system's preference first.
using PdfFontFinder = std::function<std::vector<PdfFontFileRef>(char32_t)>;
// The system's answer (fontconfig, or the Windows Fonts folder).
std::vector<PdfFontFileRef> installed_fonts_for_character(char32_t c);

// An installed font that draws what the embedded font lacks, written into the
// file as the subset of the glyphs drawn with it.
struct PdfFallbackFont {
  std::string bytes;  // the whole file, a collection too
  PdfFontFace face;
  std::string name;  // its PostScript name, or empty
  std::map<uint16_t, PdfGlyphUse> used_glyphs;
};

// The state one export shares between its pages: decoded pictures, the
// embedded font and the installed fonts drawn from. Fresh per export, used on
// one thread.
struct PdfRenderContext {
  std::vector<PdfImage> images;
  bool font_load_attempted = false;
  std::string font_bytes;  // empty: no font
  PdfFontFace face;
  std::map<uint16_t, PdfGlyphUse> used_glyphs;
  // Where characters that no font above has are looked for; empty: nowhere.
  PdfFontFinder find_fallback_fonts = installed_fonts_for_character;
  std::vector<PdfFallbackFont> fallback_fonts;         // F7, F8, ... in this order
  std::vector<PdfFallbackFont> fallback_faces_unused;  // read, nothing drawn from them yet
  uint64_t fallback_unused_bytes = 0;
  std::set<PdfFontFileRef> fallback_files_tried;
  std::set<char32_t> characters_without_font;
  size_t fallback_searches = 0;
  // What each character beyond WinAnsi and Symbol was drawn with, so that a
  // long text reads every font's character map once per character: 0 none,
  // 1 the embedded font, 2 + k the fallback font k; and the glyph.
  std::map<char32_t, std::pair<size_t, uint16_t>> drawn_with;
};

struct PdfPageSpec {
  double width = 0;
  double height = 0;
  std::string content;
  std::vector<std::pair<std::string, size_t>> image_refs;  // (resource name, image index)
};

// The ordered object bodies of one file; number = position + 1.
class PdfObjectArena {
 public:
  uint32_t reserve();
  void set_dict(uint32_t number, std::string_view text);
  void set_stream(uint32_t number, std::string_view extra_dict, std::string_view data);
  size_t size() const { return bodies_.size(); }
  const std::string& body(uint32_t number) const { return bodies_[number - 1]; }

 private:
  std::vector<std::string> bodies_;
};

// A finished export.
struct PdfFile {
  std::string bytes;
  uint64_t pages = 0;
};

// --- Assembly ----------------------------------------------------------------------

// The Producer entry of every file (and the `producer` of the export replies).
std::string_view pdf_producer_label();
// Error: "PDF requires at least one page".
Result<std::string> assemble_pdf_document(std::string_view title, std::string_view author,
                                          std::string_view subject,
                                          const std::vector<PdfPageSpec>& pages,
                                          const PdfRenderContext& context);
// The string token of a document-information value: a literal when every
// character reads the same in PDFDocEncoding, else UTF-16BE with a BOM.
std::string encode_pdf_info_string(std::string_view text);

// --- Text and fonts ----------------------------------------------------------------

std::optional<uint8_t> char_to_winansi_byte(char32_t c);
std::optional<uint8_t> char_to_symbol_byte(char32_t c);
// One text object; `font` is "F1".."F4" for the WinAnsi runs.
void push_pdf_text_ctx(PdfRenderContext& context, std::string& content, std::string_view font,
                       double size, double x, double y, PdfRgb color, std::string_view text);
// A piece of one text object with its own size, raised by `rise` points above
// the baseline (a footnote mark); each piece follows the one before it.
struct PdfTextPart {
  std::string_view text;
  double size = 0;
  double rise = 0;
};
void push_pdf_text_parts(PdfRenderContext& context, std::string& content, std::string_view font,
                         double x, double y, PdfRgb color, const std::vector<PdfTextPart>& parts);
// Lengths count characters, a wide one (CJK, emoji: about an em) as two.
std::vector<std::string> wrap_text_lines(std::string_view text, size_t max_chars);
std::string truncate_chars(std::string_view text, size_t max_chars);
std::string encode_pdf_byte_literal_bytes(std::string_view bytes);

// The TrueType reader: nothing when the file is not a usable TrueType font.
std::optional<PdfFontFace> read_truetype_face(std::string_view font);
// 0 when the font has no glyph for the character.
uint16_t truetype_glyph_id(std::string_view font, const PdfFontFace& face, char32_t c);
uint32_t truetype_glyph_width(std::string_view font, const PdfFontFace& face, uint16_t glyph);
// Loads the first usable font of TAVRO_TTF_PATH and the platform's font
// paths into the context (at most once per context).
void load_embedded_font(PdfRenderContext& context);
// A face of a font file or collection whose glyphs are outlines that can be
// embedded as a subset (glyf, loca and maxp beside what read_truetype_face
// needs); nothing otherwise.
std::optional<PdfFontFace> read_outline_face(std::string_view font, uint32_t index);
// The face's PostScript name, only letters, digits and "-_."; empty when it
// has none.
std::string truetype_postscript_name(std::string_view font, const PdfFontFace& face);
// A font program of the face with only the outlines of `glyphs` (and the
// glyphs they are made of), every glyph keeping its id; empty when the face
// has no outlines to take.
std::string subset_truetype_font(std::string_view font, const PdfFontFace& face,
                                 const std::set<uint16_t>& glyphs);
// The installed font (its place in the context's fallback fonts) and glyph
// that draw a character: a font already drawn from first, then a face read
// before for another character, else the finder's faces in order, each file
// read once per document. Nothing when none draws it or a limit above is
// reached.
struct PdfFallbackGlyph {
  size_t font = 0;
  uint16_t glyph = 0;
};
std::optional<PdfFallbackGlyph> fallback_glyph(PdfRenderContext& context, char32_t c);

// --- Pictures ----------------------------------------------------------------------

// A data URI (or bare Base64) of a PNG or JPEG; nothing for anything else,
// web addresses and paths included (they are never opened).
std::optional<PdfImage> decode_data_uri_to_pdf_image(std::string_view uri);
// The same for the picture's bytes.
std::optional<PdfImage> decode_image_bytes_to_pdf_image(std::string_view bytes);

// --- Charts ------------------------------------------------------------------------

struct PdfChartBox {
  double x = 0, y = 0, w = 0, h = 0;
};
void draw_pdf_vector_chart(PdfRenderContext& context, std::string& content, PdfChartBox box,
                           std::string_view title, std::string_view chart_type,
                           const std::vector<std::string>& categories,
                           const std::vector<double>& values, bool dark);
std::string format_compact_num(double v);
PdfRgb parse_hex_rgb(std::string_view text, PdfRgb fallback);

// --- Renderers ---------------------------------------------------------------------

// Error: "PDF export: table of {} rows x {} columns exceeds kMaxTableGridCells ({})".
Result<PdfFile> build_docx_pdf_bytes(const document::DocxExportPayload& payload);
Result<PdfFile> build_pptx_pdf_bytes(const deck::PptxPresentation& presentation);
// Recalculates a copy; the workbook is only read.
Result<PdfFile> build_xlsx_pdf_bytes(const workbook::XlsxWorkbook& workbook);

// At most this many references per chart range.
inline constexpr size_t kMaxChartRangeCells = 24;
// The cells of a chart range ("Dati!$A$2:$A$9"), without its sheet name.
std::vector<std::string> expand_sheet_range_coords(std::string_view range);
// The sheet a range names before its "!" (quotes removed), if any.
std::optional<std::string> range_sheet_name(std::string_view range);

struct SheetChartSeries {
  std::vector<std::string> labels;
  std::vector<double> values;
};
// Reads each range from the sheet it names, or from `sheet` when it names
// none; a range naming a sheet the workbook lacks reads no cells.
SheetChartSeries extract_sheet_chart_series(const workbook::XlsxWorkbook& workbook,
                                            const workbook::XlsxSheet& sheet,
                                            std::string_view categories_range,
                                            std::string_view values_range);

}  // namespace tavro::pdf
