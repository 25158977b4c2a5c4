// The styles of a spreadsheet read as the workbook model holds them.
#include "core/ods/styles.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/calc/calc.h"
#include "core/odf/inline_text.h"
#include "core/ods/ods.h"
#include "core/ods/kept_pieces.h"
#include "core/util/hex.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::odf {

namespace {

// An attribute whose escapes can't be resolved comes back as none, so on_definition treats it just
// like one that isn't there.
std::optional<std::string> attribute_text(const xml::Attribute& a) {
  auto v = xml::unescape(a.raw_value);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// "#rrggbb" as the model writes colours.
std::optional<std::string> colour(std::string_view text) {
  // Named colours and "transparent" give none here, which is why on_cell_style checks for
  // "transparent" itself.
  if (!text.starts_with('#')) return std::nullopt;
  const std::string hex = hex_colour6(text.substr(1));
  if (hex.empty()) return std::nullopt;
  return "#" + hex;
}

// The position in this list is the index into CellStyle::sides. on_cell_style fills the sides by
// it and border_of() compares all four, so the two arrays must keep the same length.
constexpr std::string_view kSides[] = {"top", "bottom", "left", "right"};

// Decides which elements on_definition opens as number styles. Boolean and text styles are
// collected too, though resolve() has no format keyword for them.
bool is_number_style(std::string_view name) {
  return name == "number-style" || name == "percentage-style" || name == "currency-style" ||
         name == "date-style" || name == "time-style" || name == "boolean-style" ||
         name == "text-style";
}

// The model's border keywords, each with the line a cell style of ours
// draws for it; the reader reads each line back as its keyword. A slanted
// dash-dot has no line of its own and draws as a medium one.
struct BorderLine {
  std::string_view keyword;
  std::string_view line;  // width and style
};
// The first entry is the fallback of ods_look_properties_xml for an unknown keyword, so "thin" has
// to stay first. The widths fall on either side of the limits 1.0 and 2.0 that border_keyword()
// tests: 0.74pt reads as thin, 1.76pt as medium, 2.49pt as thick. A changed width must stay on its
// side of them, or the keyword won't survive a save and a load.
constexpr BorderLine kBorderLines[] = {
    {"thin", "0.74pt solid"},
    {"medium", "1.76pt solid"},
    {"thick", "2.49pt solid"},
    {"hair", "0.26pt fine-dashed"},
    {"dashed", "0.74pt dashed"},
    {"mediumDashed", "1.76pt dashed"},
    {"dotted", "0.74pt dotted"},
    {"double", "1.76pt double"},
    {"dashDot", "0.74pt dash-dot"},
    {"mediumDashDot", "1.76pt dash-dot"},
    {"slantDashDot", "1.76pt dash-dot"},
    {"dashDotDot", "0.74pt dash-dot-dot"},
    {"mediumDashDotDot", "1.76pt dash-dot-dot"},
};

// A border ("0.06pt solid #000000") as the model's keyword: the line's
// style, thin, medium or thick by its width.
std::optional<std::string> border_keyword(std::string_view text) {
  // None means that no line is drawn. on_cell_style stores that as an empty string, so that a
  // style can say "no border" and override its parent's.
  if (text.empty() || text == "none") return std::nullopt;
  // These stand when the text names no width or no line style: a bare "solid" has 0.75 points and
  // so reads as thin.
  double width = 0.75;
  std::string_view line = "solid";
  size_t at = 0;
  while (at < text.size()) {
    const size_t space = text.find(' ', at);
    const std::string_view word =
        text.substr(at, space == std::string_view::npos ? space : space - at);
    // Widths are compared in points, so any length is brought there through inches: 0.0254cm is
    // 0.01 inch, or 0.72 points. Words that are neither a length nor a known style, such as the
    // colour, are passed over.
    if (auto cm = centimetres_of(word)) width = *cm / 2.54 * 72;
    if (word == "dashed" || word == "dotted" || word == "double" || word == "solid" ||
        word == "fine-dashed" || word == "dash-dot" || word == "dash-dot-dot")
      line = word;
    if (word == "double-thin") line = "double";
    // One such word anywhere settles it, whatever width or colour stands beside it.
    if (word == "none" || word == "hidden") return std::nullopt;
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  const bool wide = width > 1.0;
  // Dotted and double lines have a single keyword each, so the width plays no part. The dashed
  // kinds below have a thin and a medium form, and only a solid line can become thick.
  if (line == "dotted" || line == "double") return std::string(line);
  if (line == "fine-dashed") return "hair";
  if (line == "dashed") return wide ? "mediumDashed" : "dashed";
  if (line == "dash-dot") return wide ? "mediumDashDot" : "dashDot";
  if (line == "dash-dot-dot") return wide ? "mediumDashDotDot" : "dashDotDot";
  if (width > 2.0) return "thick";
  if (wide) return "medium";
  return "thin";
}

// A model colour ("#RRGGBB", "#RGB", with or without "#") as a cell style
// writes it, or none for a text that is no colour.
std::optional<std::string> style_colour(std::string_view text) {
  std::string_view s = trim_white_space(text);
  if (s.starts_with('#')) s.remove_prefix(1);
  std::string six(s);
  // The short form doubles each digit, so "F80" becomes "FF8800". Text of any other length goes to
  // hex_colour6 unchanged, which decides whether it is a colour.
  if (s.size() == 3) {
    six.clear();
    for (char c : s) six.append(2, c);
  }
  const std::string hex = hex_colour6(six);
  if (hex.empty()) return std::nullopt;
  return "#" + hex;
}

// The short side comes first in each entry. paper_of() sorts its input to match, and paper_size()
// swaps the two for landscape.
struct Paper {
  std::string_view name;
  double short_cm, long_cm;
};
constexpr Paper kPapers[] = {{"A3", 29.7, 42.0},        {"A4", 21.0, 29.7},
                             {"A5", 14.8, 21.0},        {"B5", 18.2, 25.7},
                             {"Letter", 21.59, 27.94},  {"Legal", 21.59, 35.56},
                             {"Tabloid", 27.94, 43.18}, {"Executive", 18.42, 26.67}};

// Sorting the sides makes the answer independent of orientation: 29.7 by 21.0 and 21.0 by 29.7 are
// both A4. Both sides must be within 0.2cm of the entry, which absorbs rounding in the file yet
// keeps the listed sizes apart; A4 and Letter differ by 0.59cm on the short side.
std::optional<std::string> paper_of(double width, double height) {
  const double a = std::min(width, height), b = std::max(width, height);
  for (const auto& p : kPapers) {
    if (std::fabs(a - p.short_cm) < 0.2 && std::fabs(b - p.long_cm) < 0.2)
      return std::string(p.name);
  }
  return std::nullopt;
}

// An angle ("45", "45deg", "0.7854rad", "50grad") in whole degrees
// counterclockwise, as the model holds a turn: -179 to 180.
std::optional<int32_t> degrees_of(std::string_view text) {
  text = trim_white_space(text);
  double per_unit = 1;
  // "grad" has to be tried before "rad", because it ends with the same three letters: "50grad"
  // would otherwise lose only "rad" and leave "50g", which is no number. A text without a unit is
  // in degrees.
  for (const auto& [unit, degrees] : {std::pair<std::string_view, double>{"deg", 1},
                                      {"grad", 0.9},
                                      {"rad", 180 / 3.14159265358979323846}}) {
    if (text.ends_with(unit)) {
      text.remove_suffix(unit.size());
      per_unit = degrees;
      break;
    }
  }
  auto x = parse_f64(text);
  // The bound, together with the fmod below, keeps the value well inside what int32_t can hold.
  if (!x || !std::isfinite(*x) || std::fabs(*x) > 1e9) return std::nullopt;
  // fmod keeps the sign and leaves less than a full turn, so -450 becomes -90. Rounding comes
  // after it and can still reach 360, as 359.7 does; the lines below turn that into 0.
  auto d = static_cast<int32_t>(std::lround(std::fmod(*x * per_unit, 360.0)));
  // Brings the turn into the model's range: 270 becomes -90 and -180 becomes 180. This also undoes
  // ods_look_properties_xml, which writes a negative turn with 360 added, so -45 is saved as 315
  // and read back as -45.
  if (d <= -180) d += 360;
  if (d > 180) d -= 360;
  return d;
}

// The first family of a font-family list ("'DejaVu Serif', serif"), unquoted.
std::optional<std::string> first_family(std::string_view text) {
  text = trim_white_space(text.substr(0, text.find(',')));
  // Quotes are taken off only as a matching pair, and the size check keeps a lone quote from
  // counting as both ends.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front())
    text = trim_white_space(text.substr(1, text.size() - 2));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A font size ("14pt", "0.5cm") in points, to a hundredth; none for a
// percentage of the parent's.
std::optional<double> points_of(std::string_view text) {
  // Only a size converted from another unit is rounded, so "0.5cm" gives 14.17 while a size in
  // points stays as written. The limits, above 0 and below 4096, are the ones
  // ods_look_properties_xml applies when writing.
  text = trim_white_space(text);
  std::optional<double> pt;
  if (text.ends_with("pt"))
    pt = parse_f64(text.substr(0, text.size() - 2));
  else if (auto cm = centimetres_of(text))
    pt = std::round(*cm / 2.54 * 72 * 100) / 100;
  if (!pt || !std::isfinite(*pt) || *pt <= 0 || *pt >= 4096) return std::nullopt;
  return pt;
}

// The percent sign is optional because the same function reads "scale-to", written as "85%", and
// plain counts such as "scale-to-X" and the first page number.
std::optional<uint32_t> count_of(std::string_view text) {
  if (text.ends_with('%')) text.remove_suffix(1);
  auto n = parse_u64(text);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// The paper's size in centimetres, width first, as the orientation turns it.
std::optional<std::pair<double, double>> paper_size(const workbook::XlsxPrintSetup& setup) {
  // The name must match an entry of kPapers exactly. For any other paper the page layout is
  // written without a width and height.
  if (!setup.paper) return std::nullopt;
  for (const auto& p : kPapers) {
    if (p.name != *setup.paper) continue;
    if (setup.orientation == "landscape") return std::pair(p.long_cm, p.short_cm);
    return std::pair(p.short_cm, p.long_cm);
  }
  return std::nullopt;
}

// A length in inches as the page layout writes it ("0.75in").
std::string inches(double x) {
  // A negative or non-finite length becomes 0 rather than reaching the file, and six decimals are
  // kept: a third of an inch is written as 0.333333.
  if (!std::isfinite(x) || x < 0) x = 0;
  return format_f64(std::round(x * 1e6) / 1e6) + "in";
}

// One region's code ("Pagina &P di &N") as paragraphs with their fields.
std::string region_paragraphs(std::string_view code) {
  // Plain characters gather in literal and are escaped when flush() runs. Each element is preceded
  // by a flush, since otherwise text standing before a field would come out after it.
  std::string out = "<text:p>";
  std::string literal;
  auto flush = [&] {
    out += xml_text(literal);
    literal.clear();
  };
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    // A line break closes one paragraph and opens the next. on_master_page does the reverse,
    // joining the paragraphs of a region with a line break.
    if (c == '\n') {
      flush();
      out += "</text:p><text:p>";
    } else if (c == '&' && i + 1 < code.size()) {
      // The code's letter is consumed here, so it never shows as text. An ampersand at the very
      // end has no letter after it and is kept as an ordinary character.
      const char k = code[++i];
      // A doubled ampersand stands for one shown ampersand. It joins the literal text and needs no
      // flush.
      if (k == '&') {
        literal += '&';
        continue;
      }
      flush();
      if (k == 'P') {
        out += "<text:page-number>1</text:page-number>";
      } else if (k == 'N') {
        out += "<text:page-count>1</text:page-count>";
      } else if (k == 'A') {
        // The backslashes keep the question marks from forming a trigraph with the "<" that
        // follows, under language standards that still have trigraphs. The text itself is three
        // question marks.
        out += "<text:sheet-name>?\?\?</text:sheet-name>";
      } else if (k == 'D') {
        out += "<text:date/>";
      } else if (k == 'T') {
        out += "<text:time/>";
      } else if (k == 'F') {
        out += "<text:file-name/>";
      } else if (k == '"') {
        // A font by name: not shown.
        while (i + 1 < code.size() && code[i + 1] != '"') ++i;
        // Steps over the closing quote. A font name that is never closed takes the rest of the
        // code with it.
        if (i + 1 < code.size()) ++i;
      } else if (k >= '0' && k <= '9') {
        // A font size ("&12"): not shown, nor are its digits.
        while (i + 1 < code.size() && code[i + 1] >= '0' && code[i + 1] <= '9') ++i;
      }
      // Other codes (underlining, a style) say how the text looks: left out.
    } else {
      literal += c;
    }
  }
  flush();
  out += "</text:p>";
  return out;
}

// A header or footer code as its regions ("&L...&C...&R...").
std::string regions_of(std::string_view code) {
  // The text is gathered by region letter first, so a region named twice is joined: "&LA&RB&LC"
  // gives "AC" on the left and "B" on the right. Text ahead of the first region code belongs to
  // the centre.
  std::map<char, std::string> parts;
  char at = 'C';
  bool any_region = false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '&' && i + 1 < code.size() &&
        (code[i + 1] == 'L' || code[i + 1] == 'C' || code[i + 1] == 'R')) {
      at = code[++i];
      any_region = true;
      parts[at];
      continue;
    }
    // Any other code is copied with its ampersand and letter as a pair. This is what keeps "&&L"
    // from opening a left region: the two ampersands go together and the L is plain text.
    if (code[i] == '&' && i + 1 < code.size()) {
      parts[at] += code[i];
      parts[at] += code[++i];
      continue;
    }
    parts[at] += code[i];
  }
  std::string out;
  // Without any region code, the paragraphs stand directly in the header or footer, with no region
  // elements around them. on_end reads such text back as the centre region.
  if (!any_region) return region_paragraphs(code);
  // The regions come out left, centre, right whatever their order in the code, and a region that
  // was named but holds nothing is left out.
  for (const auto& [key, element] : {std::pair<char, std::string_view>{'L', "region-left"},
                                     {'C', "region-center"},
                                     {'R', "region-right"}}) {
    auto it = parts.find(key);
    if (it == parts.end() || it->second.empty()) continue;
    out += "<style:" + std::string(element) + ">" + region_paragraphs(it->second) +
           "</style:" + std::string(element) + ">";
  }
  return out;
}

}  // namespace

// The keyword must match exactly. The returned view points into a constant table, so it stays
// valid for the whole run.
std::optional<std::string_view> ods_border_line(std::string_view keyword) {
  for (const auto& b : kBorderLines) {
    if (b.keyword == keyword) return b.line;
  }
  return std::nullopt;
}

std::optional<std::string> ods_border_keyword(std::string_view text) {
  return border_keyword(trim_white_space(text));
}

// A turn of 0 and a false flag count the same as an absent one. Bold and the number format aren't
// asked about, so a style with nothing else answers false and a caller that cares about those must
// test them itself.
bool ods_has_look(const workbook::XlsxCellStyle& style) {
  return style.italic || style.align || style.bg || style.fg || style.border ||
         style.rotation.value_or(0) != 0 || style.stacked.value_or(false) || style.font ||
         style.font_size || style.underline || style.strike.value_or(false) || style.valign;
}

// The face is named after the family itself, which is the name ods_look_properties_xml writes as
// the font name, so the two must agree. The family is put in single quotes, which first_family()
// takes off again on reading. The svg prefix is declared on the element, so it doesn't depend on
// the surrounding document declaring it.
std::string ods_font_face_xml(std::string_view family) {
  return "<style:font-face xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
         "style:name=\"" +
         xml::escape(family) + "\" svg:font-family=\"" +
         xml::escape("'" + std::string(family) + "'") + "\"/>";
}

// Attributes are gathered in three lists, for the cell, its paragraph and its text, because the
// format keeps each group in an element of its own. A value that can't be expressed adds nothing,
// and a list that stays empty writes no element, so a plain style gives an empty string.
std::string ods_look_properties_xml(const workbook::XlsxCellStyle& style) {
  std::string cell, paragraph, text;
  if (style.bg) {
    if (auto c = style_colour(*style.bg)) cell += " fo:background-color=\"" + *c + '"';
  }
  // An empty or blank border and "none" both mean no border at all.
  if (style.border && !trim_white_space(*style.border).empty() && *style.border != "none") {
    // A keyword that names no line still asks for a border.
    std::string_view line = kBorderLines[0].line;
    for (const auto& b : kBorderLines) {
      if (*style.border == b.keyword) line = b.line;
    }
    cell += " fo:border=\"" + std::string(line) + " #000000\"";
  }
  // Alignments with no counterpart here leave side empty and write nothing, unless the value is
  // "fill", which has no text alignment and is written as repeated content instead.
  if (style.align) {
    const std::string_view a = *style.align;
    std::string_view side;
    if (a == "left") side = "start";
    if (a == "center" || a == "centerContinuous") side = "center";
    if (a == "right") side = "end";
    if (a == "justify" || a == "distributed") side = "justify";
    // The alignment takes effect only when its source is "fix"; with the source "value-type" the
    // reader in resolve() ignores it as well.
    if (!side.empty() || a == "fill") cell += " style:text-align-source=\"fix\"";
    if (a == "fill") cell += " style:repeat-content=\"true\"";
    if (!side.empty()) paragraph += " fo:text-align=\"" + std::string(side) + '"';
  }
  // The text's turn in degrees counterclockwise, or its letters stacked.
  if (const int32_t angle = style.rotation.value_or(0); angle != 0)
    cell += " style:rotation-angle=\"" + std::to_string(angle < 0 ? angle + 360 : angle) + '"';
  if (style.stacked.value_or(false)) cell += " style:direction=\"ttb\"";
  if (style.valign == "top") cell += " style:vertical-align=\"top\"";
  // The model's "center" is the file's "middle"; on_cell_style translates it back. A value other
  // than these two is not written.
  if (style.valign == "center") cell += " style:vertical-align=\"middle\"";
  if (style.bold) text += " fo:font-weight=\"bold\"";
  if (style.italic) text += " fo:font-style=\"italic\"";
  if (style.fg) {
    if (auto c = style_colour(*style.fg)) text += " fo:color=\"" + *c + '"';
  }
  // This refers to a font face by name, so the document also needs the declaration
  // ods_font_face_xml makes for the same family.
  if (style.font && !trim_white_space(*style.font).empty())
    text += " style:font-name=\"" + xml::escape(*style.font) + '"';
  if (style.font_size && *style.font_size > 0 && *style.font_size < 4096)
    text += " fo:font-size=\"" + format_f64(*style.font_size) + "pt\"";
  if (style.underline == "single" || style.underline == "double") {
    text +=
        " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\""
        " style:text-underline-color=\"font-color\"";
    if (style.underline == "double") text += " style:text-underline-type=\"double\"";
  }
  if (style.strike.value_or(false))
    text += " style:text-line-through-style=\"solid\" style:text-line-through-type=\"single\"";
  std::string out;
  if (!cell.empty()) out += "<style:table-cell-properties" + cell + "/>";
  if (!paragraph.empty()) out += "<style:paragraph-properties" + paragraph + "/>";
  if (!text.empty()) out += "<style:text-properties" + text + "/>";
  return out;
}

bool ods_has_page_style(const workbook::XlsxPrintSetup& setup) {
  // The print area and the titles are the table's.
  workbook::XlsxPrintSetup rest = setup;
  rest.print_area.reset();
  rest.title_rows.reset();
  rest.title_cols.reset();
  // What remains is compared with a default setup as a whole instead of field by field, so any
  // other setting that differs from its default calls for a page style.
  return rest != workbook::XlsxPrintSetup{};
}

// Writes a pair: the page layout, with size, margins and scale, and the master page, with the
// header and footer text, which points to the layout by name. Both names are inserted without
// escaping, so they must already be fit for an attribute value.
OdsPageStyle ods_page_style_xml(std::string_view layout_name, std::string_view master_name,
                                const workbook::XlsxPrintSetup& setup,
                                std::optional<uint32_t> scale_pages) {
  OdsPageStyle out;
  out.layout = "<style:page-layout style:name=\"" + std::string(layout_name) +
               "\"><style:page-layout-properties";
  if (auto size = paper_size(setup)) {
    out.layout += " fo:page-width=\"" + centimetres(size->first) + "\" fo:page-height=\"" +
                  centimetres(size->second) + '"';
  }
  if (setup.orientation == "portrait" || setup.orientation == "landscape")
    out.layout += " style:print-orientation=\"" + *setup.orientation + '"';
  // Each sheet has a page style of its own, whose pages start anew unless
  // they go on from the sheet before's.
  out.layout += " style:first-page-number=\"" +
                (setup.first_page_number ? std::to_string(*setup.first_page_number) : "continue") +
                '"';
  // Only one kind of scaling is written: fitting to a width or height first, then a percentage,
  // then a total number of pages. page_setup() and scale_pages() follow the same precedence. If
  // just one direction is set, the other is written as 0.
  if (setup.fit_width || setup.fit_height) {
    out.layout += " style:scale-to-X=\"" + std::to_string(setup.fit_width.value_or(0)) +
                  "\" style:scale-to-Y=\"" + std::to_string(setup.fit_height.value_or(0)) + '"';
  } else if (setup.scale) {
    out.layout += " style:scale-to=\"" + std::to_string(*setup.scale) + "%\"";
  } else if (scale_pages) {
    out.layout += " style:scale-to-pages=\"" + std::to_string(*scale_pages) + '"';
  }
  // A header that is present but empty counts as none, so it gets no room in the layout and is
  // written as not displayed.
  const bool header = setup.header && !setup.header->empty();
  const bool footer = setup.footer && !setup.footer->empty();
  // With margins, a header's room is what lies between the page's header
  // margin and the cells' (its spacing a quarter of it, at most 0.25cm), in
  // inches.
  std::optional<double> header_room, footer_room;
  if (setup.margins) {
    const workbook::XlsxPageMargins& m = *setup.margins;
    // The page margin of the format ends where the header starts, not where the cells do. So with
    // a header the header margin is written as the top margin, and the distance down to the cells
    // becomes the header's room; the footer mirrors this.
    const double top = header ? m.header : m.top, bottom = footer ? m.footer : m.bottom;
    out.layout += " fo:margin-top=\"" + inches(top) + "\" fo:margin-bottom=\"" + inches(bottom) +
                  "\" fo:margin-left=\"" + inches(m.left) + "\" fo:margin-right=\"" +
                  inches(m.right) + '"';
    // If the header margin is larger than the top margin, the room is 0 rather than negative.
    if (header) header_room = std::max(m.top - m.header, 0.0);
    if (footer) footer_room = std::max(m.bottom - m.footer, 0.0);
  }
  out.layout += "/>";
  // A spreadsheet shows a header or footer only where the page layout gives
  // it room: without margins, the heights and spacing are the ones
  // spreadsheets use.
  auto room = [](std::optional<double> in, std::string_view spacing_side) {
    // No room is known when the setup has no margins.
    if (!in) {
      return "fo:min-height=\"0.75cm\" fo:" + std::string(spacing_side) + "=\"0.25cm\"";
    }
    // Height and spacing together make up the room. With a top margin of 0.75 and a header margin
    // of 0.3, the room is 0.45: a quarter would be 0.1125, so the spacing is capped at 0.098425
    // and the height is 0.351575. on_page_layout adds the two again, which lets page_setup()
    // recover 0.75.
    const double spacing = std::round(std::min(*in / 4, 0.25 / 2.54) * 1e6) / 1e6;
    return "fo:min-height=\"" + inches(std::max(*in - spacing, 0.0)) +
           "\" fo:" + std::string(spacing_side) + "=\"" + inches(spacing) + '"';
  };
  if (header) {
    out.layout += "<style:header-style><style:header-footer-properties " +
                  room(header_room, "margin-bottom") + "/></style:header-style>";
  }
  if (footer) {
    out.layout += "<style:footer-style><style:header-footer-properties " +
                  room(footer_room, "margin-top") + "/></style:footer-style>";
  }
  out.layout += "</style:page-layout>";
  out.master = "<style:master-page style:name=\"" + std::string(master_name) +
               "\" style:page-layout-name=\"" + std::string(layout_name) + "\">";
  // A missing header is written as an element that isn't displayed, which on_master_page reads as
  // not shown.
  if (header)
    out.master += "<style:header>" + regions_of(*setup.header) + "</style:header>";
  else
    out.master += "<style:header style:display=\"false\"/>";
  if (footer)
    out.master += "<style:footer>" + regions_of(*setup.footer) + "</style:footer>";
  else
    out.master += "<style:footer style:display=\"false\"/>";
  out.master += "</style:master-page>";
  return out;
}

std::optional<std::string> ods_format_keyword(OdsFormat f) {
  switch (f) {
    case OdsFormat::kNumber: return "number";
    case OdsFormat::kPercent: return "percent";
    case OdsFormat::kCurrency: return "currency";
    case OdsFormat::kDate: return "date";
    case OdsFormat::kTime: return "time";
    case OdsFormat::kDateTime: return "datetime";
    case OdsFormat::kNone: break;
  }
  return std::nullopt;
}

// The reverse of ods_format_keyword. An absent or unknown keyword gives kNone, so a keyword added
// to one function has to be added to the other.
OdsFormat ods_format_of_keyword(const std::optional<std::string>& keyword) {
  if (!keyword) return OdsFormat::kNone;
  const std::string_view f = *keyword;
  if (f == "number") return OdsFormat::kNumber;
  if (f == "percent") return OdsFormat::kPercent;
  if (f == "currency") return OdsFormat::kCurrency;
  if (f == "date") return OdsFormat::kDate;
  if (f == "time") return OdsFormat::kTime;
  if (f == "datetime") return OdsFormat::kDateTime;
  return OdsFormat::kNone;
}

// Works as a small state machine. in_ says which kind of definition is open, current_ is its name
// and depth_ counts the elements open inside it. Outside a definition a start goes to
// on_definition; inside one it goes to the handler of that kind. Events of other kinds, such as
// comments, are passed over.
void OdsStyleBook::on_event(const xml::Event& ev) {
  const std::string_view name = ev.local_name();
  const bool start = ev.kind == xml::EventKind::kStart;
  const bool empty = ev.kind == xml::EventKind::kEmpty;
  if (ev.kind == xml::EventKind::kText) {
    on_text(ev);
    return;
  }
  if (ev.kind == xml::EventKind::kEnd) {
    on_end(name);
    return;
  }
  if (!start && !empty) return;
  if (in_ == In::kNone) {
    on_definition(ev, name, empty);
    return;
  }

  // The level is taken before depth_ grows, so a direct child of the definition has level 0 while
  // its own children have level 1. An empty element doesn't count towards depth_, since no end
  // event will take it off again.
  const size_t level = depth_;  // of this element inside the definition, from 0
  if (start) ++depth_;
  switch (in_) {
    case In::kCell: on_cell_style(ev, name); break;
    case In::kColumn:
      if (name == "table-column-properties") {
        if (auto width = xml::resolved_attribute(ev, "column-width")) {
          // The width is only checked here and is kept as its original text, so column_length()
          // can hand it out unchanged; column_width() and column_cm() convert it when asked.
          if (centimetres_of(*width)) {
            column_lengths_.insert_or_assign(current_, *width);
            changed();
          }
        }
      }
      break;
    case In::kRow:
      if (name == "table-row-properties") {
        // A height the row keeps whatever it holds; an optimal one follows
        // what it holds.
        const auto optimal = xml::resolved_attribute(ev, "use-optimal-row-height");
        const auto height = xml::resolved_attribute(ev, "row-height");
        const auto cm = height ? centimetres_of(*height) : std::nullopt;
        // Without the attribute the height counts as fixed. Only fixed heights go into
        // row_lengths_, so row_height() has no answer for a row whose height follows its content.
        if (cm && optimal.value_or("false") == "false") {
          row_lengths_.insert_or_assign(current_, *height);
          changed();
        }
        // Any readable height is kept here, optimal or not, for shown_row_cm(). The range is
        // checked now, so that function can return the number as it is.
        if (cm && *cm >= 0 && *cm < 1e4) shown_row_lengths_.insert_or_assign(current_, *cm);
      }
      break;
    case In::kTable:
      if (name == "table-properties") {
        OdsTableLook& t = tables_[current_];
        xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
          // Only the exact value "false" hides the table.
          if (local == "display") t.hidden = v == "false";
          if (local == "tab-color") t.tab_color = colour(v);
        });
      }
      break;
    case In::kNumber: on_number_style(ev, name, level, start); break;
    case In::kLayout: on_page_layout(ev, name, level, start); break;
    case In::kMaster: on_master_page(ev, name, level, start); break;
    case In::kNone: break;
  }
}

// Character data: a number style's text, a header's or footer's.
void OdsStyleBook::on_text(const xml::Event& ev) {
  // Text can arrive in several events, so each piece is appended to the last part. number_text_ is
  // set only between the start and end of an element that holds text, which keeps white space
  // between the parts out.
  if (in_ == In::kNumber && number_text_ && !numbers_[current_].parts.empty()) {
    (void)xml::unescape_append(ev.raw, numbers_[current_].parts.back().text);
  } else if (in_ == In::kMaster && in_paragraph_) {
    // The escapes are resolved first and region_text() doubles the ampersands afterwards; the
    // other way round, an escaped ampersand in the file would be doubled inside its escape.
    std::string text;
    if (xml::unescape_append(ev.raw, text)) region_text(text);
  }
}

// The end of an element inside a definition, or of the definition.
void OdsStyleBook::on_end(std::string_view name) {
  // Ends met outside a definition belong to the elements that contain the styles.
  if (in_ == In::kNone) return;
  // With nothing open inside it, this end is that of the definition itself, so the next start is
  // looked at as a new definition.
  if (depth_ == 0) {
    in_ = In::kNone;
    in_header_style_.reset();
    changed();
    return;
  }
  if (in_ == In::kLayout && depth_ == 1 && (name == "header-style" || name == "footer-style"))
    in_header_style_.reset();
  // Both values are compared before depth_ is lowered: field_depth_ was taken just after the
  // field's start raised it. A field directly in a paragraph in a region has depth 4, after
  // header, region and paragraph, and it ends while depth_ is still 4. Text then counts again.
  if (in_ == In::kMaster && field_depth_ && depth_ == field_depth_) {
    field_depth_ = 0;
    in_paragraph_ = true;
  }
  --depth_;
  if (in_ == In::kNumber && (name == "text" || name == "currency-symbol")) number_text_.reset();
  if (in_ == In::kMaster) {
    if (name == "p") in_paragraph_ = false;
    // Here depth_ has already been lowered, so 0 means the header or footer element itself has
    // closed and all its regions are known.
    if ((name == "header" || name == "footer") && depth_ == 0 && in_header_) {
      // The regions in the spreadsheet codes, ampersands doubled.
      std::string code;
      // Text outside any region is stored under the empty name and becomes centre text. With
      // "Bozza" on the left and a page number in the centre, the code is "&LBozza&C&P".
      for (const auto& [region, code_of] :
           {std::pair<std::string_view, std::string_view>{"left", "&L"},
            {"", "&C"},
            {"center", "&C"},
            {"right", "&R"}}) {
        auto it = regions_.find(std::string(region));
        if (it != regions_.end() && !it->second.empty()) code += std::string(code_of) + it->second;
      }
      auto& master = masters_[current_];
      (*in_header_ ? master.header : master.footer) = code;
      in_header_.reset();
    }
  }
}

// A definition starts: a style, a number style, a page layout, a master page
// or a font face.
void OdsStyleBook::on_definition(const xml::Event& ev, std::string_view name, bool empty) {
  // The attributes are collected before the kind of element is decided, by local name and so
  // without regard to prefix. One that can't be read is skipped and the rest still count.
  std::optional<std::string> style_name, family, parent, data, master, layout, font_family;
  auto it = ev.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) continue;
    const std::string_view local = (*a)->local_name();
    if (local == "name")
      style_name = attribute_text(**a);
    else if (local == "family")
      family = attribute_text(**a);
    else if (local == "font-family")
      font_family = attribute_text(**a);
    else if (local == "parent-style-name")
      parent = attribute_text(**a);
    else if (local == "data-style-name")
      data = attribute_text(**a);
    else if (local == "master-page-name")
      master = attribute_text(**a);
    else if (local == "page-layout-name")
      layout = attribute_text(**a);
  }
  // Everything is filed under its name, so an element without one opens no definition, and its
  // children are offered to this method in turn.
  if (!style_name) return;
  // A font face is complete in its attributes. It returns before in_ and current_ are touched, so
  // no definition is opened.
  if (name == "font-face") {
    if (auto f = first_family(font_family.value_or(""))) {
      faces_.insert_or_assign(*style_name, std::move(*f));
      changed();
    }
    return;
  }
  // The entry is created at once, so the handlers can find it by current_. A second definition of
  // the same name replaces the first instead of being merged with it.
  if (name == "style" && family == "table-cell") {
    CellStyle style;
    style.parent = parent.value_or("");
    style.data_style = data.value_or("");
    cells_.insert_or_assign(*style_name, std::move(style));
    in_ = In::kCell;
  } else if (name == "style" && (family == "table-column" || family == "table-row")) {
    in_ = family == "table-column" ? In::kColumn : In::kRow;
  } else if (name == "style" && family == "table") {
    OdsTableLook look;
    look.master_page = master;
    tables_.insert_or_assign(*style_name, look);
    in_ = In::kTable;
  } else if (is_number_style(name)) {
    // The element's name and all its attributes are kept, because the format code is only built
    // later, in resolve(), when the styles its maps refer to can be looked up as well.
    OdsNumberStyle style;
    style.kind = std::string(name);
    xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
      style.attributes.insert_or_assign(std::string(local), v);
    });
    numbers_.insert_or_assign(*style_name, std::move(style));
    in_ = In::kNumber;
  } else if (name == "page-layout") {
    layouts_.insert_or_assign(*style_name, PageLayout{});
    in_ = In::kLayout;
  } else if (name == "master-page") {
    masters_.insert_or_assign(*style_name, MasterPage{layout.value_or(""), {}, {}});
    in_ = In::kMaster;
  } else {
    // Elements that merely contain styles end up here. in_ stays kNone, so the styles inside them
    // are still recognised.
    return;
  }
  current_ = *style_name;
  depth_ = 0;
  // An empty definition gets no end event, so it is closed right here; otherwise everything after
  // it would be taken for its content.
  if (empty) {
    in_ = In::kNone;
    changed();
  }
}

// The properties of a cell style.
void OdsStyleBook::on_cell_style(const xml::Event& ev, std::string_view name) {
  // Fills only what this style itself says. An unset field means "ask the parent", while an empty
  // string or false is an explicit answer that stops resolve() from looking further up.
  CellStyle& s = cells_[current_];
  xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
    if (name == "text-properties") {
      if (local == "font-weight") {
        // Weights from 600 up count as bold. Any other value sets false and so overrides a bold
        // parent.
        s.bold = v == "bold" || v == "600" || v == "700" || v == "800" || v == "900";
      } else if (local == "font-style") {
        s.italic = v == "italic" || v == "oblique";
      } else if (local == "color") {
        if (auto c = colour(v)) s.fg = c;
      } else if (local == "font-name") {
        s.face = v;
      } else if (local == "font-family") {
        s.family = first_family(v);
      } else if (local == "font-size") {
        if (auto pt = points_of(v)) s.font_size = *pt;
      } else if (local == "text-underline-style") {
        s.underline = v == "none" ? std::string() : std::string("single");
      } else if (local == "text-underline-type") {
        // Kept apart from the underline itself because the attributes may come in either order;
        // resolve() combines the two.
        s.double_underline = v == "double";
      } else if (local == "text-line-through-style") {
        s.strike = v != "none";
      }
    } else if (name == "table-cell-properties") {
      if (local == "background-color") {
        // A colour that can't be read leaves the background to the parent, while "transparent" is
        // stored as an empty string and so cancels the parent's.
        s.bg = colour(v);
        if (v == "transparent") s.bg = std::string();
      } else if (local == "border") {
        s.border = border_keyword(v).value_or("");
      } else if (local.starts_with("border-")) {
        // One side: the cell has a border of the model's when all four
        // sides draw the same line.
        const std::string_view side = local.substr(7);
        // A side without a line is stored as an empty string, which border_of() tells apart from a
        // side that was never mentioned.
        for (size_t k = 0; k < 4; ++k) {
          if (side == kSides[k]) s.sides[k] = border_keyword(v).value_or("");
        }
      } else if (local == "text-align-source") {
        s.align_by_value = v == "value-type";
      } else if (local == "repeat-content") {
        s.repeat = v == "true";
      } else if (local == "rotation-angle") {
        if (auto d = degrees_of(v)) s.rotation = *d;
      } else if (local == "direction") {
        s.stacked = v == "ttb";
      } else if (local == "vertical-align") {
        // Every value other than these two becomes an empty string, so it overrides the parent's
        // and ends up as no vertical alignment.
        s.valign = v == "top" ? "top" : v == "middle" ? "center" : "";
      }
    } else if (name == "paragraph-properties" && local == "text-align") {
      if (v == "start" || v == "left")
        s.align = "left";
      else if (v == "center")
        s.align = "center";
      else if (v == "end" || v == "right")
        s.align = "right";
      else if (v == "justify")
        s.align = "justify";
    }
  });
}

// A number style's maps, colour and parts.
void OdsStyleBook::on_number_style(const xml::Event& ev, std::string_view name, size_t level,
                                   bool start) {
  OdsNumberStyle& style = numbers_[current_];
  if (name == "map") {
    OdsNumberStyle::Map map;
    xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
      if (local == "condition") map.condition = v;
      if (local == "apply-style-name") map.style = v;
    });
    style.maps.push_back(std::move(map));
  } else if (name == "text-properties") {
    if (auto c = xml::resolved_attribute(ev, "color")) style.colour = *c;
  } else if (level == 0) {
    // Only direct children become parts, in document order; what is nested deeper is not recorded.
    OdsNumberStyle::Part part;
    part.name = std::string(name);
    xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
      part.attributes.insert_or_assign(std::string(local), v);
    });
    style.parts.push_back(std::move(part));
    // Set only for an element with content. An empty one has no end event to clear it, and later
    // text would be added to the wrong part.
    if (start && (name == "text" || name == "currency-symbol")) number_text_ = current_;
  }
}

// A page layout's page, margins and scale, and the room of its header and
// footer.
void OdsStyleBook::on_page_layout(const xml::Event& ev, std::string_view name, size_t level,
                                  bool start) {
  if (level == 0 && (name == "header-style" || name == "footer-style")) {
    // Three states: true inside the header's style, false inside the footer's, unset outside both.
    // An empty element must not set it, since no end event would follow to reset it.
    if (start) in_header_style_ = name == "header-style";
  } else if (in_header_style_ && name == "header-footer-properties") {
    // The room the header or footer takes: its height and its spacing
    // from the cells.
    PageLayout& l = layouts_[current_];
    double height = 0, spacing = 0;
    xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
      const auto cm = centimetres_of(v);
      if (!cm) return;
      // The spacing is the margin on the side facing the cells, below a header and above a footer,
      // matching what ods_page_style_xml writes. A length that is absent or unreadable counts as 0
      // in the sum.
      if (local == "min-height" || local == "height")
        height = *cm;
      else if (local == (*in_header_style_ ? "margin-bottom" : "margin-top"))
        spacing = *cm;
    });
    (*in_header_style_ ? l.header_cm : l.footer_cm) = height + spacing;
  } else if (name == "page-layout-properties") {
    PageLayout& l = layouts_[current_];
    xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
      // The shorthand sets all four margins at once.
      if (local == "margin") {
        l.left_cm = l.right_cm = l.top_cm = l.bottom_cm = centimetres_of(v);
      } else if (local == "margin-left") {
        l.left_cm = centimetres_of(v);
      } else if (local == "margin-right") {
        l.right_cm = centimetres_of(v);
      } else if (local == "margin-top") {
        l.top_cm = centimetres_of(v);
      } else if (local == "margin-bottom") {
        l.bottom_cm = centimetres_of(v);
      } else if (local == "page-width")
        l.width_cm = centimetres_of(v);
      else if (local == "page-height")
        l.height_cm = centimetres_of(v);
      else if (local == "print-orientation" && (v == "portrait" || v == "landscape"))
        l.orientation = v;
      else if (local == "scale-to")
        l.scale = count_of(v);
      else if (local == "scale-to-X")
        l.fit_width = count_of(v);
      else if (local == "scale-to-Y")
        l.fit_height = count_of(v);
      else if (local == "scale-to-pages")
        l.scale_pages = count_of(v);
      else if (local == "first-page-number")
        l.first_page = v == "continue" ? std::optional<uint32_t>() : count_of(v).value_or(1);
      // The attribute is optional in the layout, and an unreadable number has been taken as 1
      // above; only "continue" and 0 leave the field unset.
      if (l.first_page == 0) l.first_page.reset();  // as "continue"
    });
  }
}

// A master page's header and footer: which show, and their regions' text
// with the fields as the spreadsheet codes name them.
void OdsStyleBook::on_master_page(const xml::Event& ev, std::string_view name, size_t level,
                                  bool start) {
  // Only these two names are handled, so the content of variants for other pages finds in_header_
  // unset and is ignored.
  if (level == 0 && (name == "header" || name == "footer")) {
    const bool shown = xml::resolved_attribute(ev, "display").value_or("true") != "false";
    if (shown)
      (name == "header" ? masters_[current_].header_shown : masters_[current_].footer_shown) = true;
    // An empty header is still shown and takes up room, but it has no text to collect. The regions
    // are cleared, so nothing from a header gets into the footer that follows.
    if (shown && start) {
      in_header_ = name == "header";
      regions_.clear();
      region_.clear();
    }
  } else if (in_header_ && level == 1 && name.starts_with("region-")) {
    region_ = std::string(name.substr(7));
  } else if (in_header_ && name == "p" && start) {
    // A line break is added only if the region already has text, so empty paragraphs at its start
    // leave no trace.
    if (!regions_[region_].empty()) regions_[region_] += '\n';
    in_paragraph_ = true;
  } else if (in_header_ && in_paragraph_) {
    // Fields as the spreadsheet codes name them; their shown text is
    // left out.
    std::string& region = regions_[region_];
    if (name == "page-number")
      region += "&P";
    else if (name == "page-count")
      region += "&N";
    else if (name == "sheet-name")
      region += "&A";
    else if (name == "date")
      region += "&D";
    else if (name == "time")
      region += "&T";
    else if (name == "file-name" || name == "title")
      region += "&F";
    else if (name == "s")
      region += ' ';
    else if (name == "tab")
      region += '\t';
    // Inside a field, the text is the value last displayed, such as the "1" of a page number, and
    // taking it too would give "&P1". Collecting therefore stops until on_end sees the same depth
    // again. Spans and links hold real text, so they don't stop it.
    if (start && name != "span" && name != "a") {
      field_depth_ = depth_;
      in_paragraph_ = false;
    }
  }
}

// A single ampersand would be read as the start of a code: "R&D" has to be stored as "R&&D", or it
// would come out as "R" and the date.
void OdsStyleBook::region_text(std::string_view text) {
  std::string& region = regions_[region_];
  for (char c : text) {
    region += c;
    if (c == '&') region += '&';
  }
}

// The border a style draws, as the model's keyword ("" for none), or none
// when it leaves the border to its parent.
std::optional<std::string> OdsStyleBook::border_of(const CellStyle& style) {
  // With no side of its own the style's general border is the answer, and if that is unset too,
  // resolve() goes on to the parent.
  if (!std::any_of(style.sides.begin(), style.sides.end(), [](const auto& side) { return side; }))
    return style.border;
  const std::string all = style.border.value_or("");
  // A side that isn't given takes the general border, or no line if there is none. Four thin sides
  // give "thin"; a thin top alone, or a thin border with the top switched off, gives an empty
  // string, since the model has one keyword for the whole cell.
  const std::string first = style.sides[0].value_or(all);
  for (const auto& side : style.sides) {
    if (side.value_or(all) != first) return std::string();
  }
  return first;
}

// Rebuilds every look from scratch, on demand from look(). It has to wait until the styles have
// been read, because a parent, font face or number style may be defined after the style that uses
// it.
void OdsStyleBook::resolve() const {
  looks_.clear();
  const auto default_at = cells_.find("Default");
  const CellStyle* default_cell = default_at == cells_.end() ? nullptr : &default_at->second;
  for (const auto& [name, style] : cells_) {
    OdsCellLook look;
    workbook::XlsxCellStyle& out = look.style;
    // Each stays unset until the nearest style in the chain gives it a value, so a style's own
    // setting wins over its parent's.
    std::optional<bool> bold, italic;
    std::optional<std::string> fg, bg, align, border;
    std::optional<int32_t> rotation;
    std::optional<bool> stacked;
    std::optional<std::string> font, underline, valign;
    std::optional<double> font_size;
    std::optional<bool> strike;
    std::string data;
    const CellStyle* at = &style;
    // Parents up to a few levels: automatic styles sit on named ones.
    for (int level = 0; at && level < 8; ++level) {
      if (!bold) bold = at->bold;
      if (!italic) italic = at->italic;
      if (!fg) fg = at->fg;
      if (!bg) bg = at->bg;
      if (!align) {
        // An alignment by value type is stored as an empty string, which stops the search, so a
        // parent's alignment doesn't come through. Repeated content outranks a text alignment of
        // the same style.
        if (at->align_by_value.value_or(false))
          align = std::string();
        else if (at->repeat.value_or(false))
          align = "fill";
        else
          align = at->align;
      }
      if (!border) border = border_of(*at);
      if (!rotation) rotation = at->rotation;
      if (!stacked) stacked = at->stacked;
      // The face and size of the default cell style are the workbook's
      // default font, which no cell holds.
      const bool default_style = at == default_cell;
      if (!font && !default_style) {
        if (at->face) {
          auto f = faces_.find(*at->face);
          // A face with no declaration is taken as the name of the family itself.
          font = f == faces_.end() ? *at->face : f->second;
        } else if (at->family) {
          font = at->family;
        }
      }
      if (!font_size && !default_style) font_size = at->font_size;
      // The doubling counts only in the style that also switches the underline on; a "double"
      // without it is ignored.
      if (!underline && at->underline)
        underline = at->underline->empty() ? "" : at->double_underline ? "double" : "single";
      if (!strike) strike = at->strike;
      if (!valign) valign = at->valign;
      if (data.empty()) data = at->data_style;
      if (at->parent.empty()) break;
      auto parent = cells_.find(at->parent);
      at = parent == cells_.end() ? nullptr : &parent->second;
    }
    // A style whose name contains "bold" is bold even if its properties don't say so; look()
    // treats names without a definition the same way.
    out.bold = bold.value_or(false) || name.find("bold") != std::string::npos;
    out.italic = italic.value_or(false);
    // Black is what a cell's text shows without a colour of its own.
    if (fg && *fg != "#000000") out.fg = fg;
    // An empty string has done its work of stopping the search and isn't passed on: in the
    // finished look, "explicitly none" and "never set" are the same.
    if (bg && !bg->empty()) out.bg = bg;
    if (align && !align->empty()) out.align = align;
    if (border && !border->empty()) out.border = border;
    if (rotation && *rotation != 0) out.rotation = rotation;
    if (stacked.value_or(false)) out.stacked = true;
    if (font && !font->empty()) out.font = font;
    out.font_size = font_size;
    if (underline && !underline->empty()) out.underline = underline;
    if (strike.value_or(false)) out.strike = true;
    if (valign && !valign->empty()) out.valign = valign;
    if (auto number = numbers_.find(data); number != numbers_.end()) {
      const OdsNumberStyle& n = number->second;
      // A date style that also has hours, minutes or seconds becomes a date with a time, so its
      // parts have to be searched before the kind is decided.
      bool clock = false;
      for (const auto& part : n.parts) {
        clock = clock || part.name == "hours" || part.name == "minutes" || part.name == "seconds";
      }
      if (n.kind == "number-style")
        look.format = OdsFormat::kNumber;
      else if (n.kind == "percentage-style")
        look.format = OdsFormat::kPercent;
      else if (n.kind == "currency-style")
        look.format = OdsFormat::kCurrency;
      else if (n.kind == "date-style")
        look.format = clock ? OdsFormat::kDateTime : OdsFormat::kDate;
      else if (n.kind == "time-style")
        look.format = OdsFormat::kTime;
      out.format = ods_format_keyword(look.format);
      // For the styles listed in keyword_styles_ the format keyword says everything, and no code
      // is built.
      const bool keyword_only =
          std::find(keyword_styles_.begin(), keyword_styles_.end(), data) != keyword_styles_.end();
      if (!keyword_only) {
        // The code travels while it is of the style's kind.
        auto code = ods_number_style_code(numbers_, data);
        const std::optional<std::string> kind =
            code ? calc::format_code_kind(*code) : std::optional<std::string>();
        // A number style that writes the euro's sign as its text ("12.50 €",
        // as LibreOffice saves a code of Excel's) shows an amount in euros,
        // the currency an amount is written in.
        if (kind == "currency" && look.format == OdsFormat::kNumber &&
            code->find("\u20AC") != std::string::npos) {
          look.format = OdsFormat::kCurrency;
          out.format = kind;
        }
        // A code whose kind differs from the keyword is dropped and the keyword stands alone. When
        // neither has a kind, the two are equal as well and the code is kept.
        if (code && kind == out.format) out.format_code = std::move(code);
      }
    }
    // The name is kept only when name_styles_ is set, and not for names that ods_own_style_name
    // recognises.
    if (name_styles_ && !ods_own_style_name(name)) out.kept_style = name;
    looks_.emplace(name, std::move(look));
  }
  resolved_ = true;
}

// A single shared default look, so callers can hold the pointer without owning anything.
const OdsCellLook* OdsStyleBook::plain() {
  static const OdsCellLook look;
  return &look;
}

// The pointer leads into looks_, which resolve() clears, so it must not be held across further
// reading of styles. The result is never null: an unknown name gets the shared bold look if it
// contains "bold", otherwise the plain one.
const OdsCellLook* OdsStyleBook::look(std::string_view name) const {
  if (!resolved_) resolve();
  auto it = looks_.find(name);
  if (it != looks_.end()) return &it->second;
  static const OdsCellLook bold = [] {
    OdsCellLook look;
    look.style.bold = true;
    return look;
  }();
  return name.find("bold") != std::string_view::npos ? &bold : plain();
}

namespace {

// A size in whole units (pixels or points) of a length a style gives, as
// lengths[name] has it; none for a style that gives none.
std::optional<uint32_t> whole_size(const std::map<std::string, std::string, std::less<>>& lengths,
                                   std::string_view name, double per_inch) {
  auto it = lengths.find(name);
  if (it == lengths.end()) return std::nullopt;
  const auto cm = centimetres_of(it->second);
  // Written as a negated range, so a value that is not a number is refused too. The upper bound of
  // 10000cm keeps the result well within uint32_t: at 96 to the inch it is under 378000.
  if (!cm || !(*cm >= 0 && *cm < 1e4)) return std::nullopt;
  // A width of 2.258cm at 96 to the inch is 85.34 and becomes 85.
  return static_cast<uint32_t>(std::lround(*cm / 2.54 * per_inch));
}

std::string_view length_of(const std::map<std::string, std::string, std::less<>>& lengths,
                           std::string_view name) {
  // The view points into the stored string and lasts only until that entry is replaced. An empty
  // view means the style gives no length.
  auto it = lengths.find(name);
  return it == lengths.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

std::optional<uint32_t> OdsStyleBook::column_width(std::string_view name) const {
  // Columns are measured in pixels, 96 to the inch, while row_height() below counts points, 72 to
  // the inch.
  return whole_size(column_lengths_, name, 96);
}

std::optional<uint32_t> OdsStyleBook::row_height(std::string_view name) const {
  return whole_size(row_lengths_, name, 72);
}

std::string_view OdsStyleBook::column_length(std::string_view name) const {
  return length_of(column_lengths_, name);
}

std::string_view OdsStyleBook::row_length(std::string_view name) const {
  return length_of(row_lengths_, name);
}

std::optional<double> OdsStyleBook::column_cm(std::string_view name) const {
  // Unlike column_width(), this doesn't round, but it accepts the same range.
  const auto cm = centimetres_of(length_of(column_lengths_, name));
  if (!cm || !(*cm >= 0 && *cm < 1e4)) return std::nullopt;
  return cm;
}

std::optional<double> OdsStyleBook::shown_row_cm(std::string_view name) const {
  auto it = shown_row_lengths_.find(name);
  if (it == shown_row_lengths_.end()) return std::nullopt;
  return it->second;
}

std::optional<OdsTableLook> OdsStyleBook::table_look(std::string_view name) const {
  auto it = tables_.find(name);
  if (it == tables_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> OdsStyleBook::scale_pages(std::string_view master_page) const {
  auto master = masters_.find(master_page);
  if (master == masters_.end()) return std::nullopt;
  auto layout = layouts_.find(master->second.layout);
  // Answers only when nothing with precedence is set. page_setup() leaves this count out, so a
  // caller has to fetch it here and pass it to ods_page_style_xml separately.
  if (layout == layouts_.end() || layout->second.scale || layout->second.fit_width ||
      layout->second.fit_height)
    return std::nullopt;
  return layout->second.scale_pages;
}

std::optional<workbook::XlsxPrintSetup> OdsStyleBook::page_setup(
    std::string_view master_page) const {
  auto master = masters_.find(master_page);
  if (master == masters_.end()) return std::nullopt;
  workbook::XlsxPrintSetup out;
  // A master page whose layout isn't found gets the same first page number as a layout that
  // doesn't mention one.
  out.first_page_number = PageLayout{}.first_page;
  if (auto layout = layouts_.find(master->second.layout); layout != layouts_.end()) {
    const PageLayout& l = layout->second;
    out.first_page_number = l.first_page;
    out.orientation = l.orientation;
    // The paper is recognised only when both sides are known; a size that matches no entry leaves
    // it unset.
    if (l.width_cm && l.height_cm) out.paper = paper_of(*l.width_cm, *l.height_cm);
    if (l.fit_width || l.fit_height) {
      out.fit_width = l.fit_width.value_or(0);
      out.fit_height = l.fit_height.value_or(0);
    } else if (l.scale) {
      out.scale = l.scale;
    }
  }
  if (master->second.header && !master->second.header->empty()) out.header = master->second.header;
  if (master->second.footer && !master->second.footer->empty()) out.footer = master->second.footer;
  if (auto layout = layouts_.find(master->second.layout); layout != layouts_.end()) {
    const PageLayout& l = layout->second;
    // One given margin is enough for a full set, with the missing ones counted as 0. If the layout
    // gives none, the setup has no margins at all.
    if (l.left_cm || l.right_cm || l.top_cm || l.bottom_cm) {
      // The sheet's cells start below the header's room, which starts at
      // the page's margin; without a header, at the margin.
      workbook::XlsxPageMargins m;
      auto inches = [](double cm) { return std::round(cm / 2.54 * 1e6) / 1e6; };
      m.left = inches(l.left_cm.value_or(0));
      m.right = inches(l.right_cm.value_or(0));
      const double top = l.top_cm.value_or(0), bottom = l.bottom_cm.value_or(0);
      const bool header = master->second.header_shown && l.header_cm;
      const bool footer = master->second.footer_shown && l.footer_cm;
      // Reverses the split made by ods_page_style_xml. A page margin of 0.762cm and a header room
      // of 1.143cm make 1.905cm, so the top margin is 0.75 inches and the header margin 0.3.
      m.top = inches(header ? top + *l.header_cm : top);
      // Without a header the model's default header margin is kept, but it is never allowed to
      // exceed the top margin. The footer is handled likewise below.
      m.header = header ? inches(top) : std::min(m.header, m.top);
      m.bottom = inches(footer ? bottom + *l.footer_cm : bottom);
      m.footer = footer ? inches(bottom) : std::min(m.footer, m.bottom);
      out.margins = m;
    }
  }
  // A page style that says nothing beyond the defaults is reported as no setup.
  if (out == workbook::XlsxPrintSetup{}) return std::nullopt;
  return out;
}

}  // namespace tavro::odf
