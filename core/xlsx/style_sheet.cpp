// Cell formats of a package's style sheet read into cell styles, and the
// style sheet written from the styles a workbook uses.
#include "core/xlsx/style_sheet.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/xlsx.h"

namespace tavro::xlsx {

using workbook::XlsxCellStyle;
using workbook::XlsxStyleRef;
using workbook::XlsxWorkbook;

namespace {

constexpr std::string_view kFixedStyleSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "  <fonts count=\"2\">\n"
    "    <font><sz val=\"11\"/><name val=\"Inter\"/></font>\n"
    "    <font><b/><sz val=\"11\"/><color rgb=\"FFF98105\"/><name val=\"Archivo\"/></font>\n"
    "  </fonts>\n"
    "  <fills count=\"2\">\n"
    "    <fill><patternFill patternType=\"none\"/></fill>\n"
    "    <fill><patternFill patternType=\"gray125\"/></fill>\n"
    "  </fills>\n"
    "  <borders count=\"1\">\n"
    "    <border><left/><right/><top/><bottom/><diagonal/></border>\n"
    "  </borders>\n"
    "  <cellStyleXfs count=\"1\">\n"
    "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>\n"
    "  </cellStyleXfs>\n"
    "  <cellXfs count=\"2\">\n"
    "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>\n"
    "    <xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>\n"
    "  </cellXfs>\n"
    "</styleSheet>";

// Border line styles of the package format; a border keyword that is one of
// them is drawn in it.
constexpr std::string_view kBorderStyles[] = {
    "thin",        "medium",       "dashed",  "dotted",        "thick",      "double",
    "hair",        "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot",
    "slantDashDot"};
constexpr std::string_view kHorizontalAlignments[] = {
    "left", "center", "right", "justify", "fill", "centerContinuous", "distributed"};

// Format keywords with the number format each is written with; the codes
// read back as their keyword.
struct KeywordFormat {
  std::string_view keyword;
  uint32_t id;
  std::string_view code;  // empty for a built-in format
};
constexpr KeywordFormat kKeywordFormats[] = {
    {"number", 4, ""},
    {"percent", 164, "0.0%"},
    {"currency", 165, "[$\u20AC-410]#,##0.00"},
    {"date", 166, "yyyy-mm-dd"},
    {"time", 167, "hh:mm:ss"},
    {"datetime", 168, "yyyy-mm-dd hh:mm:ss"},
};

constexpr std::string_view kCurrencySigns[] = {"$",      "\u20AC", "\u00A3", "\u00A5", "\u20B9",
                                               "\u20A9", "\u20BD", "\u20BA", "\u20AA"};

bool has_currency_sign(std::string_view text) {
  for (auto sign : kCurrencySigns) {
    if (text.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::string> builtin_keyword(uint32_t id) {
  if (id >= 1 && id <= 4) return "number";
  if (id >= 5 && id <= 8) return "currency";
  if (id == 9 || id == 10) return "percent";
  if ((id >= 11 && id <= 13) || id == 48) return "number";
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 58)) {
    return "date";
  }
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || (id >= 45 && id <= 47)) return "time";
  if (id == 22) return "datetime";
  if ((id >= 37 && id <= 41) || id == 43) return "number";
  if (id == 42 || id == 44) return "currency";
  return std::nullopt;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ascii_nocase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != lower(word[i])) return false;
  }
  return true;
}

// Reads the first section of a number format code (the one positive numbers
// use): quoted and escaped literals, [...] tags, padding and fill markers
// are passed over except for the currency signs they may show.
std::optional<std::string> code_keyword(std::string_view code) {
  bool year_or_day = false, month_or_minute = false, hour_or_second = false;
  bool digits = false, percent = false, currency = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      const std::string_view literal = code.substr(
          i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      currency = currency || has_currency_sign(literal);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      if (i + 1 < code.size()) {
        // The escaped character may be a sign of several bytes.
        size_t n = 1;
        while (i + 1 + n < code.size() &&
               (static_cast<unsigned char>(code[i + 1 + n]) & 0xC0) == 0x80)
          ++n;
        if (c == '\\') currency = currency || has_currency_sign(code.substr(i + 1, n));
        i += n;
      }
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      const std::string_view tag = code.substr(
          i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      if (tag.starts_with('$')) {
        // [$€-407] shows a sign, [$-409] only names a locale.
        const size_t dash = tag.find('-');
        if (tag.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1)
                .size() > 0) {
          currency = true;
        }
      } else if (!tag.empty() &&
                 (lower(tag[0]) == 'h' || lower(tag[0]) == 's' || lower(tag[0]) == 'm') &&
                 tag.find_first_not_of(tag.substr(0, 1)) == std::string_view::npos) {
        hour_or_second = true;  // elapsed time
      }
      if (close == std::string_view::npos) break;
      i = close;
    } else if (starts_with_ascii_nocase(code.substr(i), "general")) {
      i += 6;
    } else if (starts_with_ascii_nocase(code.substr(i), "am/pm")) {
      hour_or_second = true;
      i += 4;
    } else if (starts_with_ascii_nocase(code.substr(i), "a/p")) {
      hour_or_second = true;
      i += 2;
    } else {
      switch (lower(c)) {
        case 'y':
        case 'd': year_or_day = true; break;
        case 'm': month_or_minute = true; break;
        case 'h':
        case 's': hour_or_second = true; break;
        case '0':
        case '#':
        case '?': digits = true; break;
        case '%': percent = true; break;
        case '$': currency = true; break;
        default:
          if (static_cast<unsigned char>(c) >= 0x80 && has_currency_sign(code.substr(i, 3))) {
            currency = true;
          }
      }
    }
  }
  const bool date = year_or_day || (month_or_minute && !hour_or_second);
  if (date && hour_or_second) return "datetime";
  if (date) return "date";
  if (hour_or_second) return "time";
  if (percent) return "percent";
  if (currency && digits) return "currency";
  if (digits) return "number";
  return std::nullopt;
}

std::optional<std::string> attribute(const xml::Event& ev, std::string_view local) {
  auto it = ev.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a || (*a)->local_name() != local) continue;
    auto v = xml::unescape((*a)->raw_value);
    if (v) return std::move(*v);
    return std::string((*a)->raw_value);
  }
  return std::nullopt;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string upper_hex(std::string_view digits) {
  std::string out;
  for (char c : digits) out += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// An ARGB or RGB colour of the package as "#RRGGBB" (the alpha is dropped).
std::optional<std::string> package_colour(std::string_view rgb) {
  if ((rgb.size() != 8 && rgb.size() != 6) || !std::all_of(rgb.begin(), rgb.end(), is_hex)) {
    return std::nullopt;
  }
  return "#" + upper_hex(rgb.substr(rgb.size() - 6));
}

// A model colour ("#RRGGBB", "#RGB", with or without "#") as package ARGB.
std::optional<std::string> model_colour(std::string_view text) {
  text = trim_white_space(text);
  if (text.starts_with('#')) text.remove_prefix(1);
  if (!std::all_of(text.begin(), text.end(), is_hex)) return std::nullopt;
  if (text.size() == 6) return "FF" + upper_hex(text);
  if (text.size() == 3) {
    std::string six;
    for (char c : text) six.append(2, c);
    return "FF" + upper_hex(six);
  }
  return std::nullopt;
}

bool flag_value(const xml::Event& ev) {
  auto v = attribute(ev, "val");
  return !v || (*v != "0" && *v != "false");
}

uint32_t index_attribute(const xml::Event& ev, std::string_view local) {
  auto v = attribute(ev, local);
  if (!v) return 0;
  auto n = parse_u64(*v);
  return n && *n <= UINT32_MAX ? static_cast<uint32_t>(*n) : 0;
}

struct Font {
  bool bold = false;
  bool italic = false;
  std::optional<std::string> colour;
};
struct Border {
  std::optional<std::string> sides[4];  // left, right, top, bottom
  std::optional<std::string> keyword() const {
    if (!sides[0] || *sides[0] == "none") return std::nullopt;
    for (const auto& side : sides) {
      if (side != sides[0]) return std::nullopt;
    }
    return sides[0];
  }
};
struct Xf {
  uint32_t numfmt = 0, font = 0, fill = 0, border = 0;
  std::optional<std::string> align;
};

enum class Section { kNone, kNumFmts, kFonts, kFills, kBorders, kCellXfs, kOther };

Section section_of(std::string_view name) {
  if (name == "numFmts") return Section::kNumFmts;
  if (name == "fonts") return Section::kFonts;
  if (name == "fills") return Section::kFills;
  if (name == "borders") return Section::kBorders;
  if (name == "cellXfs") return Section::kCellXfs;
  if (name == "cellStyleXfs" || name == "dxfs" || name == "cellStyles" || name == "colors" ||
      name == "tableStyles" || name == "extLst") {
    return Section::kOther;
  }
  return Section::kNone;
}

int side_of(std::string_view name) {
  if (name == "left" || name == "start") return 0;
  if (name == "right" || name == "end") return 1;
  if (name == "top") return 2;
  if (name == "bottom") return 3;
  return -1;
}

}  // namespace

std::string_view fixed_style_sheet() { return kFixedStyleSheet; }

std::optional<std::string> number_format_keyword(uint32_t id, std::string_view code) {
  if (code.empty()) return builtin_keyword(id);
  return code_keyword(code);
}

Result<CellFormats> read_cell_formats(std::string_view styles_xml) {
  CellFormats out;
  if (styles_xml.empty() || styles_xml == kFixedStyleSheet) return out;
  out.present = true;

  std::map<uint32_t, std::string> codes;
  std::vector<Font> fonts;
  std::vector<std::optional<std::string>> fills;
  std::vector<Border> borders;
  std::vector<Xf> xfs;
  Section section = Section::kNone;
  bool solid = false;
  bool in_font = false, in_fill = false, in_border = false, in_xf = false;
  xml::Reader reader(styles_xml);
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const bool start = ev->kind == xml::EventKind::kStart;
    const bool empty = ev->kind == xml::EventKind::kEmpty;
    const std::string_view name = ev->local_name();
    if (ev->kind == xml::EventKind::kEnd) {
      if (section_of(name) != Section::kNone)
        section = Section::kNone;
      else if (name == "font")
        in_font = false;
      else if (name == "fill")
        in_fill = false;
      else if (name == "border")
        in_border = false;
      else if (name == "xf")
        in_xf = false;
      continue;
    }
    if (!start && !empty) continue;
    if (const Section s = section_of(name); s != Section::kNone) {
      if (start) section = s;
      continue;
    }
    switch (section) {
      case Section::kNumFmts:
        if (name == "numFmt") {
          auto code = attribute(*ev, "formatCode");
          if (code) codes[index_attribute(*ev, "numFmtId")] = std::move(*code);
        }
        break;
      case Section::kFonts:
        if (name == "font") {
          fonts.emplace_back();
          in_font = start;
        } else if (in_font && name == "b") {
          fonts.back().bold = flag_value(*ev);
        } else if (in_font && name == "i") {
          fonts.back().italic = flag_value(*ev);
        } else if (in_font && name == "color") {
          if (auto rgb = attribute(*ev, "rgb")) fonts.back().colour = package_colour(*rgb);
        }
        break;
      case Section::kFills:
        if (name == "fill") {
          fills.emplace_back();
          in_fill = start;
          solid = false;
        } else if (in_fill && name == "patternFill") {
          solid = attribute(*ev, "patternType") == "solid";
        } else if (in_fill && solid && name == "fgColor") {
          if (auto rgb = attribute(*ev, "rgb")) fills.back() = package_colour(*rgb);
        }
        break;
      case Section::kBorders:
        if (name == "border") {
          borders.emplace_back();
          in_border = start;
        } else if (in_border) {
          const int side = side_of(name);
          if (side >= 0) borders.back().sides[side] = attribute(*ev, "style");
        }
        break;
      case Section::kCellXfs:
        if (name == "xf") {
          if (xfs.size() >= kMaxCellFormats) {
            return fail("Cannot read the .xlsx package: xl/styles.xml has more than " +
                        std::to_string(kMaxCellFormats) + " cell formats (kMaxCellFormats)");
          }
          Xf xf;
          xf.numfmt = index_attribute(*ev, "numFmtId");
          xf.font = index_attribute(*ev, "fontId");
          xf.fill = index_attribute(*ev, "fillId");
          xf.border = index_attribute(*ev, "borderId");
          xfs.push_back(xf);
          in_xf = start;
        } else if (in_xf && name == "alignment") {
          auto h = attribute(*ev, "horizontal");
          if (h && !h->empty() && *h != "general") xfs.back().align = std::move(*h);
        }
        break;
      default: break;
    }
  }

  // The default format's font is the plain text every other colour is
  // measured against.
  const Font plain = !xfs.empty() && xfs[0].font < fonts.size() ? fonts[xfs[0].font]
                     : fonts.empty()                            ? Font{}
                                                                : fonts[0];
  const std::string plain_colour = plain.colour.value_or("#000000");
  out.styles.reserve(xfs.size());
  for (const Xf& xf : xfs) {
    XlsxCellStyle style;
    if (xf.font < fonts.size()) {
      const Font& font = fonts[xf.font];
      style.bold = font.bold;
      style.italic = font.italic;
      if (font.colour && *font.colour != plain_colour) style.fg = font.colour;
    }
    if (xf.fill < fills.size()) style.bg = fills[xf.fill];
    if (xf.border < borders.size()) style.border = borders[xf.border].keyword();
    style.align = xf.align;
    auto code = codes.find(xf.numfmt);
    style.format = number_format_keyword(
        xf.numfmt, code == codes.end() ? std::string_view() : std::string_view(code->second));
    out.styles.push_back(std::move(style));
  }
  return out;
}

// --- Writing ---------------------------------------------------------------------------

namespace {

// What the style sheet shows of a style; empty texts stand for nothing.
struct Look {
  bool bold = false;
  bool italic = false;
  std::string fg, bg, border, format, align;
  auto operator<=>(const Look&) const = default;
};

Look look_of(const XlsxCellStyle& s) {
  Look look;
  look.bold = s.bold;
  look.italic = s.italic;
  if (s.fg) look.fg = model_colour(*s.fg).value_or("");
  if (s.bg) look.bg = model_colour(*s.bg).value_or("");
  if (s.border && !trim_white_space(*s.border).empty() && *s.border != "none") {
    // A keyword that names no line style still asks for a border.
    look.border = "thin";
    for (auto known : kBorderStyles) {
      if (*s.border == known) look.border = known;
    }
  }
  if (s.format) {
    for (const auto& f : kKeywordFormats) {
      if (*s.format == f.keyword) look.format = f.keyword;
    }
  }
  if (s.align) {
    for (auto known : kHorizontalAlignments) {
      if (*s.align == known) look.align = known;
    }
  }
  return look;
}

struct FontKey {
  bool bold = false;
  bool italic = false;
  std::string colour;
  auto operator<=>(const FontKey&) const = default;
};

template <class Key>
uint32_t index_in(const std::map<Key, uint32_t>& table, const Key& key) {
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

void put_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += xml_escape(value);
  out += '"';
}

}  // namespace

StyleSheetWriter::StyleSheetWriter(const XlsxWorkbook& workbook) {
  std::unordered_map<const void*, Look> looks_by_handle;
  std::set<Look> looks;
  for (const auto& sheet : workbook.sheets) {
    for (const auto& [_, cell] : sheet.cells) {
      if (cell.style.is_default()) continue;
      auto [it, fresh] = looks_by_handle.try_emplace(cell.style.identity());
      if (!fresh) continue;
      it->second = look_of(cell.style.get());
      looks.insert(it->second);
    }
  }
  looks.erase(Look{});
  if (looks.empty()) {
    xml_ = kFixedStyleSheet;
    return;
  }

  // Every table in sorted order, so that the same workbook gives the same
  // text whatever order its cells are visited in.
  std::map<FontKey, uint32_t> fonts{{FontKey{}, 0}};
  std::map<std::string, uint32_t> fills, borders;
  std::set<std::string> formats;
  for (const Look& look : looks) {
    fonts.emplace(FontKey{look.bold, look.italic, look.fg}, 0);
    if (!look.bg.empty()) fills.emplace(look.bg, 0);
    if (!look.border.empty()) borders.emplace(look.border, 0);
    if (!look.format.empty()) formats.insert(look.format);
  }
  uint32_t n = 0;
  for (auto& [_, id] : fonts) id = n++;
  n = 2;  // after the none and gray125 fills every package starts with
  for (auto& [_, id] : fills) id = n++;
  n = 1;
  for (auto& [_, id] : borders) id = n++;

  std::string& x = xml_;
  x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  x += "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n";
  std::string custom;
  size_t custom_count = 0;
  for (const auto& f : kKeywordFormats) {
    if (f.code.empty() || !formats.contains(std::string(f.keyword))) continue;
    custom += "    <numFmt numFmtId=\"" + std::to_string(f.id) + "\"";
    put_attr(custom, "formatCode", f.code);
    custom += "/>\n";
    ++custom_count;
  }
  if (custom_count) {
    x += "  <numFmts count=\"" + std::to_string(custom_count) + "\">\n" + custom + "  </numFmts>\n";
  }
  x += "  <fonts count=\"" + std::to_string(fonts.size()) + "\">\n";
  for (const auto& [font, _] : fonts) {
    x += "    <font>";
    if (font.bold) x += "<b/>";
    if (font.italic) x += "<i/>";
    x += "<sz val=\"11\"/>";
    if (!font.colour.empty()) x += "<color rgb=\"" + font.colour + "\"/>";
    x += "<name val=\"Inter\"/></font>\n";
  }
  x += "  </fonts>\n";
  x += "  <fills count=\"" + std::to_string(fills.size() + 2) + "\">\n";
  x += "    <fill><patternFill patternType=\"none\"/></fill>\n";
  x += "    <fill><patternFill patternType=\"gray125\"/></fill>\n";
  for (const auto& [colour, _] : fills) {
    x += "    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + colour +
         "\"/><bgColor indexed=\"64\"/></patternFill></fill>\n";
  }
  x += "  </fills>\n";
  x += "  <borders count=\"" + std::to_string(borders.size() + 1) + "\">\n";
  x += "    <border><left/><right/><top/><bottom/><diagonal/></border>\n";
  for (const auto& [line, _] : borders) {
    const std::string side = " style=\"" + line + "\"/>";
    x += "    <border><left" + side + "<right" + side + "<top" + side + "<bottom" + side +
         "<diagonal/></border>\n";
  }
  x += "  </borders>\n";
  x += "  <cellStyleXfs count=\"1\">\n";
  x += "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>\n";
  x += "  </cellStyleXfs>\n";
  x += "  <cellXfs count=\"" + std::to_string(looks.size() + 1) + "\">\n";
  x += "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>\n";
  std::map<Look, uint32_t> xf_of;
  uint32_t next = 1;
  for (const Look& look : looks) {
    xf_of.emplace(look, next++);
    uint32_t numfmt = 0;
    for (const auto& f : kKeywordFormats) {
      if (look.format == f.keyword) numfmt = f.id;
    }
    const uint32_t font = index_in(fonts, FontKey{look.bold, look.italic, look.fg});
    const uint32_t fill = look.bg.empty() ? 0 : index_in(fills, look.bg);
    const uint32_t border = look.border.empty() ? 0 : index_in(borders, look.border);
    x += "    <xf numFmtId=\"" + std::to_string(numfmt) + "\" fontId=\"" + std::to_string(font) +
         "\" fillId=\"" + std::to_string(fill) + "\" borderId=\"" + std::to_string(border) +
         "\" xfId=\"0\"";
    if (numfmt) x += " applyNumberFormat=\"1\"";
    if (font) x += " applyFont=\"1\"";
    if (fill) x += " applyFill=\"1\"";
    if (border) x += " applyBorder=\"1\"";
    if (look.align.empty()) {
      x += "/>\n";
    } else {
      x += " applyAlignment=\"1\"><alignment horizontal=\"" + look.align + "\"/></xf>\n";
    }
  }
  x += "  </cellXfs>\n";
  x += "  <cellStyles count=\"1\">\n";
  x += "    <cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>\n";
  x += "  </cellStyles>\n";
  x += "</styleSheet>";

  by_handle_.reserve(looks_by_handle.size());
  for (const auto& [handle, look] : looks_by_handle) {
    auto it = xf_of.find(look);
    by_handle_.emplace(handle, it == xf_of.end() ? 0 : it->second);
  }
}

uint32_t StyleSheetWriter::format_of(const XlsxStyleRef& style) const {
  if (style.is_default()) return 0;
  auto it = by_handle_.find(style.identity());
  return it == by_handle_.end() ? 0 : it->second;
}

}  // namespace tavro::xlsx
