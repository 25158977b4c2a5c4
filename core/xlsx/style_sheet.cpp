// Cell formats of a package's style sheet read into cell styles, and the
// style sheet written from the styles a workbook uses.
#include "core/xlsx/style_sheet.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/calc/calc.h"
#include "core/util/kept_form.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"
#include "core/xlsx/xlsx.h"

namespace tavro::xlsx {

using workbook::XlsxCellStyle;
using workbook::XlsxStyleRef;
using workbook::XlsxWorkbook;

namespace {

// The sheet render returns when there is nothing to style. read_cell_formats recognises it by
// comparing the whole text and then reports no styles at all, so changing a single byte here sends
// packages that hold the present text through the full reading instead.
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

// The sheet this writer would write for these styles and differential
// fills (below).
std::string render_style_sheet(const std::vector<XlsxCellStyle>& styles,
                               const std::vector<std::optional<std::string>>& dxf_fills);

// Border line styles of the package format; a border keyword that is one of
// them is drawn in it.
constexpr std::string_view kBorderStyles[] = {
    "thin",        "medium",       "dashed",  "dotted",        "thick",      "double",
    "hair",        "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot",
    "slantDashDot"};
// look_of copies an alignment only when it is in this list, so any other value in the model is
// dropped and the cell is written without a horizontal alignment.
constexpr std::string_view kHorizontalAlignments[] = {
    "left", "center", "right", "justify", "fill", "centerContinuous", "distributed"};

// Format keywords with the number format each is written with; the codes
// read back as their keyword.
struct KeywordFormat {
  std::string_view keyword;
  // The id a sheet of this writer's own uses. On a kept sheet only "number" keeps its id, being
  // built in; the others get fresh ids, since the kept sheet may already use 164 to 168 for other
  // codes.
  uint32_t id;
  std::string_view code;  // empty for a built-in format
};
// The table works in both directions. number_formats writes a keyword's code from it, and
// read_sheet and look_of treat that same code as the bare keyword. If a code changes, a file that
// holds the former spelling comes back with an explicit format_code beside its keyword.
constexpr KeywordFormat kKeywordFormats[] = {
    {"number", 4, ""},
    {"percent", 164, "0.0%"},
    {"currency", 165, "[$\u20AC-410]#,##0.00"},
    {"date", 166, "yyyy-mm-dd"},
    {"time", 167, "hh:mm:ss"},
    {"datetime", 168, "yyyy-mm-dd hh:mm:ss"},
};

// Built-in number formats every locale shows alike, with their codes.
struct BuiltinCode {
  uint32_t id;
  std::string_view code;
};
// Searched by id when reading and by exact text when writing, so a code that equals an entry
// reuses the built-in id and needs no numFmt element. An id that is absent, such as 14, still gets
// a keyword from builtin_keyword but no code. The backslashes in entry 13 keep the question marks
// and slash from forming a trigraph.
constexpr BuiltinCode kBuiltinCodes[] = {
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};
// Custom number formats of codes other than the keywords' take ids from here.
constexpr uint32_t kFirstCodeId = 169;

// Sorts built-in ids by kind where the file gives no code of its own. Ids outside the ranges give
// no keyword: 0 is the general format, and 49 reaches the model only through its code "@" from
// kBuiltinCodes.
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

// The code a style's format is written with: its own while it stands, else
// none (the keyword's).
std::string code_of(const XlsxCellStyle& s) {
  // The dereference relies on format_code_stands being false for a style without a format_code.
  // The empty result means "no code", which look_of and number_formats then test for.
  return calc::format_code_stands(s) ? *s.format_code : std::string();
}

// Matches by local name, so a prefixed attribute counts as well. A malformed attribute is passed
// over and the search goes on; a value whose escapes cannot be resolved is returned as written
// rather than lost.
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
  // Anything but six or eight hex digits gives no colour. The last six digits are taken in both
  // cases, so "FFF98105" becomes "#F98105" and "f98105" gives the same.
  if ((rgb.size() != 8 && rgb.size() != 6) || !std::all_of(rgb.begin(), rgb.end(), is_hex)) {
    return std::nullopt;
  }
  return "#" + upper_hex(rgb.substr(rgb.size() - 6));
}

// A model colour ("#RRGGBB", "#RGB", with or without "#") as package ARGB.
std::optional<std::string> model_colour(std::string_view text) {
  // The reverse of package_colour, with an opaque alpha put in front: "#f80" doubles each digit to
  // "ff8800" and gives "FFFF8800". Text of another length, the empty text included, gives no
  // colour, which callers turn into an empty string.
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

// An element such as b or strike switches its property on merely by being there; only a val of "0"
// or "false" turns it off.
bool flag_value(const xml::Event& ev) {
  auto v = attribute(ev, "val");
  return !v || (*v != "0" && *v != "false");
}

// A missing, unreadable or too large value becomes 0, the index of the default entry in each
// table, so a damaged reference shows the default look instead of stopping the read. An index past
// its table is caught later, where read_sheet compares it with the table's size.
uint32_t index_attribute(const xml::Event& ev, std::string_view local) {
  auto v = attribute(ev, local);
  if (!v) return 0;
  auto n = parse_u64(*v);
  return n && *n <= UINT32_MAX ? static_cast<uint32_t>(*n) : 0;
}

// One entry of the fonts section as read. The optional fields stay empty when the file does not
// state them, which lets read_sheet tell "not given" from "given and equal to the plain font".
struct Font {
  bool bold = false;
  bool italic = false;
  bool strike = false;
  std::optional<std::string> colour;
  std::optional<std::string> name;
  std::optional<double> size;
  std::optional<std::string> underline;  // "single" or "double"
};

// The model's underline of a font's u element: single or double, the
// accounting forms as their plain ones.
std::optional<std::string> underline_of(const xml::Event& ev) {
  // A u element without a val means a single underline, hence the fallback. "none" and unknown
  // values both give no underline.
  const std::string v = attribute(ev, "val").value_or("single");
  if (v == "single" || v == "singleAccounting") return "single";
  if (v == "double" || v == "doubleAccounting") return "double";
  return std::nullopt;
}
struct Border {
  std::optional<std::string> sides[4];  // left, right, top, bottom
  // The model has one border keyword for a whole cell, so a border counts only when all four sides
  // carry the same line. Four "thin" sides give "thin"; "thin" on three sides and none at the
  // bottom gives nothing, as does a missing left side.
  std::optional<std::string> keyword() const {
    if (!sides[0] || *sides[0] == "none") return std::nullopt;
    for (const auto& side : sides) {
      if (side != sides[0]) return std::nullopt;
    }
    return sides[0];
  }
};
// A cell format as the file states it, with indexes into the other tables. They are resolved only
// after the whole sheet has been read, so the order of the sections does not matter.
struct Xf {
  uint32_t numfmt = 0, font = 0, fill = 0, border = 0;
  std::optional<std::string> align;
  std::optional<std::string> valign;  // "top" or "center"
  uint32_t text_rotation = 0;         // as the file writes it: 0-180, or 255
};

// The file's textRotation: 1 to 90 turn counterclockwise, 91 to 180 turn
// clockwise by the amount past 90, and 255 stacks the letters.
constexpr uint32_t kStackedRotation = 255;

// Turns the file's number into signed degrees: 45 stays 45, 91 becomes -1 and 180 becomes -90. For
// 0, or a number between 181 and 254, the style's rotation stays unset.
void take_rotation(uint32_t written, XlsxCellStyle& style) {
  if (written == kStackedRotation)
    style.stacked = true;
  else if (written >= 1 && written <= 90)
    style.rotation = static_cast<int32_t>(written);
  else if (written > 90 && written <= 180)
    style.rotation = 90 - static_cast<int32_t>(written);
}

// The textRotation of a style; 0 for level text. A turn beyond a quarter,
// which the format cannot hold, is a quarter.
uint32_t rotation_of(const XlsxCellStyle& style) {
  // Stacked letters win over an angle. Otherwise this undoes take_rotation: -45 is written as 90 +
  // 45 = 135, which reads back as 90 - 135 = -45. An angle of 120 is clamped and written as 90.
  if (style.stacked.value_or(false)) return kStackedRotation;
  const int32_t r = std::clamp(style.rotation.value_or(0), -90, 90);
  return r >= 0 ? static_cast<uint32_t>(r) : static_cast<uint32_t>(90 - r);
}

// kNone means the reader stands between sections; kOther means it is inside one whose content it
// ignores. read_sheet uses kOther for names section_of does not know, so their children are never
// taken for fonts or formats.
enum class Section { kNone, kNumFmts, kFonts, kFills, kBorders, kCellXfs, kDxfs, kOther };

Section section_of(std::string_view name) {
  if (name == "numFmts") return Section::kNumFmts;
  if (name == "fonts") return Section::kFonts;
  if (name == "fills") return Section::kFills;
  if (name == "borders") return Section::kBorders;
  if (name == "cellXfs") return Section::kCellXfs;
  if (name == "dxfs") return Section::kDxfs;
  if (name == "cellStyleXfs" || name == "cellStyles" || name == "colors" || name == "tableStyles" ||
      name == "extLst") {
    return Section::kOther;
  }
  return Section::kNone;
}

// "start" and "end" are the direction-neutral names of left and right. The -1 covers the diagonal
// and also the colour elements nested within a side, which read_sheet must not store as sides.
int side_of(std::string_view name) {
  if (name == "left" || name == "start") return 0;
  if (name == "right" || name == "end") return 1;
  if (name == "top") return 2;
  if (name == "bottom") return 3;
  return -1;
}

// Where the sections of a style sheet stand in its text, for adding to it.
struct SectionPlace {
  size_t tag_begin = 0;  // the start tag
  size_t tag_end = 0;    // just past it
  size_t end = 0;        // the end tag, or tag_end of an empty element
  bool empty = false;    // written as one empty element
  // Counted from the elements met, not taken from the count attribute. It is the index of the next
  // element to be appended, so every id given out by build_on_kept rests on it.
  size_t children = 0;
  std::string qname;
};
struct SheetPlaces {
  // Elements added to a kept sheet must carry the same prefix as its own, or they would fall
  // outside the sheet's namespace. Empty when the styleSheet element has none.
  std::string prefix;                     // of the styleSheet element, with its colon
  size_t root_end = std::string::npos;    // just past the styleSheet start tag
  size_t root_close = std::string::npos;  // the styleSheet end tag
  // A section that occurs twice leaves only its last place here. The names are local ones, so
  // lookups need no prefix; the name as written stays in qname for the end tag.
  std::map<std::string, SectionPlace, std::less<>> sections;  // by local name
  std::vector<std::string> font0_children;  // the first font's elements as written
  // The highest number format id the sheet defines. build_on_kept starts its own ids above it so
  // that a new format cannot replace an existing one.
  uint32_t max_numfmt = 0;
};

// What a style sheet says of every cell format, read as the model holds it.
struct ReadSheet {
  // Indexed as cellXfs is, so position k describes the cell format a cell names with k.
  // build_on_kept compares against these entries to decide whether a style may go on using its
  // format.
  std::vector<XlsxCellStyle> styles;
  // Indexed as dxfs is; an entry without a solid fill colour stays as an empty optional, because
  // removing it would shift the indexes of those after it.
  std::vector<std::optional<std::string>> dxf_fills;
  SheetPlaces places;
};

// Walks the sheet once, collecting the raw tables and the places of the sections, then joins them
// into one style per xf. Depth tells the levels apart: the root starts at depth 0, a section at 1
// and its entries at 2. The only failure it reports is too many cell formats; when the reader
// stops with an error, the result is built from what was read by then.
Result<ReadSheet> read_sheet(std::string_view styles_xml) {
  ReadSheet out;
  SheetPlaces& places = out.places;
  std::map<uint32_t, std::string> codes;
  std::vector<Font> fonts;
  std::vector<std::optional<std::string>> fills;
  std::vector<Border> borders;
  std::vector<Xf> xfs;
  Section section = Section::kNone;
  std::string section_name;
  // Whether the current fill's pattern is solid. It must come from patternFill before fgColor is
  // met, since the foreground colour of any other pattern is not the cell's background.
  bool solid = false;
  bool in_font = false, in_fill = false, in_border = false, in_xf = false;
  // The depth at which children of the first font stand, which is 3, or 0 while no such font is
  // open. Zero also keeps the children of later fonts from being captured.
  size_t font0_depth = 0;
  xml::Reader reader(styles_xml);
  for (;;) {
    // Taken before next() because reading a start or end tag changes the depth; all tests below
    // ask at which level the element itself stands.
    const size_t depth_before = reader.depth();
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const bool start = ev->kind == xml::EventKind::kStart;
    const bool empty = ev->kind == xml::EventKind::kEmpty;
    const std::string_view name = ev->local_name();
    if (depth_before == 0 && start && name == "styleSheet") {
      places.root_end = reader.offset();
      if (!ev->prefix().empty()) places.prefix = std::string(ev->prefix()) + ":";
      continue;
    }
    if (depth_before == 1 && ev->kind == xml::EventKind::kEnd && name == "styleSheet") {
      places.root_close = ev->offset;
      continue;
    }
    if (depth_before == 1 && (start || empty)) {
      SectionPlace place;
      place.tag_begin = ev->offset;
      place.tag_end = reader.offset();
      // Start and end fall together until the end tag is met, which moves end to the true place.
      // An empty element never meets one, so its end stays at the close of its tag, as
      // append_to_section expects.
      place.end = place.tag_end;
      place.empty = empty;
      place.qname = std::string(ev->qname);
      places.sections.insert_or_assign(std::string(name), std::move(place));
      section_name = name;
    } else if (depth_before == 2 && (start || empty)) {
      // Counts direct entries only. The check on depth 2 leaves out nested elements such as the
      // patternFill within a fill, which would inflate the ids of appended entries.
      auto it = places.sections.find(section_name);
      if (it != places.sections.end()) ++it->second.children;
    }
    if (ev->kind == xml::EventKind::kEnd) {
      if (depth_before == 2) {
        auto it = places.sections.find(name);
        if (it != places.sections.end()) it->second.end = ev->offset;
      }
      // The section closes only at depth 2, where its own end tag stands. A font, fill or border
      // inside a differential format ends deeper and merely clears its flag.
      if (section_of(name) != Section::kNone && depth_before == 2)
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
    if (depth_before == 1) {
      if (start) section = section_of(name);
      // An unknown section is entered as kOther so that its content is skipped. An empty section
      // has no content and no end tag, so it returns to kNone at once instead of swallowing what
      // follows.
      if (section == Section::kNone) section = Section::kOther;
      if (!start) section = Section::kNone;
      continue;
    }
    switch (section) {
      case Section::kNumFmts:
        if (name == "numFmt") {
          auto code = attribute(*ev, "formatCode");
          const uint32_t id = index_attribute(*ev, "numFmtId");
          places.max_numfmt = std::max(places.max_numfmt, id);
          // A later definition of the same id replaces the earlier one. An entry without a
          // formatCode is left out, but its id has already counted towards max_numfmt and will not
          // be given out again.
          if (code) codes[id] = std::move(*code);
        }
        break;
      case Section::kFonts:
        if (name == "font" && depth_before == 2) {
          // Even an empty font element adds an entry, because fontId counts positions. The flag is
          // set only for a start tag, since an empty element has no children or end tag to clear
          // it.
          fonts.emplace_back();
          in_font = start;
          font0_depth = fonts.size() == 1 && start ? depth_before + 1 : 0;
        } else if (in_font) {
          if (font0_depth && depth_before == font0_depth) {
            // The first font's own elements, kept to build new fonts on.
            size_t end = reader.offset();
            if (start) {
              // Up to its end tag.
              size_t depth = 1;
              // Reads on to the matching end tag so that the child is captured with everything
              // inside it. This consumes the nested events, so the main loop never sees them and
              // finds itself behind the child afterwards.
              while (depth > 0) {
                auto inner = reader.next();
                if (!inner || inner->kind == xml::EventKind::kEof) break;
                if (inner->kind == xml::EventKind::kStart) ++depth;
                if (inner->kind == xml::EventKind::kEnd) --depth;
              }
              end = reader.offset();
            }
            places.font0_children.emplace_back(styles_xml.substr(ev->offset, end - ev->offset));
          }
          if (name == "b") {
            fonts.back().bold = flag_value(*ev);
          } else if (name == "i") {
            fonts.back().italic = flag_value(*ev);
          } else if (name == "color") {
            // Only an explicit rgb value is read. A theme or indexed colour leaves the font
            // without a colour in the model, though the first font's element is still captured
            // whole in font0_children.
            if (auto rgb = attribute(*ev, "rgb")) fonts.back().colour = package_colour(*rgb);
          } else if (name == "name") {
            if (auto v = attribute(*ev, "val"); v && !trim_white_space(*v).empty())
              fonts.back().name = std::move(*v);
          } else if (name == "sz") {
            if (auto v = attribute(*ev, "val")) {
              auto pt = parse_f64(trim_white_space(*v));
              // The bounds drop zero, negative, absurdly large and not-a-number sizes, so a size
              // in the model can be compared and sorted. look_of applies the same limits when
              // writing.
              if (pt && *pt > 0 && *pt < 4096) fonts.back().size = *pt;
            }
          } else if (name == "u") {
            fonts.back().underline = underline_of(*ev);
          } else if (name == "strike") {
            fonts.back().strike = flag_value(*ev);
          }
        }
        break;
      case Section::kFills:
        if (name == "fill") {
          // Fills that are no solid colour still take a place, because fillId counts positions;
          // their entry stays empty and the cell has no background in the model.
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
      case Section::kDxfs:
        if (name == "dxf" && depth_before == 2) {
          out.dxf_fills.emplace_back();
        } else if (!out.dxf_fills.empty() && (name == "bgColor" || name == "fgColor")) {
          // A solid fill of a differential format is its background colour.
          auto rgb = attribute(*ev, "rgb");
          // A bgColor always takes the entry, whereas an fgColor fills it only while it is empty.
          // The result is therefore the same whichever of the two comes first.
          if (rgb && (name == "bgColor" || !out.dxf_fills.back()))
            out.dxf_fills.back() = package_colour(*rgb);
        }
        break;
      case Section::kCellXfs:
        if (name == "xf") {
          // Checked before the entry is added, so exactly kMaxCellFormats formats are accepted and
          // the next one fails the read.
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
          // The bottom is where a cell's text sits without an alignment.
          if (auto v = attribute(*ev, "vertical"); v == "top" || v == "center")
            xfs.back().valign = std::move(*v);
          if (auto r = attribute(*ev, "textRotation")) {
            if (auto n = parse_u64(trim_white_space(*r)); n && *n <= kStackedRotation)
              xfs.back().text_rotation = static_cast<uint32_t>(*n);
          }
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
  // A cell's colour reaches the model only when it differs from the default format's. With a plain
  // font that states no colour, a font with an explicit "#000000" thus counts as uncoloured.
  const std::string plain_colour = plain.colour.value_or("#000000");
  out.styles.reserve(xfs.size());
  for (const Xf& xf : xfs) {
    XlsxCellStyle style;
    // An index beyond its table leaves the affected fields at their defaults; the fill and the
    // border below are guarded in the same way.
    if (xf.font < fonts.size()) {
      const Font& font = fonts[xf.font];
      style.bold = font.bold;
      style.italic = font.italic;
      if (font.colour && *font.colour != plain_colour) style.fg = font.colour;
      // A face and a size are the style's where they are not the plain
      // font's; a font that names none has the plain one.
      if (font.name && font.name != plain.name) style.font = font.name;
      if (font.size && font.size != plain.size) style.font_size = font.size;
      style.underline = font.underline;
      if (font.strike) style.strike = true;
    }
    if (xf.fill < fills.size()) style.bg = fills[xf.fill];
    if (xf.border < borders.size()) style.border = borders[xf.border].keyword();
    style.align = xf.align;
    style.valign = xf.valign;
    take_rotation(xf.text_rotation, style);
    // The file's own definition of an id wins over the built-in code of that id. When neither
    // exists, written is empty and the style gets no format_code.
    auto code = codes.find(xf.numfmt);
    const std::string_view written =
        code != codes.end() ? std::string_view(code->second)
                            : builtin_number_format_code(xf.numfmt).value_or(std::string_view());
    // Only a code from the file is handed over, so a built-in id is classified by its number and
    // never by the code text in kBuiltinCodes.
    style.format = number_format_keyword(
        xf.numfmt, code == codes.end() ? std::string_view() : std::string_view(code->second));
    // The code travels unless it is how this writer spells a keyword (the
    // keyword then stands for it): built-in 4 for "number", the custom codes
    // of the others.
    bool keyword_code = xf.numfmt == 4 && code == codes.end();
    // The code must match and the keyword found must be the same one; otherwise the code is
    // carried along. Built-in 2 shows the other case: it gives the keyword "number" together with
    // the code "0.00", as it would otherwise be written back as "#,##0.00".
    for (const auto& f : kKeywordFormats) {
      if (!f.code.empty() && written == f.code && style.format == f.keyword) keyword_code = true;
    }
    // "General" is no code of its own, whatever id a file gives it.
    const bool general = written.size() == 7 && (written[0] == 'G' || written[0] == 'g') &&
                         written.substr(1) == "eneral";
    if (!written.empty() && xf.numfmt != 0 && !keyword_code && !general)
      style.format_code = std::string(written);
    out.styles.push_back(std::move(style));
  }
  return out;
}

}  // namespace

std::string_view fixed_style_sheet() { return kFixedStyleSheet; }

// A code decides over the id, because a file may define any id with a code of its own. Only
// without a code does the table of built-in ids apply.
std::optional<std::string> number_format_keyword(uint32_t id, std::string_view code) {
  if (code.empty()) return builtin_keyword(id);
  return calc::format_code_kind(code);
}

std::optional<std::string_view> builtin_number_format_code(uint32_t id) {
  for (const auto& b : kBuiltinCodes) {
    if (b.id == id) return b.code;
  }
  return std::nullopt;
}

Result<CellFormats> read_cell_formats(std::string_view styles_xml) {
  CellFormats out;
  // The result for an absent sheet and for the fixed one is the same: present stays false and no
  // styles are listed.
  if (styles_xml.empty() || styles_xml == kFixedStyleSheet) return out;
  out.present = true;
  auto sheet = read_sheet(styles_xml);
  if (!sheet) return fail(std::move(sheet.error()));
  out.styles = std::move(sheet->styles);
  out.dxf_fills = std::move(sheet->dxf_fills);
  // The test for a sheet of our own is a round trip: the styles just read are written again and
  // must give the same bytes. If they do, nothing is kept and the writer can build the sheet from
  // the styles alone. Any change to render's output, even in white space, therefore makes earlier
  // files count as foreign, and they are kept whole.
  if (styles_xml == render_style_sheet(out.styles, out.dxf_fills)) return out;
  // A sheet of another program's: kept, and every style names its format.
  out.kept.assign(styles_xml);
  // Starts at 1 because format 0 is the default and needs no reference. The number is the index
  // into cellXfs, which build_on_kept parses again to find the style's format.
  for (size_t k = 1; k < out.styles.size(); ++k) out.styles[k].kept_style = std::to_string(k);
  return out;
}

// --- Writing ---------------------------------------------------------------------------

namespace {

// What the style sheet shows of a style; empty texts stand for nothing.
struct Look {
  bool bold = false;
  bool italic = false;
  std::string fg, bg, border, format, align;
  std::string code;       // a number format code of the file's, else the keyword's
  // Already in the file's encoding, so an angle of -45 is held as 135. Comparing looks thus
  // compares what will be written.
  uint32_t rotation = 0;  // the textRotation
  std::string font;       // the face
  double size = 0;        // points; 0 for the sheet's own size
  std::string underline;  // "single" or "double"
  bool strike = false;
  std::string valign;  // "top" or "center"
  // The order looks have in a set decides the numbering of the cell formats. Sizes must never be
  // not-a-number, or the ordering would break; look_of admits only sizes above 0 and below 4096.
  auto operator<=>(const Look&) const = default;
};

// Reduces a style to what the sheet can express, so styles that differ only in unusable values
// share one cell format. A colour that is not hex, an unknown format keyword or an unknown
// alignment becomes empty, and the look may end up equal to the plain one.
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
  look.code = code_of(s);
  for (const auto& f : kKeywordFormats) {
    // The keyword's own spelling is the keyword.
    if (!look.code.empty() && look.code == f.code && look.format == f.keyword) look.code.clear();
  }
  if (s.align) {
    for (auto known : kHorizontalAlignments) {
      if (*s.align == known) look.align = known;
    }
  }
  look.rotation = rotation_of(s);
  if (s.font && !trim_white_space(*s.font).empty()) look.font = *s.font;
  if (s.font_size && *s.font_size > 0 && *s.font_size < 4096) look.size = *s.font_size;
  if (s.underline == "single" || s.underline == "double") look.underline = *s.underline;
  look.strike = s.strike.value_or(false);
  if (s.valign == "top" || s.valign == "center") look.valign = *s.valign;
  return look;
}

// The part of a look that selects a font, so looks that differ only in fill, border or number
// format share one. The default value sorts before all others, as its flags are false, its texts
// empty and its size 0; render relies on this to give it index 0.
struct FontKey {
  bool bold = false;
  bool italic = false;
  std::string colour;
  std::string name;  // empty for the sheet's first font's face
  double size = 0;   // 0 for its size
  std::string underline;
  bool strike = false;
  auto operator<=>(const FontKey&) const = default;
};

FontKey font_key(const Look& look) {
  return {look.bold, look.italic, look.fg, look.font, look.size, look.underline, look.strike};
}

// The underline and strike-through elements of a font, after its weight
// and slant.
std::string font_lines(std::string_view p, const FontKey& font) {
  // The elements come in a fixed order with the sheet's prefix, so render and build_on_kept write
  // the same form. A single underline needs no val, because that is what underline_of assumes for
  // a missing one.
  std::string out;
  const std::string pf(p);
  if (font.underline == "single") out += "<" + pf + "u/>";
  if (font.underline == "double") out += "<" + pf + "u val=\"double\"/>";
  if (font.strike) out += "<" + pf + "strike/>";
  return out;
}

template <class Key>
uint32_t index_in(const std::map<Key, uint32_t>& table, const Key& key) {
  // A key that is not in the table gives 0, the default entry, so callers cannot tell it from a
  // real index 0. They fill the table from the same looks beforehand.
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

void put_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  // Number format codes may contain quotes and ampersands, which would otherwise end the attribute
  // or break the sheet.
  out += xml_escape(value);
  out += '"';
}

std::optional<uint32_t> builtin_id_of_code(std::string_view code) {
  for (const auto& b : kBuiltinCodes) {
    if (b.code == code) return b.id;
  }
  return std::nullopt;
}

// The number formats of a set of looks: each keyword's or code's id, and the
// custom ones to write, in id order.
struct NumberFormats {
  std::map<std::string, uint32_t> id_of_code;  // for looks with a code
  std::map<std::string, uint32_t> id_of_keyword;
  std::vector<std::pair<uint32_t, std::string>> custom;
  uint32_t id_of(const Look& look) const {
    // The code comes first because number_formats registers only the code of a look that has both;
    // asking by keyword could then find nothing and give 0.
    if (!look.code.empty()) return index_in(id_of_code, look.code);
    return look.format.empty() ? 0 : index_in(id_of_keyword, look.format);
  }
};

// `next_custom` is the first id free for a custom format; the keywords take
// their own ids (`own_ids`, as this writer's sheets have them) or new ones.
NumberFormats number_formats(const std::set<Look>& looks, uint32_t next_custom, bool own_ids) {
  // Gathers what the looks need into sorted sets, gives ids to the keywords first and to the codes
  // after them. With percent and the code "0.000" in use, own ids give 164 and 169; on a kept
  // sheet whose free ids start at 201 they give 201 and 202.
  NumberFormats out;
  std::set<std::string> keywords, codes;
  for (const Look& look : looks) {
    if (!look.code.empty())
      codes.insert(look.code);
    else if (!look.format.empty())
      keywords.insert(look.format);
  }
  for (const auto& f : kKeywordFormats) {
    if (!keywords.contains(std::string(f.keyword))) continue;
    if (f.code.empty()) {
      // "number" is a built-in format, so it only needs its id and adds no numFmt element.
      out.id_of_keyword.emplace(f.keyword, f.id);
    } else {
      const uint32_t id = own_ids ? f.id : next_custom++;
      out.id_of_keyword.emplace(f.keyword, id);
      out.custom.emplace_back(id, std::string(f.code));
    }
  }
  for (const std::string& code : codes) {
    // A code that a built-in id already stands for takes that id: "0.00" becomes 2 and uses up no
    // custom id.
    if (auto builtin = builtin_id_of_code(code)) {
      out.id_of_code.emplace(code, *builtin);
    } else {
      out.id_of_code.emplace(code, next_custom);
      out.custom.emplace_back(next_custom++, code);
    }
  }
  std::sort(out.custom.begin(), out.custom.end());
  return out;
}

std::string numfmt_element(std::string_view prefix, uint32_t id, std::string_view code) {
  std::string out = "<" + std::string(prefix) + "numFmt numFmtId=\"" + std::to_string(id) + "\"";
  put_attr(out, "formatCode", code);
  return out + "/>";
}

// For a solid fill of a cell the visible colour is fgColor, the reverse of what dxf_element needs.
// The colour is an ARGB text from model_colour, hex digits only, and so goes in without escaping.
std::string fill_element(std::string_view p, const std::string& colour) {
  const std::string pf(p);
  return "<" + pf + "fill><" + pf + "patternFill patternType=\"solid\"><" + pf + "fgColor rgb=\"" +
         colour + "\"/><" + pf + "bgColor indexed=\"64\"/></" + pf + "patternFill></" + pf +
         "fill>";
}

// Draws the same line on all four sides, the one shape Border::keyword reads back as a keyword.
// The line name comes from kBorderStyles by way of look_of and needs no escaping.
std::string border_element(std::string_view p, const std::string& line) {
  const std::string pf(p);
  const std::string side = " style=\"" + line + "\"/>";
  return "<" + pf + "border><" + pf + "left" + side + "<" + pf + "right" + side + "<" + pf + "top" +
         side + "<" + pf + "bottom" + side + "<" + pf + "diagonal/></" + pf + "border>";
}

// Writes the indexes it is given and marks as applied only those that are not 0, since 0 names the
// default of each table. Without alignment or rotation the element stays empty; otherwise one
// alignment child carries whichever of the three attributes are set.
std::string xf_element(std::string_view p, const Look& look, uint32_t numfmt, uint32_t font,
                       uint32_t fill, uint32_t border) {
  const std::string pf(p);
  std::string x = "<" + pf + "xf numFmtId=\"" + std::to_string(numfmt) + "\" fontId=\"" +
                  std::to_string(font) + "\" fillId=\"" + std::to_string(fill) + "\" borderId=\"" +
                  std::to_string(border) + "\" xfId=\"0\"";
  if (numfmt) x += " applyNumberFormat=\"1\"";
  if (font) x += " applyFont=\"1\"";
  if (fill) x += " applyFill=\"1\"";
  if (border) x += " applyBorder=\"1\"";
  if (look.align.empty() && !look.rotation && look.valign.empty()) return x + "/>";
  x += " applyAlignment=\"1\"><" + pf + "alignment";
  if (!look.align.empty()) x += " horizontal=\"" + look.align + "\"";
  if (!look.valign.empty()) x += " vertical=\"" + look.valign + "\"";
  if (look.rotation) x += " textRotation=\"" + std::to_string(look.rotation) + "\"";
  return x + "/></" + pf + "xf>";
}

// The sheet this writer makes for a set of looks, with the cell format of
// each look.
std::string dxf_element(std::string_view p, const std::string& colour) {
  // In a differential format the visible colour of a solid fill is bgColor, which is why this is
  // not fill_element with another wrapper. read_sheet prefers bgColor in the dxfs for the same
  // reason.
  const std::string pf(p);
  return "<" + pf + "dxf><" + pf + "fill><" + pf + "patternFill patternType=\"solid\"><" + pf +
         "bgColor rgb=\"" + colour + "\"/></" + pf + "patternFill></" + pf + "fill></" + pf +
         "dxf>";
}

// A look's font in a sheet of ours, whose first font is Inter at 11 points.
FontKey own_font_key(const Look& look) {
  // Naming the default face or size explicitly must not create another font. A look with "Inter"
  // at 11 points and nothing else gives the default key and so font 0. A kept sheet has its own
  // first font, and build_on_kept uses font_key unchanged.
  FontKey key = font_key(look);
  if (key.name == "Inter") key.name.clear();
  if (key.size == 11) key.size = 0;
  return key;
}

std::string render(const std::set<Look>& looks, std::map<Look, uint32_t>* xf_of,
                   const std::vector<std::string>& dxfs,
                   const std::vector<std::string>& dxf_elements = {}) {
  // With nothing to write the fixed sheet is returned, the very text read_cell_formats recognises.
  if (looks.empty() && dxfs.empty() && dxf_elements.empty()) return std::string(kFixedStyleSheet);
  // Every table in sorted order, so that the same workbook gives the same
  // text whatever order its cells are visited in.
  std::map<FontKey, uint32_t> fonts{{FontKey{}, 0}};
  std::map<std::string, uint32_t> fills, borders;
  for (const Look& look : looks) {
    fonts.emplace(own_font_key(look), 0);
    if (!look.bg.empty()) fills.emplace(look.bg, 0);
    if (!look.border.empty()) borders.emplace(look.border, 0);
  }
  uint32_t n = 0;
  // Ids are given in a second pass, once all keys are in place, because a later insertion could
  // sort before an earlier one. The entries are then written in the same order, which keeps each
  // id equal to its position.
  for (auto& [_, id] : fonts) id = n++;
  n = 2;  // after the none and gray125 fills every package starts with
  for (auto& [_, id] : fills) id = n++;
  n = 1;
  for (auto& [_, id] : borders) id = n++;
  const NumberFormats numfmts = number_formats(looks, kFirstCodeId, true);

  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  x += "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n";
  if (!numfmts.custom.empty()) {
    x += "  <numFmts count=\"" + std::to_string(numfmts.custom.size()) + "\">\n";
    for (const auto& [id, code] : numfmts.custom) x += "    " + numfmt_element("", id, code) + "\n";
    x += "  </numFmts>\n";
  }
  x += "  <fonts count=\"" + std::to_string(fonts.size()) + "\">\n";
  for (const auto& [font, _] : fonts) {
    x += "    <font>";
    if (font.bold) x += "<b/>";
    if (font.italic) x += "<i/>";
    x += font_lines("", font);
    x += font.size ? "<sz val=\"" + format_f64(font.size) + "\"/>" : "<sz val=\"11\"/>";
    if (!font.colour.empty()) x += "<color rgb=\"" + font.colour + "\"/>";
    x += font.name.empty() ? "<name val=\"Inter\"/>"
                           : "<name val=\"" + xml_escape(font.name) + "\"/>";
    x += "</font>\n";
  }
  x += "  </fonts>\n";
  x += "  <fills count=\"" + std::to_string(fills.size() + 2) + "\">\n";
  x += "    <fill><patternFill patternType=\"none\"/></fill>\n";
  x += "    <fill><patternFill patternType=\"gray125\"/></fill>\n";
  for (const auto& [colour, _] : fills) x += "    " + fill_element("", colour) + "\n";
  x += "  </fills>\n";
  x += "  <borders count=\"" + std::to_string(borders.size() + 1) + "\">\n";
  x += "    <border><left/><right/><top/><bottom/><diagonal/></border>\n";
  for (const auto& [line, _] : borders) x += "    " + border_element("", line) + "\n";
  x += "  </borders>\n";
  x += "  <cellStyleXfs count=\"1\">\n";
  x += "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>\n";
  x += "  </cellStyleXfs>\n";
  x += "  <cellXfs count=\"" + std::to_string(looks.size() + 1) + "\">\n";
  x += "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>\n";
  // Format 0 is the plain one just written, so looks count from 1. The caller must have taken the
  // plain look out of the set, or it would be written a second time.
  uint32_t next = 1;
  for (const Look& look : looks) {
    if (xf_of) xf_of->emplace(look, next);
    ++next;
    const uint32_t font = index_in(fonts, own_font_key(look));
    const uint32_t fill = look.bg.empty() ? 0 : index_in(fills, look.bg);
    const uint32_t border = look.border.empty() ? 0 : index_in(borders, look.border);
    x += "    " + xf_element("", look, numfmts.id_of(look), font, fill, border) + "\n";
  }
  x += "  </cellXfs>\n";
  x += "  <cellStyles count=\"1\">\n";
  x += "    <cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>\n";
  x += "  </cellStyles>\n";
  if (!dxfs.empty() || !dxf_elements.empty()) {
    x += "  <dxfs count=\"" + std::to_string(dxfs.size() + dxf_elements.size()) + "\">\n";
    // Colours come before whole elements. The constructor computes its indexes from this order, so
    // the two must change together.
    for (const auto& colour : dxfs) x += "    " + dxf_element("", colour) + "\n";
    for (const auto& element : dxf_elements) x += "    " + element + "\n";
    x += "  </dxfs>\n";
  }
  x += "</styleSheet>";
  return x;
}

// Used for read_cell_formats' comparison only, hence no map of formats is asked for. It has to
// reduce styles to looks just as the constructor does, or sheets of our own would no longer be
// recognised.
std::string render_style_sheet(const std::vector<XlsxCellStyle>& styles,
                               const std::vector<std::optional<std::string>>& dxf_fills) {
  std::set<Look> looks;
  for (const auto& style : styles) looks.insert(look_of(style));
  looks.erase(Look{});
  std::vector<std::string> dxfs;
  for (const auto& fill : dxf_fills) dxfs.push_back(model_colour(fill.value_or("")).value_or(""));
  return render(looks, nullptr, dxfs);
}

// Pieces of a kept sheet replaced, in order of their place: [begin, end)
// becomes `text` (an insertion replaces nothing).
struct Edit {
  size_t begin, end;
  std::string text;
};

std::string applied(std::string_view text, std::vector<Edit> edits) {
  // Stable, because two edits can start at the same place: a new numFmts section goes in just
  // after the root tag, where the fonts tag may begin at once. The insertion was pushed first and
  // must stay first.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  size_t from = 0;
  for (const auto& e : edits) {
    // Edits must not overlap. If one began before the end of the previous one, this length would
    // wrap around and text would be repeated.
    out.append(text.substr(from, e.begin - from));
    out += e.text;
    from = e.end;
  }
  out.append(text.substr(from));
  return out;
}

// A section's start tag with its count raised by `added`; the same tag
// when it has no count.
std::string recounted(std::string_view tag, size_t count) {
  // The value passed is the complete new total, not an increment: a tag with count="2" and a count
  // of 5 gives count="5". All else in the tag stays as written.
  const size_t at = tag.find(" count=\"");
  if (at == std::string_view::npos) return std::string(tag);
  const size_t value = at + 8;
  const size_t close = tag.find('"', value);
  if (close == std::string_view::npos) return std::string(tag);
  return std::string(tag.substr(0, value)) + std::to_string(count) + std::string(tag.substr(close));
}

// The elements of `items` added at the end of a kept section, its count raised.
void append_to_section(std::string_view text, const SectionPlace& place,
                       const std::vector<std::string>& items, std::vector<Edit>& edits) {
  // Leaves the section untouched, its count included, so a kept sheet changes only where something
  // is added.
  if (items.empty()) return;
  std::string all;
  for (const auto& item : items) all += item;
  std::string tag(text.substr(place.tag_begin, place.tag_end - place.tag_begin));
  if (place.empty) {
    // <dxfs count="0"/> becomes a start and an end tag.
    tag.pop_back();
    while (!tag.empty() && (tag.back() == '/' || tag.back() == ' ')) tag.pop_back();
    // The slash of the empty element has been removed, so the tag now opens the section; the end
    // tag goes in after the new items, under the name the file used.
    tag += ">";
    all += "</" + place.qname + ">";
  }
  // The total is the counted children plus the new items: 3 fonts and 2 new ones give 5, and the
  // new ones take the indexes 3 and 4, as build_on_kept numbered them.
  edits.push_back({place.tag_begin, place.tag_end, recounted(tag, place.children + items.size())});
  const size_t at = place.empty ? place.tag_end : place.end;
  edits.push_back({at, at, std::move(all)});
}

}  // namespace

// Keeps the sheet's text and adds only what the workbook needs beyond it. It returns false when
// the sheet cannot be extended; by then the handle maps and on_kept_ may already be set, so the
// caller has to reset them before building a sheet from nothing.
bool StyleSheetWriter::build_on_kept(std::string_view kept, const XlsxWorkbook& workbook) {
  auto sheet = read_sheet(kept);
  if (!sheet) return false;
  const SheetPlaces& places = sheet->places;
  for (std::string_view needed : {"fonts", "fills", "borders", "cellXfs"}) {
    auto it = places.sections.find(needed);
    // Items are appended to these four sections and new formats refer to their first entries, so
    // each must exist with a start and an end tag.
    if (it == places.sections.end() || it->second.empty) return false;
  }
  if (places.root_end == std::string::npos) return false;
  const std::vector<XlsxCellStyle>& read = sheet->styles;

  // Each style keeps its format while it reads as it did; the others get one
  // of this writer's, added to the sheet.
  std::unordered_map<const void*, Look> looks_by_handle;
  std::set<Look> looks;
  for (const auto& s : workbook.sheets) {
    for (const auto& [_, cell] : s.cells) {
      if (cell.style.is_default()) continue;
      const void* handle = cell.style.identity();
      // Many cells share one style, and its identity is the same for all of them, so each style is
      // compared and reduced just once.
      if (by_handle_.contains(handle) || looks_by_handle.contains(handle)) continue;
      // A copy, because kept_style is cleared for the comparison and the workbook must not change.
      // The styles from read_sheet carry no kept_style, and equality would fail with it set.
      XlsxCellStyle style = cell.style.get();
      std::optional<uint64_t> k;
      if (style.kept_style) k = parse_u64(*style.kept_style);
      style.kept_style.reset();
      // The recorded index is only a hint. It is used when it lies within the sheet and the format
      // there still reads as the style does; a style edited since then fails the comparison and
      // gets a new format.
      if (k && *k < read.size() && read[*k] == style) {
        by_handle_.emplace(handle, static_cast<uint32_t>(*k));
        kept_.insert(handle);
      } else if (!read.empty() && read[0] == style) {
        by_handle_.emplace(handle, 0);
        kept_.insert(handle);
      } else {
        Look look = look_of(style);
        looks_by_handle.emplace(handle, look);
        looks.insert(look);
      }
    }
  }
  looks.erase(Look{});
  // Must be set before rule_colours, which asks kept_rule; with it false, any kept rule that names
  // a dxfId would be refused and its colour added again as a new differential format.
  on_kept_ = true;
  const std::vector<std::string> colours = rule_colours(workbook);
  const auto dxfs_at = places.sections.find("dxfs");
  // New differential formats go behind the existing ones, so the dxfId values in kept rules stay
  // valid. With 4 present, the first new colour gets 4.
  const uint32_t first_dxf =
      dxfs_at == places.sections.end() ? 0 : static_cast<uint32_t>(dxfs_at->second.children);
  for (size_t i = 0; i < colours.size(); ++i)
    dxf_of_colour_.emplace(colours[i], first_dxf + static_cast<uint32_t>(i));
  // Nothing to add, so the sheet goes out byte for byte. Handles whose look is the plain one are
  // not entered here; format_of gives 0 for them anyway.
  if (looks.empty() && colours.empty()) {
    xml_ = kept;
    return true;
  }

  const std::string& p = places.prefix;
  const SectionPlace& fonts_at = places.sections.at("fonts");
  const SectionPlace& fills_at = places.sections.at("fills");
  const SectionPlace& borders_at = places.sections.at("borders");
  const SectionPlace& xfs_at = places.sections.at("cellXfs");
  // New fonts take the sheet's first font (its name and size) with the
  // look's weight, slant and colour.
  // A face of the look's own replaces the first font's, with its scheme
  // (which would name the theme's face) and its family.
  std::vector<std::pair<std::string_view, std::string_view>> base;  // local name, element
  // Written for looks without a colour of their own. It is copied as an element, so a theme or
  // indexed colour, which the model does not hold, carries over to the new font.
  std::string base_colour;
  for (const std::string& written : places.font0_children) {
    const std::string_view child = written;
    // Cuts the tag name out of the element: it starts after the opening bracket and ends at the
    // first space, slash or closing bracket, and then loses its prefix, so "x:sz" gives "sz".
    const std::string_view local = xml::local_name(child.substr(1, child.find_first_of(" />") - 1));
    // These come from the look alone. Copying them from the first font would make every new font
    // bold if the first one is, or write the element twice.
    if (local == "b" || local == "i" || local == "u" || local == "strike") continue;
    if (local == "color") {
      base_colour = child;
      continue;
    }
    base.emplace_back(local, child);
  }
  std::map<FontKey, uint32_t> fonts;
  std::map<std::string, uint32_t> fills, borders;
  for (const Look& look : looks) {
    fonts.emplace(font_key(look), 0);
    if (!look.bg.empty()) fills.emplace(look.bg, 0);
    if (!look.border.empty()) borders.emplace(look.border, 0);
  }
  std::vector<std::string> font_items, fill_items, border_items, numfmt_items, xf_items;
  // Starts at the number of existing fonts, so ids agree with the positions append_to_section
  // produces. Fills, borders and cell formats below are numbered in the same way.
  uint32_t n = static_cast<uint32_t>(fonts_at.children);
  for (auto& [font, id] : fonts) {
    id = n++;
    std::string f = "<" + p + "font>";
    if (font.bold) f += "<" + p + "b/>";
    if (font.italic) f += "<" + p + "i/>";
    f += font_lines(p, font);
    const std::string size =
        font.size ? "<" + p + "sz val=\"" + format_f64(font.size) + "\"/>" : std::string();
    const std::string face = font.name.empty()
                                 ? std::string()
                                 : "<" + p + "name val=\"" + xml_escape(font.name) + "\"/>";
    bool sized = false, named = false;
    // Goes through the first font's elements in their order, replacing size and face where the
    // look has its own. If the first font has size 12, face "Inter" and a scheme, a bold look with
    // the face "Archivo" gives bold, size 12 and "Archivo", and the scheme is left out.
    for (const auto& [local, child] : base) {
      if (local == "sz" && !size.empty()) {
        f += size;
        sized = true;
      } else if (local == "name" && !face.empty()) {
        f += face;
        named = true;
      } else if ((local != "scheme" && local != "family") || face.empty()) {
        f += child;
      }
    }
    // A first font without a size or face element offers no place to replace, so the look's own is
    // added separately here and for the face below.
    if (!sized) f += size;
    f += font.colour.empty() ? base_colour : "<" + p + "color rgb=\"" + font.colour + "\"/>";
    if (!named) f += face;
    font_items.push_back(f + "</" + p + "font>");
  }
  n = static_cast<uint32_t>(fills_at.children);
  for (auto& [colour, id] : fills) {
    id = n++;
    fill_items.push_back(fill_element(p, colour));
  }
  n = static_cast<uint32_t>(borders_at.children);
  for (auto& [line, id] : borders) {
    id = n++;
    border_items.push_back(border_element(p, line));
  }
  // Starts above both the sheet's highest id and this writer's keyword range: a highest id of 200
  // gives 201, while a sheet without custom formats gives 169.
  const NumberFormats numfmts =
      number_formats(looks, std::max<uint32_t>(places.max_numfmt + 1, kFirstCodeId), false);
  for (const auto& [id, code] : numfmts.custom) numfmt_items.push_back(numfmt_element(p, id, code));
  std::map<Look, uint32_t> xf_of;
  n = static_cast<uint32_t>(xfs_at.children);
  for (const Look& look : looks) {
    xf_of.emplace(look, n++);
    const uint32_t font = index_in(fonts, font_key(look));
    const uint32_t fill = look.bg.empty() ? 0 : index_in(fills, look.bg);
    const uint32_t border = look.border.empty() ? 0 : index_in(borders, look.border);
    xf_items.push_back(xf_element(p, look, numfmts.id_of(look), font, fill, border));
  }

  std::vector<Edit> edits;
  if (!numfmt_items.empty()) {
    auto it = places.sections.find("numFmts");
    if (it != places.sections.end()) {
      append_to_section(kept, it->second, numfmt_items, edits);
    } else {
      std::string section =
          "<" + p + "numFmts count=\"" + std::to_string(numfmt_items.size()) + "\">";
      for (const auto& item : numfmt_items) section += item;
      // The format fixes numFmts as the first child of the style sheet, hence the place right
      // after the root's start tag.
      edits.push_back({places.root_end, places.root_end, section + "</" + p + "numFmts>"});
    }
  }
  // The sections are handed over in the order the format gives them, which applied relies on for
  // edits that start at the same place.
  append_to_section(kept, fonts_at, font_items, edits);
  append_to_section(kept, fills_at, fill_items, edits);
  append_to_section(kept, borders_at, border_items, edits);
  append_to_section(kept, xfs_at, xf_items, edits);
  std::vector<std::string> dxf_items;
  for (const auto& colour : colours) dxf_items.push_back(dxf_element(p, colour));
  if (dxfs_at != places.sections.end()) {
    append_to_section(kept, dxfs_at->second, dxf_items, edits);
  } else if (!dxf_items.empty()) {
    // A sheet without differential formats gets them before what follows
    // them, or at its end.
    size_t at = places.root_close;
    // Takes the earliest of the sections that must follow dxfs, falling back to the root's end
    // tag. If the text has neither, there is no place to insert and the sheet is given up.
    for (std::string_view after : {"tableStyles", "colors", "extLst"}) {
      auto it = places.sections.find(after);
      if (it != places.sections.end()) at = std::min(at, it->second.tag_begin);
    }
    if (at == std::string::npos) return false;
    std::string section = "<" + p + "dxfs count=\"" + std::to_string(dxf_items.size()) + "\">";
    for (const auto& item : dxf_items) section += item;
    edits.push_back({at, at, section + "</" + p + "dxfs>"});
  }
  xml_ = applied(kept, std::move(edits));
  for (const auto& [handle, look] : looks_by_handle) {
    auto it = xf_of.find(look);
    // A look missing from xf_of is the plain one taken out above, which is format 0.
    by_handle_.emplace(handle, it == xf_of.end() ? 0 : it->second);
  }
  return true;
}

// Gives the rule's text as the file had it, or null when the rule must be written from its fields.
// The text has to match the current fields, and whatever differential format it refers to has to
// be present in the sheet being written.
const std::string* StyleSheetWriter::kept_rule(const workbook::XlsxConditionalRule& rule) const {
  const std::string* text = kept_xml(rule.kept, kKeptRule);
  if (!text || !kept_form_holds(rule.kept, workbook::conditional_rule_fields(rule))) return nullptr;
  // A dxfId is a position in the sheet the rule came with. It means something only while that
  // sheet is the one being extended.
  if (!on_kept_ && text->find("dxfId") != std::string::npos) return nullptr;
  // Such a rule brings its differential format along as an element, and its text is usable only
  // once that element has an index in this sheet.
  if (kept_xml(rule.kept, kKeptRuleFormat) && !kept_dxf_of(rule)) return nullptr;
  return text;
}

std::optional<uint32_t> StyleSheetWriter::kept_dxf_of(
    const workbook::XlsxConditionalRule& rule) const {
  // Looked up by the full text of the element, so rules with identical formats share an index. The
  // table is filled by the constructor when it builds a sheet of its own; on a kept sheet it stays
  // empty and the answer is always none.
  const std::string* element = kept_xml(rule.kept, kKeptRuleFormat);
  if (!element) return std::nullopt;
  auto it = dxf_of_element_.find(*element);
  if (it == dxf_of_element_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> StyleSheetWriter::dxf_of(const workbook::XlsxConditionalRule& rule) const {
  // Only the greater-than and less-than rules are written with a fill from their colour, the same
  // two kinds rule_colours collects. Both functions must accept the same rules, or a rule would
  // find no index.
  if (rule.rule_type != "gt" && rule.rule_type != "lt") return std::nullopt;
  auto colour = model_colour(rule.color);
  if (!colour) return std::nullopt;
  auto it = dxf_of_colour_.find(*colour);
  if (it == dxf_of_colour_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> StyleSheetWriter::rule_colours(const XlsxWorkbook& workbook) const {
  // A set gives each colour once and in sorted order, and the position in the result becomes the
  // index of its differential format. "#f80" and "#FF8800" are one entry, since both are
  // normalised first.
  std::set<std::string> colours;
  for (const auto& sheet : workbook.sheets) {
    for (const auto& rule : sheet.conditional_rules) {
      if (kept_rule(rule) || (rule.rule_type != "gt" && rule.rule_type != "lt")) continue;
      if (auto colour = model_colour(rule.color)) colours.insert(*colour);
    }
  }
  return {colours.begin(), colours.end()};
}

// Tries to extend the kept style sheet and otherwise builds one from the looks in use. All work
// happens here; format_of and dxf_of are plain lookups afterwards and know only the workbook's
// styles and rules as they were at this point.
StyleSheetWriter::StyleSheetWriter(const XlsxWorkbook& workbook) {
  if (const std::string* kept = kept_xml(workbook.kept, kKeptStyleSheet)) {
    if (build_on_kept(*kept, workbook)) return;
    // A failed attempt may have recorded indexes into the kept sheet. They would point at
    // unrelated formats in the sheet built below.
    by_handle_.clear();
    kept_.clear();
    dxf_of_colour_.clear();
    on_kept_ = false;
  }
  std::unordered_map<const void*, Look> looks_by_handle;
  std::set<Look> looks;
  for (const auto& sheet : workbook.sheets) {
    for (const auto& [_, cell] : sheet.cells) {
      if (cell.style.is_default()) continue;
      // Enters the handle first and computes the look only when it was new, so a style shared by
      // thousands of cells is reduced once.
      auto [it, fresh] = looks_by_handle.try_emplace(cell.style.identity());
      if (!fresh) continue;
      it->second = look_of(cell.style.get());
      looks.insert(it->second);
    }
  }
  // The plain look is format 0, which render always writes itself.
  looks.erase(Look{});
  std::map<Look, uint32_t> xf_of;
  const std::vector<std::string> colours = rule_colours(workbook);
  for (size_t i = 0; i < colours.size(); ++i)
    dxf_of_colour_.emplace(colours[i], static_cast<uint32_t>(i));
  // The differential formats rules from another format bring, each once.
  std::vector<std::string> elements;
  for (const auto& sheet : workbook.sheets) {
    for (const auto& rule : sheet.conditional_rules) {
      const std::string* element = kept_xml(rule.kept, kKeptRuleFormat);
      // The element goes into the sheet as it stands, so anything but a single dxf element is
      // refused; stray text there would break the sheet or shift the indexes.
      if (!element || !xml::is_one_element(*element, "dxf")) continue;
      // If the rule's text is gone or no longer matches its fields, the rule is written from its
      // fields and the element would have no user.
      if (!kept_xml(rule.kept, kKeptRule) ||
          !kept_form_holds(rule.kept, workbook::conditional_rule_fields(rule)))
        continue;
      // The index is computed before the insertion and advances only when the element was new.
      // With 2 colours and the elements A, B, A the indexes are 2, 3 and 2.
      const auto index = static_cast<uint32_t>(colours.size() + elements.size());
      if (dxf_of_element_.emplace(*element, index).second) elements.push_back(*element);
    }
  }
  xml_ = render(looks, &xf_of, colours, elements);
  by_handle_.reserve(looks_by_handle.size());
  for (const auto& [handle, look] : looks_by_handle) {
    auto it = xf_of.find(look);
    by_handle_.emplace(handle, it == xf_of.end() ? 0 : it->second);
  }
}

uint32_t StyleSheetWriter::format_of(const XlsxStyleRef& style) const {
  if (style.is_default()) return 0;
  auto it = by_handle_.find(style.identity());
  // An unknown style gives the default format. Identity is that of the shared style and not its
  // content, so an equal style created after construction is not found either.
  return it == by_handle_.end() ? 0 : it->second;
}

}  // namespace tavro::xlsx
