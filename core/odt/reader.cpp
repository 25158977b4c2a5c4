#include "core/odt/odt.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/odf/inline_text.h"
#include "core/odt/kept_pieces.h"
#include "core/util/base64.h"
#include "core/util/unicode.h"
#include "core/util/read_notes.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"

namespace tavro::odf {
namespace {

using document::DocxBlock;
using document::DocxImage;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;

// A parent chain longer than this is taken as a loop and not followed further.
constexpr int kMaxStyleChain = 32;

std::optional<uint64_t> count_attribute(const xml::Event& e, std::string_view local) {
  auto text = xml::resolved_attribute(e, local);
  if (!text) return std::nullopt;
  const std::string_view t = trim_white_space(*text);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// What a text style says of a run; each part absent when the style leaves
// it to its parent.
struct TextProperties {
  std::optional<bool> bold, italic, underline, strike;
  std::optional<std::string> color, highlight, font_family, vert_align;
  std::optional<uint32_t> font_size;
};

struct Style {
  std::string parent;
  TextProperties text;
  bool break_before = false;
  bool shaded = false;                    // paragraphs of this style have a background
  std::optional<std::string> align;       // "left", "center", "right", "justify"
  std::optional<uint32_t> margin_left;    // twips
  std::optional<uint64_t> outline_level;  // a heading style's level
  bool automatic = false;                 // from the body's own automatic styles
  bool master_page = false;               // its paragraphs start a page style
};

bool is_bold_weight(std::string_view weight) {
  if (weight == "bold") return true;
  int value = 0;
  auto [end, ec] = std::from_chars(weight.data(), weight.data() + weight.size(), value);
  return ec == std::errc() && end == weight.data() + weight.size() && value >= 600;
}

// The format of the text being gathered.
struct RunFormat {
  bool bold = false, italic = false, underline = false, strike = false;
  std::optional<std::string> color, highlight, font_family, vert_align;
  std::optional<uint32_t> font_size;
  void apply(const TextProperties& p) {
    if (p.bold) bold = *p.bold;
    if (p.italic) italic = *p.italic;
    if (p.underline) underline = *p.underline;
    if (p.strike) strike = *p.strike;
    if (p.color) color = p.color->empty() ? std::nullopt : p.color;
    if (p.highlight) highlight = p.highlight->empty() ? std::nullopt : p.highlight;
    if (p.font_family) font_family = p.font_family->empty() ? std::nullopt : p.font_family;
    if (p.vert_align) vert_align = p.vert_align->empty() ? std::nullopt : p.vert_align;
    if (p.font_size) font_size = p.font_size;
  }
  // A run of this format.
  DocxRun run(std::string text) const {
    DocxRun r;
    r.text = std::move(text);
    r.bold = bold;
    r.italic = italic;
    r.underline = underline;
    r.strike = strike;
    r.color = color;
    r.highlight = highlight;
    r.font_size = font_size;
    r.font_family = font_family;
    r.vert_align = vert_align;
    return r;
  }
};

// "#rrggbb" as the model holds a colour, or an empty text for a colour that
// says to take the surroundings' ("transparent", the window colour).
std::optional<std::string> colour_value(std::string_view v) {
  v = trim_white_space(v);
  if (v.size() == 7 && v[0] == '#' && std::all_of(v.begin() + 1, v.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      })) {
    return std::string(v);
  }
  if (v == "transparent") return std::string();
  return std::nullopt;
}

void read_text_properties(const xml::Event& e, TextProperties& t) {
  if (auto weight = xml::resolved_attribute(e, "font-weight")) t.bold = is_bold_weight(*weight);
  if (auto slant = xml::resolved_attribute(e, "font-style"))
    t.italic = *slant == "italic" || *slant == "oblique";
  if (auto line = xml::resolved_attribute(e, "text-underline-style")) t.underline = *line != "none";
  if (auto line = xml::resolved_attribute(e, "text-line-through-style")) t.strike = *line != "none";
  if (auto colour = xml::resolved_attribute(e, "color")) t.color = colour_value(*colour);
  if (xml::resolved_attribute(e, "use-window-font-color") == "true") t.color = std::string();
  if (auto fill = xml::resolved_attribute(e, "background-color")) t.highlight = colour_value(*fill);
  if (auto family = xml::resolved_attribute(e, "font-family")) {
    std::string_view f = trim_white_space(*family);
    while (!f.empty() && (f.front() == '\'' || f.front() == '"')) f.remove_prefix(1);
    while (!f.empty() && (f.back() == '\'' || f.back() == '"')) f.remove_suffix(1);
    t.font_family = std::string(f);
  } else if (auto font = xml::resolved_attribute(e, "font-name")) {
    t.font_family = *font;
  }
  if (auto size = xml::resolved_attribute(e, "font-size")) {
    std::string_view v = trim_white_space(*size);
    if (v.ends_with("pt")) {
      double points = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size() - 2, points);
      if (ec == std::errc() && end == v.data() + v.size() - 2 && points >= 1 && points <= 1638) {
        t.font_size = static_cast<uint32_t>(points + 0.5);
      }
    }
  }
  if (auto position = xml::resolved_attribute(e, "text-position")) {
    const std::string_view v = trim_white_space(*position);
    if (v.starts_with("super") ||
        (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0])) && !v.starts_with("0%"))) {
      t.vert_align = "superscript";
    } else if (v.starts_with("sub") || v.starts_with("-")) {
      t.vert_align = "subscript";
    } else {
      t.vert_align = std::string();
    }
  }
}

std::optional<uint32_t> length_twips(std::string_view text);

// The named paragraph styles our writer gives paragraphs.
bool paragraph_style_named_ours(std::string_view name) {
  return name == "Standard" || name == "Heading_1" || name == "Heading_2" || name == "Heading_3" ||
         name == "Quotations" || name == "PageBreak";
}

// Styles and list styles as the package defines them. Families share one
// name space here; text and paragraph styles rarely share names, and the
// first definition is kept.
class StyleSheet {
 public:
  // Consumes style-definition events; true when `e` was one.
  bool consume(const xml::Event& e, bool automatic) {
    const std::string_view name = e.local_name();
    const bool open = e.kind == xml::EventKind::kStart;
    const bool empty = e.kind == xml::EventKind::kEmpty;
    if (e.kind == xml::EventKind::kEnd) {
      if (name == "style") current_ = nullptr;
      if (name == "list-style") current_list_ = nullptr;
      return name == "style" || name == "list-style";
    }
    if (!open && !empty) return false;
    if (name == "style") {
      current_ = nullptr;
      auto style_name = xml::resolved_attribute(e, "name");
      if (!style_name) return true;
      auto [it, inserted] = styles_.try_emplace(*style_name);
      if (!inserted) return true;  // first definition wins
      it->second.parent = xml::resolved_attribute(e, "parent-style-name").value_or("");
      it->second.automatic = automatic;
      it->second.outline_level = count_attribute(e, "default-outline-level");
      it->second.master_page = !xml::resolved_attribute(e, "master-page-name").value_or("").empty();
      if (open) current_ = &it->second;
      return true;
    }
    if (name == "text-properties") {
      if (current_) read_text_properties(e, current_->text);
      return true;
    }
    if (name == "paragraph-properties") {
      if (current_ && xml::resolved_attribute(e, "break-before") == "page")
        current_->break_before = true;
      if (current_) {
        auto fill = xml::resolved_attribute(e, "background-color");
        if (fill && *fill != "transparent") current_->shaded = true;
        if (auto align = xml::resolved_attribute(e, "text-align")) {
          current_->align = *align == "center"                     ? "center"
                            : *align == "end" || *align == "right" ? "right"
                            : *align == "justify"                  ? "justify"
                                                                   : "left";
        }
        if (auto margin = xml::resolved_attribute(e, "margin-left"))
          current_->margin_left = length_twips(*margin);
      }
      return true;
    }
    if (name == "list-style") {
      current_list_ = nullptr;
      auto list_name = xml::resolved_attribute(e, "name");
      if (list_name && open) {
        auto [it, inserted] = lists_.try_emplace(*list_name);
        if (inserted) current_list_ = &it->second;
      }
      return true;
    }
    if (name == "list-level-style-number" || name == "list-level-style-bullet") {
      if (!current_list_) return true;
      const uint64_t level = count_attribute(e, "level").value_or(1);
      if (level >= 1 && level <= 10) {
        if (current_list_->size() < level) current_list_->resize(level, false);
        (*current_list_)[level - 1] = name == "list-level-style-number";
      }
      return true;
    }
    return false;
  }

  const Style* find(std::string_view name) const {
    auto it = styles_.find(std::string(name));
    return it == styles_.end() ? nullptr : &it->second;
  }

  // The run format a span of this style shows: each property from the first
  // definition along the parent chain, else as it stood.
  void text_format(std::string_view name, RunFormat& format) const {
    TextProperties p;
    const Style* s = find(name);
    for (int hop = 0; s && hop < kMaxStyleChain; ++hop) {
      const TextProperties& t = s->text;
      auto take = [](auto& into, const auto& from) {
        if (!into && from) into = from;
      };
      take(p.bold, t.bold);
      take(p.italic, t.italic);
      take(p.underline, t.underline);
      take(p.strike, t.strike);
      take(p.color, t.color);
      take(p.highlight, t.highlight);
      take(p.font_family, t.font_family);
      take(p.vert_align, t.vert_align);
      take(p.font_size, t.font_size);
      s = s->parent.empty() ? nullptr : find(s->parent);
    }
    format.apply(p);
  }

  // The alignment and the left margin (twips) of a paragraph style, each
  // from the first definition along its parents.
  std::string align_of(std::string_view name) const {
    const Style* s = find(name);
    for (int hop = 0; s && hop < kMaxStyleChain; ++hop) {
      if (s->align) return *s->align;
      s = s->parent.empty() ? nullptr : find(s->parent);
    }
    return "left";
  }
  uint32_t margin_of(std::string_view name) const {
    const Style* s = find(name);
    for (int hop = 0; s && hop < kMaxStyleChain; ++hop) {
      if (s->margin_left) return *s->margin_left;
      s = s->parent.empty() ? nullptr : find(s->parent);
    }
    return 0;
  }

  // The text colour of a paragraph style along its parents; nothing for the
  // automatic colour or a style that shades its paragraphs (the colour was
  // chosen against a fill the model does not keep).
  std::optional<std::string> colour_of(std::string_view name) const {
    const Style* s = find(name);
    for (int hop = 0; s && hop < kMaxStyleChain; ++hop) {
      if (s->shaded) return std::nullopt;
      if (s->text.color) {
        if (s->text.color->empty()) return std::nullopt;
        return s->text.color;
      }
      s = s->parent.empty() ? nullptr : find(s->parent);
    }
    return std::nullopt;
  }

  // True when the style or one of its parents is `target` by name.
  bool derives_from(std::string_view name, std::string_view target) const {
    std::string current(name);
    for (int hop = 0; hop < kMaxStyleChain && !current.empty(); ++hop) {
      if (current == target) return true;
      const Style* s = find(current);
      if (!s) return false;
      current = s->parent;
    }
    return false;
  }

  // The heading level of a paragraph style: its own or a parent's outline
  // level, or the level in the name of the usual heading styles
  // ("Heading_20_2", "Heading_2"), which converted documents often carry
  // without one.
  std::optional<uint64_t> heading_level(std::string_view name) const {
    std::string current(name);
    for (int hop = 0; hop < kMaxStyleChain && !current.empty(); ++hop) {
      const Style* s = find(current);
      if (s && s->outline_level && *s->outline_level > 0) return s->outline_level;
      for (std::string_view prefix : {"Heading_20_", "Heading_"}) {
        if (!current.starts_with(prefix)) continue;
        const std::string_view digits = std::string_view(current).substr(prefix.size());
        uint64_t level = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
        if (ec == std::errc() && end == digits.data() + digits.size() && level > 0) return level;
      }
      if (!s) return std::nullopt;
      current = s->parent;
    }
    return std::nullopt;
  }

  bool breaks_page(std::string_view name) const {
    if (name == "PageBreak") return true;
    const Style* s = find(name);
    for (int hop = 0; s && hop < kMaxStyleChain; ++hop) {
      if (s->break_before) return true;
      s = s->parent.empty() ? nullptr : find(s->parent);
    }
    return false;
  }

  bool numbered(std::string_view list_style, size_t level) const {
    auto it = lists_.find(std::string(list_style));
    if (it == lists_.end() || level == 0) return false;
    const auto& levels = it->second;
    return level <= levels.size() && levels[level - 1];
  }

 private:
  std::unordered_map<std::string, Style> styles_;
  std::unordered_map<std::string, std::vector<bool>> lists_;
  Style* current_ = nullptr;
  std::vector<bool>* current_list_ = nullptr;
};

void collect_styles(std::string_view text, StyleSheet& sheet) {
  xml::Reader reader(text);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) return;
    sheet.consume(*e, false);
  }
}

// A length of the page layout ("21cm", "8.2681in", "72pt") in twips.
std::optional<uint32_t> length_twips(std::string_view text) {
  text = trim_white_space(text);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || !(value >= 0)) return std::nullopt;
  const std::string_view unit =
      trim_white_space(std::string_view(end, text.data() + text.size() - end));
  double per_unit = 0;
  if (unit == "in")
    per_unit = 1440;
  else if (unit == "cm")
    per_unit = 1440 / 2.54;
  else if (unit == "mm")
    per_unit = 144 / 2.54;
  else if (unit == "pt")
    per_unit = 20;
  else if (unit == "pc")
    per_unit = 240;
  else if (unit == "px")
    per_unit = 15;
  else
    return std::nullopt;
  const double twips = value * per_unit + 0.5;
  if (!(twips < 4294967295.0)) return std::nullopt;
  return static_cast<uint32_t>(twips);
}

// A style of the styles part as written, standing alone.
struct NamedStyle {
  std::string parent, xml;
  bool automatic = false;
};
using NamedStyles = std::map<std::string, NamedStyle, std::less<>>;

// What the page style of the body says: its header and footer texts and
// its page layout, and, when our writer would not write them as they are,
// the master page and page layout as written with the styles they name,
// the other page styles the body may switch to, and what the document as a
// whole takes from the styles part (its default styles, its fonts).
struct MasterPage {
  std::string header, footer;
  document::DocxPageSetup setup;
  std::map<std::string, std::string, std::less<>> kept;  // kept form names -> XML
  NamedStyles styles;                                    // every style and list style of the part
  // The default styles and the settings of the named styles part (notes,
  // outline, line numbering), and its font faces, as written.
  std::string defaults, font_faces;
};

// The names of styles a piece of XML refers to (style-name, parent-style-name,
// list-style-name, data-style-name... attributes), in order.
void add_style_references(std::string_view xml, std::vector<std::string>& names) {
  xml::Reader r(xml);
  for (auto ev = r.next(); ev && ev->kind != xml::EventKind::kEof; ev = r.next()) {
    if (ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty) continue;
    xml::for_each_resolved_attribute(*ev, [&](std::string_view n, const std::string& v) {
      if (n.ends_with("style-name") && n != "master-page-name" && !v.empty()) names.push_back(v);
    });
  }
}

// The styles `names` refer to that are defined in `styles`, with those they
// stand on, each once, as written: (named ones, automatic ones). Names our
// writer defines itself are left out.
std::pair<std::string, std::string> styles_named(std::vector<std::string> names,
                                                 const NamedStyles& styles) {
  std::set<std::string, std::less<>> seen;
  std::string named, automatic;
  for (size_t i = 0; i < names.size() && i < 4096; ++i) {
    const std::string name = names[i];
    if (!seen.insert(name).second) continue;
    if (name == "Standard" || name == "Heading_1" || name == "Heading_2" || name == "Heading_3" ||
        name == "Quotations") {
      continue;
    }
    auto style = styles.find(name);
    if (style == styles.end()) continue;
    (style->second.automatic ? automatic : named) += style->second.xml;
    if (!style->second.parent.empty()) names.push_back(style->second.parent);
    add_style_references(style->second.xml, names);
  }
  return {std::move(named), std::move(automatic)};
}

// Elements a header or footer line holds besides its text and its drawings;
// any other (a page number, a date) shows something that is not the line's
// own text, and the line is left out rather than frozen to one page's value.
bool is_plain_inline(std::string_view name) {
  static constexpr std::string_view kPlain[] = {
      "span",           "s",           "tab", "line-break", "a", "soft-page-break", "bookmark",
      "bookmark-start", "bookmark-end"};
  for (std::string_view k : kPlain) {
    if (k == name) return true;
  }
  return false;
}

}  // namespace

std::vector<OdtRunningLine> odt_running_lines(std::string_view element) {
  std::vector<OdtRunningLine> lines;
  std::optional<OdtRunningLine> line;
  bool field = false;
  size_t line_depth = 0;
  xml::Reader reader(element);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const xml::Event& e = *event;
    const std::string_view name = e.local_name();
    const bool open = e.kind == xml::EventKind::kStart;
    const bool tag = open || e.kind == xml::EventKind::kEmpty;
    if (open && reader.depth() == 1) continue;  // the header or footer itself
    // A drawing shows no text of the line (a text box's paragraphs are its
    // own): it stays where it stood while the line takes its words.
    if (tag && e.prefix() == "draw" && (is_odt_drawing(name) || name == "a")) {
      const size_t outer = reader.depth() - (open ? 1 : 0);
      while (reader.depth() > outer) {
        auto inner = reader.next();
        if (!inner || inner->kind == xml::EventKind::kEof) break;
      }
      continue;
    }
    if (open && (name == "p" || name == "h") && !line) {
      line.emplace();
      line->begin = e.offset;
      line_depth = reader.depth();
      field = false;
    } else if (line && e.kind == xml::EventKind::kEnd && (name == "p" || name == "h") &&
               reader.depth() + 1 == line_depth) {
      line->end = reader.offset();
      line->shown = !field && !trim_white_space(line->text).empty();
      lines.push_back(std::move(*line));
      line.reset();
    } else if (line && tag && !is_plain_inline(name)) {
      field = true;
    } else if (line && e.kind == xml::EventKind::kEmpty &&
               (name == "s" || name == "tab" || name == "line-break")) {
      const std::string_view piece = name == "s" ? " " : name == "tab" ? "\t" : "\n";
      line->text += piece;
      line->pieces.push_back({e.offset, reader.offset(), std::string(piece), true});
    } else if (line && e.kind == xml::EventKind::kText) {
      OdtRunningPiece piece{e.offset, reader.offset(), {}, false};
      (void)xml::unescape_append_keeping(e.raw, piece.text);
      line->text += piece.text;
      line->pieces.push_back(std::move(piece));
    }
  }
  return lines;
}

std::string odt_running_text(std::string_view element) {
  std::string out;
  for (const OdtRunningLine& line : odt_running_lines(element)) {
    if (!line.shown) continue;
    if (!out.empty()) out += '\n';
    out += line.text;
  }
  return out;
}

std::string odt_inline_text(std::string_view element) {
  std::string out;
  int skip = 0;  // elements open inside what the text leaves out
  xml::Reader reader(element);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const xml::Event& e = *event;
    const std::string_view name = e.local_name();
    if (skip > 0) {
      if (e.kind == xml::EventKind::kStart) ++skip;
      if (e.kind == xml::EventKind::kEnd) --skip;
      continue;
    }
    if (e.kind == xml::EventKind::kStart &&
        (name == "annotation" || name == "note" || name == "tracked-changes" ||
         (e.prefix() == "draw" && is_odt_drawing(name)) ||
         (e.prefix() == "svg" && (name == "title" || name == "desc")))) {
      skip = 1;
      continue;
    }
    if (e.kind == xml::EventKind::kStart || e.kind == xml::EventKind::kEmpty) {
      if (name == "s")
        out.append(std::clamp<uint64_t>(count_attribute(e, "c").value_or(1), 1, kMaxOdtSpaceRepeat),
                   ' ');
      else if (name == "tab")
        out += '\t';
      else if (name == "line-break")
        out += '\n';
    } else if (e.kind == xml::EventKind::kText) {
      (void)xml::unescape_append_keeping(e.raw, out);
    }
  }
  return out;
}

std::optional<std::string> odt_part_named(std::string_view element_local,
                                          std::string_view attribute_local,
                                          std::string_view value) {
  // A link (text:a, draw:a) goes somewhere else; it names no part to carry.
  if (attribute_local != "href" || element_local == "a") return std::nullopt;
  while (value.starts_with("./")) value.remove_prefix(2);
  if (value.empty() || value.starts_with('#') || value.ends_with('/') ||
      value.find(':') != std::string_view::npos || !zip::validate_entry_name(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

bool is_odt_container(std::string_view local_name) {
  static constexpr std::string_view kContainers[] = {
      "section",     "table-of-content",   "index-body",
      "index-title", "alphabetical-index", "illustration-index",
      "table-index", "object-index",       "user-index",
      "bibliography"};
  return std::find(std::begin(kContainers), std::end(kContainers), local_name) !=
         std::end(kContainers);
}

bool is_odt_mark(std::string_view local_name) {
  static constexpr std::string_view kMarks[] = {
      "bookmark",       "bookmark-start",       "bookmark-end",       "change",
      "change-start",   "change-end",           "toc-mark",           "alphabetical-index-mark",
      "reference-mark", "reference-mark-start", "reference-mark-end", "soft-page-break"};
  return std::find(std::begin(kMarks), std::end(kMarks), local_name) != std::end(kMarks);
}

bool is_odt_field(std::string_view local_name) {
  static constexpr std::string_view kFields[] = {"page-number",
                                                 "page-count",
                                                 "page-continuation",
                                                 "date",
                                                 "time",
                                                 "chapter",
                                                 "file-name",
                                                 "title",
                                                 "subject",
                                                 "description",
                                                 "author-name",
                                                 "author-initials",
                                                 "initial-creator",
                                                 "creation-date",
                                                 "creation-time",
                                                 "word-count",
                                                 "character-count",
                                                 "paragraph-count",
                                                 "sequence",
                                                 "sequence-ref",
                                                 "bookmark-ref",
                                                 "reference-ref",
                                                 "note-ref",
                                                 "variable-get",
                                                 "user-field-get",
                                                 "expression"};
  return std::find(std::begin(kFields), std::end(kFields), local_name) != std::end(kFields);
}

bool is_odt_drawing(std::string_view local_name) {
  static constexpr std::string_view kDrawings[] = {
      "frame",   "custom-shape",    "rect", "ellipse",   "circle",  "line",    "polyline",
      "polygon", "regular-polygon", "path", "connector", "measure", "caption", "g"};
  return std::find(std::begin(kDrawings), std::end(kDrawings), local_name) != std::end(kDrawings);
}

bool is_odt_inline_piece(std::string_view kept_name) {
  const std::string_view local = xml::local_name(kept_name);
  if (kept_name.starts_with("text:")) return is_odt_mark(local) || local == "note";
  return kept_name.starts_with("draw:") && is_odt_drawing(local);
}

namespace {

MasterPage read_master_page(std::string_view text) {
  struct Layout {
    std::optional<uint32_t> width, height, margin_left, margin_top;
    bool landscape = false;
    uint64_t columns = 1;
    std::string xml;
  };
  struct Master {
    std::string name, layout;
    std::string header, footer;  // their elements as written
    std::string xml;
  };
  MasterPage page;
  NamedStyles& styles = page.styles;
  std::map<std::string, Layout, std::less<>> layouts;
  Layout* layout = nullptr;
  std::vector<Master> masters;
  xml::NamespaceScope scope;
  auto standalone = [&scope](std::string_view element) {
    return xml::standalone_element(element, scope, [](std::string_view p, std::string_view uri) {
      return bound_in_our_styles(p, uri);
    });
  };
  struct Open {
    size_t depth, begin;
  };
  std::optional<Open> open_layout, open_master, open_running, open_style, open_other;
  std::string style_name, style_parent;
  bool style_automatic = false;
  std::string running_name;
  std::string* other = nullptr;  // where the open default style or font face goes
  size_t depth = 0;
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const xml::Event& e = *event;
    const std::string_view name = e.local_name();
    const bool open = e.kind == xml::EventKind::kStart;
    const bool tag = open || e.kind == xml::EventKind::kEmpty;
    if (open) scope.enter(e, depth);
    const std::string_view whole = e.kind == xml::EventKind::kEmpty
                                       ? text.substr(e.offset, reader.offset() - e.offset)
                                       : std::string_view();
    if (e.kind == xml::EventKind::kEnd) {
      --depth;
      auto ended = [&](std::optional<Open>& o) {
        if (!o || o->depth != depth) return std::string_view();
        const std::string_view slice = text.substr(o->begin, reader.offset() - o->begin);
        o.reset();
        return slice;
      };
      if (auto slice = ended(open_running); !slice.empty() && !masters.empty()) {
        (running_name == "header"   ? masters.back().header
         : running_name == "footer" ? masters.back().footer
                                    : running_name) = std::string(slice);
      }
      if (auto slice = ended(open_layout); !slice.empty() && layout) {
        layout->xml = standalone(slice);
        layout = nullptr;
      }
      if (auto slice = ended(open_master); !slice.empty()) masters.back().xml = standalone(slice);
      if (auto slice = ended(open_style); !slice.empty()) {
        styles.try_emplace(style_name,
                           NamedStyle{style_parent, standalone(slice), style_automatic});
      }
      if (auto slice = ended(open_other); !slice.empty() && other) *other += standalone(slice);
      scope.leave(depth);
      continue;
    }
    const std::string_view parent =
        reader.open_elements().size() >= 2 + (open ? 1 : 0)
            ? xml::local_name(
                  reader.open_elements()[reader.open_elements().size() - 1 - (open ? 1 : 0)])
            : std::string_view();
    if (tag && name == "page-layout" && !open_master) {
      layout = &layouts[xml::resolved_attribute(e, "name").value_or("")];
      if (open) {
        open_layout = Open{depth, e.offset};
      } else {
        layout->xml = standalone(whole);
      }
    } else if (tag && name == "page-layout-properties" && layout) {
      if (auto v = xml::resolved_attribute(e, "page-width")) layout->width = length_twips(*v);
      if (auto v = xml::resolved_attribute(e, "page-height")) layout->height = length_twips(*v);
      if (auto v = xml::resolved_attribute(e, "margin-left"))
        layout->margin_left = length_twips(*v);
      if (auto v = xml::resolved_attribute(e, "margin-top")) layout->margin_top = length_twips(*v);
      layout->landscape = xml::resolved_attribute(e, "print-orientation") == "landscape";
    } else if (tag && name == "columns" && layout) {
      layout->columns = count_attribute(e, "column-count").value_or(1);
    } else if (tag && name == "master-page" && !open_master) {
      masters.push_back({xml::resolved_attribute(e, "name").value_or(""),
                         xml::resolved_attribute(e, "page-layout-name").value_or(""),
                         {},
                         {},
                         {}});
      if (open) {
        open_master = Open{depth, e.offset};
      } else {
        masters.back().xml = standalone(whole);
      }
    } else if (open && open_master && !open_running && depth == open_master->depth + 1 &&
               (name == "header" || name == "footer")) {
      open_running = Open{depth, e.offset};
      running_name = std::string(name);
    } else if (tag &&
               (name == "style" || name == "list-style" ||
                // An automatic data style, which a page style's date names.
                (e.prefix() == "number" && name.ends_with("-style") &&
                 parent == "automatic-styles")) &&
               !open_master && !open_style && !open_layout && depth == 2) {
      style_name = xml::resolved_attribute(e, "name").value_or("");
      style_parent = xml::resolved_attribute(e, "parent-style-name").value_or("");
      style_automatic = parent == "automatic-styles";
      if (open) {
        open_style = Open{depth, e.offset};
      } else if (!style_name.empty()) {
        styles.try_emplace(style_name,
                           NamedStyle{style_parent, standalone(whole), style_automatic});
      }
    } else if (tag && depth == 2 && !open_other && !open_style &&
               ((parent == "styles" && name != "style" && name != "list-style") ||
                (name == "font-face" && parent == "font-face-decls"))) {
      other = name == "font-face" ? &page.font_faces : &page.defaults;
      if (open) {
        open_other = Open{depth, e.offset};
      } else {
        *other += standalone(whole);
      }
    }
    if (open) ++depth;
  }
  // The page style named Standard, else the first.
  if (masters.empty()) return page;
  const Master* chosen = &masters.front();
  for (const Master& m : masters) {
    if (m.name == "Standard") chosen = &m;
  }
  page.header = odt_running_text(chosen->header);
  page.footer = odt_running_text(chosen->footer);
  auto found = layouts.find(chosen->layout);
  if (found != layouts.end()) {
    const Layout& l = found->second;
    const uint32_t w = l.width.value_or(0), h = l.height.value_or(0);
    const uint32_t m = std::min(w, h);
    if (m >= 12100 && m <= 12400)
      page.setup.format = "LETTER";
    else if (m > 0)
      page.setup.format = "A4";
    if (l.landscape || w > h) page.setup.orientation = "landscape";
    if (auto margin = l.margin_left ? l.margin_left : l.margin_top)
      page.setup.margin_twips = *margin;
    page.setup.columns = static_cast<uint32_t>(std::clamp<uint64_t>(l.columns, 1, 3));
  }
  // What the page style holds as written: its layout, its master page, and
  // the styles these name (with the styles they stand on) that ours lacks;
  // the other page styles, which the body's paragraphs switch to, with
  // their layouts and the styles they name.
  if (chosen->xml.empty()) return page;
  page.kept["style:master-page"] = chosen->xml;
  if (found != layouts.end() && !found->second.xml.empty())
    page.kept["style:page-layout"] = found->second.xml;
  std::vector<std::string> wanted;
  add_style_references(chosen->xml, wanted);
  std::string others, other_layouts;
  std::set<std::string, std::less<>> laid;
  for (const Master& m : masters) {
    if (&m == chosen || m.name == "Standard" || m.xml.empty()) continue;
    others += m.xml;
    add_style_references(m.xml, wanted);
    if (m.layout == chosen->layout || !laid.insert(m.layout).second) continue;
    if (auto l = layouts.find(m.layout); l != layouts.end()) {
      other_layouts += l->second.xml;
      add_style_references(l->second.xml, wanted);
    }
  }
  auto [named, automatic] = styles_named(std::move(wanted), styles);
  automatic += other_layouts;
  if (!named.empty()) page.kept["office:styles"] = named;
  if (!automatic.empty()) page.kept["office:automatic-styles"] = automatic;
  if (!others.empty()) page.kept["office:master-styles"] = others;
  return page;
}

// A piece of an open paragraph: its runs up to an image, or the image.
struct PendingImage {
  std::string href;
  std::string caption;
  uint32_t width = kOdtReadImageWidthPx;
  std::optional<uint32_t> height;
  std::string frame;    // the frame as written, standing alone, when ours would differ
  std::string written;  // the frame as written, standing alone
};

// A picture's size in pixels (96 per inch) from its frame's lengths: the
// width as the model holds widths, the height at that width where the
// proportions are not three to four.
std::pair<uint32_t, std::optional<uint32_t>> frame_size(std::optional<uint32_t> width_twips,
                                                        std::optional<uint32_t> height_twips) {
  if (!width_twips || *width_twips == 0) return {kOdtReadImageWidthPx, std::nullopt};
  const uint64_t w = (uint64_t{*width_twips} + 7) / 15;
  const auto width = static_cast<uint32_t>(std::clamp<uint64_t>(w, 80, 720));
  if (!height_twips) return {width, std::nullopt};
  return {width, document::image_own_height_px(*width_twips, *height_twips, width)};
}

using Piece = std::variant<std::vector<DocxRun>, PendingImage>;

// Whether a frame element, or an element inside it, is one our writer
// writes for a picture.
bool frame_element_ours(const xml::Event& e) {
  auto only = [&e](std::initializer_list<std::string_view> allowed) {
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) return false;
      if (std::find(allowed.begin(), allowed.end(), (*a)->local_name()) == allowed.end())
        return false;
    }
    return true;
  };
  if (e.local_name() == "frame") return only({"name", "width", "height"});
  if (e.local_name() == "image") return only({"href", "type", "show", "actuate"});
  return false;
}

class BodyReader {
 public:
  BodyReader(zip::Archive& archive, StyleSheet& styles) : archive_(archive), styles_(styles) {}

  // The font faces content.xml declares, as written.
  const std::string& font_faces() const { return font_faces_; }

  // The references to footnotes of the model that kept XML holds (a table,
  // a page style), as kOdtNotesNamed lists them; empty for none.
  std::string footnotes_referenced_in(std::string_view kept) const {
    std::string named;
    if (kept.find("note-ref") == std::string_view::npos) return named;
    xml::Reader r(kept);
    for (auto e = r.next(); e && e->kind != xml::EventKind::kEof; e = r.next()) {
      if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
          e->local_name() != "note-ref") {
        continue;
      }
      const std::string name = xml::resolved_attribute(*e, "ref-name").value_or("");
      auto it = footnotes_named_.find(name);
      if (it != footnotes_named_.end()) named += name + '\t' + it->second + '\n';
    }
    return named;
  }
  // The tracked changes of the body (text:tracked-changes), as written.
  const std::string& tracked_changes() const { return tracked_changes_; }

  // Comments, then footnotes, as read.
  std::vector<document::DocxComment> notes() {
    std::vector<document::DocxComment> out = std::move(comments_);
    out.insert(out.end(), std::make_move_iterator(footnotes_.begin()),
               std::make_move_iterator(footnotes_.end()));
    return out;
  }

  Result<std::vector<DocxBlock>> read(std::string_view content) {
    content_ = content;
    auto walked = walk_odf_content(content, "odt", [&](const xml::Event& e) { return handle(e); });
    if (!walked) return fail(std::move(walked.error()));
    // What stood after the last block (a drawing, a container of no block)
    // goes with it.
    for (size_t i = blocks_.size(); !wrapper_open_.empty() && i-- > 0;) {
      if (std::optional<KeptForm>* kept = kept_of(blocks_[i])) {
        add_kept(*kept, kOdtClosing, wrapper_open_);
        if (std::string styles = automatic_styles_named(wrapper_open_); !styles.empty())
          add_kept(*kept, kOdtOpeningStyles, styles);
        wrapper_open_.clear();
      }
    }
    name_referenced_footnotes();
    return std::move(blocks_);
  }

 private:
  bool in_paragraph() const { return paragraph_depth_ > 0; }

  Status handle(const xml::Event& e) {
    auto handled = handle_event(e);
    if (!wrapper_open_.empty() && blocks_.size() > blocks_seen_) attach_opening();
    blocks_seen_ = blocks_.size();
    return handled;
  }

  // The kept form of a block that can hold one (a page break holds none).
  static std::optional<KeptForm>* kept_of(DocxBlock& block) {
    if (auto* p = std::get_if<DocxParagraph>(&block)) return &p->kept;
    if (auto* t = std::get_if<DocxTable>(&block)) return &t->kept;
    if (auto* i = std::get_if<DocxImage>(&block)) return &i->kept;
    return nullptr;
  }
  static void add_kept(std::optional<KeptForm>& kept, std::string_view key, std::string_view xml) {
    if (!kept) kept = KeptForm{};
    kept->xml[std::string(key)] += xml;
  }

  // The first block read inside the body-level containers that opened
  // before it carries their openings, as written.
  void attach_opening() {
    for (size_t i = blocks_seen_; i < blocks_.size(); ++i) {
      std::optional<KeptForm>* kept = kept_of(blocks_[i]);
      if (!kept) continue;
      add_kept(*kept, kOdtOpening, wrapper_open_);
      if (std::string styles = automatic_styles_named(wrapper_open_); !styles.empty())
        add_kept(*kept, kOdtOpeningStyles, styles);
      wrapper_open_.clear();
      return;
    }
  }

  // A body-level container of blocks (a section, a table of contents) ends:
  // the last block read inside it carries its end, or, where it held none,
  // the next block carries all of it.
  void close_wrapper(const xml::Event& e, size_t blocks_before) {
    const std::string close = "</" + std::string(e.qname) + ">";
    if (wrapper_open_.empty()) {
      for (size_t i = blocks_.size(); i-- > blocks_before;) {
        if (std::optional<KeptForm>* kept = kept_of(blocks_[i])) {
          add_kept(*kept, kOdtClosing, close);
          return;
        }
      }
    }
    wrapper_open_ += close;
  }

  Status handle_event(const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (e.kind == xml::EventKind::kStart) {
      scope_.enter(e, depth_++);
    } else if (e.kind == xml::EventKind::kEnd && depth_ > 0) {
      scope_.leave(--depth_);
      if (frame_ && frame_->depth == depth_) end_frame(e);
      slice_piece(e);
    }
    if (e.kind != xml::EventKind::kEnd) slice_piece(e);
    if (frame_ && frame_->depth < depth_ &&
        (e.kind == xml::EventKind::kStart || e.kind == xml::EventKind::kEmpty)) {
      if (!frame_element_ours(e)) frame_->foreign = true;
    }
    if (capture_) {
      capture(e, name);
      return {};
    }
    if (ignored_depth_ > 0) {
      if (e.kind == xml::EventKind::kStart) ++ignored_depth_;
      if (e.kind == xml::EventKind::kEnd && --ignored_depth_ == 0 && tracked_begin_) {
        const std::string_view whole =
            content_.substr(*tracked_begin_, tag_end(e) - *tracked_begin_);
        if (whole_ == Whole::kPiece) {
          keep_piece(std::move(piece_key_), whole);
        } else {
          (whole_ == Whole::kSource ? wrapper_open_ : tracked_changes_) += standalone(whole);
        }
        tracked_begin_.reset();
        whole_ = Whole::kTracked;
      }
      return {};
    }
    // Style definitions come before the body; they never sit in a paragraph.
    if (!in_paragraph() && table_depth_ == 0 && styles_.consume(e, true)) return {};
    switch (e.kind) {
      case xml::EventKind::kStart: return start(e, name, false);
      case xml::EventKind::kEmpty: return start(e, name, true);
      case xml::EventKind::kEnd: return end(e, name);
      case xml::EventKind::kText: text(e.raw); return {};
      default: return {};
    }
  }

  Status start(const xml::Event& e, std::string_view name, bool empty) {
    // Comments and footnotes are read as such; tracked deletions, endnotes
    // and picture descriptions carry text that is not part of the paragraph
    // they sit in.
    if (name == "annotation" && !empty) {
      flush();
      capture_ = Capture{};
      capture_->comment = true;
      capture_->name = xml::resolved_attribute(e, "name").value_or("");
      capture_->resolved = xml::resolved_attribute(e, "resolved") == "true";
      return {};
    }
    if (name == "annotation-end") {
      end_comment_range(xml::resolved_attribute(e, "name").value_or(""));
      return {};
    }
    if (name == "note" && !empty &&
        xml::resolved_attribute(e, "note-class").value_or("footnote") == "footnote") {
      flush();  // the text before the note is a run of its own: the note stands after it
      capture_ = Capture{};
      capture_->name = xml::resolved_attribute(e, "id").value_or("");
      return {};
    }
    // The tracked changes stand beside the body: the deleted text and who
    // changed what, which the marks among the runs point to.
    if (name == "tracked-changes" && !empty && !in_paragraph() && table_depth_ == 0)
      tracked_begin_ = e.offset;
    // A section or an index holds blocks the model reads; what it is (its
    // columns, its entries' source) goes with the first and last of them.
    if (!in_paragraph() && table_depth_ == 0 && e.prefix() == "text" && is_odt_container(name)) {
      const std::string_view whole = whole_tag(e);
      if (empty) {
        wrapper_open_ += standalone(whole);
        return {};
      }
      // The start tag stands alone closed; written, it stays open.
      const std::string tag = standalone(std::string(whole.substr(0, whole.size() - 1)) + "/>");
      if (!tag.ends_with("/>")) return {};
      wrapper_open_ += tag.substr(0, tag.size() - 2) + ">";
      wrappers_.push_back({depth_ - 1, blocks_.size(), name == "section" ? columns_of(e) : 0});
      return {};
    }
    if (!in_paragraph() && table_depth_ == 0 && !wrappers_.empty() && !empty &&
        wrappers_.back().depth + 1 == depth_ - 1 && name.ends_with("-source")) {
      tracked_begin_ = e.offset;
      whole_ = Whole::kSource;
      ignored_depth_ = 1;
      return {};
    }
    // Where the printing program's last layout began a page: between the
    // blocks it goes with the next one; inside a list, where a block's
    // opening would end the list, at the start of the next item's words.
    if (empty && !in_paragraph() && table_depth_ == 0 && e.prefix() == "text" &&
        name == "soft-page-break") {
      if (lists_.empty()) {
        keep_piece("text:soft-page-break", whole_tag(e));
      } else {
        list_page_break_ += standalone(whole_tag(e));
      }
      return {};
    }
    // What the model does not hold of a paragraph, or beside the blocks,
    // stays whole where it stood: a drawing (a text box, a shape), an
    // endnote with its text.
    std::optional<FrameLook> look;
    // A frame inside a picture's frame is looked at with it: each part of the
    // body is looked at once, however deep the frames nest.
    if (table_depth_ == 0 && !field_ && !frame_ && e.prefix() == "draw" && name == "frame" &&
        !empty) {
      look = look_at_frame(e);
      if (look->text_box && look->pictures == 1) return boxed_picture(e, *look);
    }
    if (table_depth_ == 0 && !field_ &&
        ((e.prefix() == "draw" && is_odt_drawing(name) &&
          (name != "frame" || (look && look->text_box))) ||
         (name == "note" && !empty && in_paragraph()))) {
      std::string key = std::string(e.prefix() == "draw" ? "draw:" : "text:") + std::string(name);
      if (empty) {
        keep_piece(std::move(key), whole_tag(e));
      } else {
        tracked_begin_ = e.offset;
        whole_ = Whole::kPiece;
        piece_key_ = std::move(key);
        ignored_depth_ = 1;
      }
      return {};
    }
    // A drawing in a table cell is the table's as drawn; its text is no
    // text of the cell.
    if (name == "tracked-changes" || name == "note" ||
        (table_depth_ > 0 && e.prefix() == "draw" && is_odt_drawing(name)) ||
        (e.prefix() == "svg" && (name == "title" || name == "desc"))) {
      if (!empty) ignored_depth_ = 1;
      return {};
    }
    // Marks and fields among the runs stand where they were, as written.
    if (in_paragraph() && table_depth_ == 0 && !field_ && e.prefix() == "text") {
      if (empty && is_odt_mark(name)) {
        keep_piece("text:" + std::string(name), whole_tag(e));
        return {};
      }
      if (!empty && is_odt_field(name)) {
        flush();
        field_ = Field{depth_ - 1, e.offset, std::string(name)};
        return {};
      }
      if (empty && is_odt_field(name)) {  // a field that shows nothing yet
        flush();
        add_field_run(std::string(name), standalone(whole_tag(e)));
        return {};
      }
    }
    if (name == "p" || name == "h") {
      if (table_depth_ > 0) return {};
      if (in_paragraph()) {
        if (!empty) ++paragraph_depth_;  // a text box inside the paragraph
        return {};
      }
      const std::string style_name = xml::resolved_attribute(e, "style-name").value_or("");
      if (empty) {
        const Style* own = styles_.find(style_name);
        if (own && own->automatic && own->master_page) {
          // An empty paragraph that starts a page style still starts it.
          begin_paragraph(e, name, style_name);
          paragraph_depth_ = 0;
          return end_paragraph();
        }
        if (styles_.breaks_page(style_name)) blocks_.push_back(document::DocxPageBreak{});
        return {};
      }
      begin_paragraph(e, name, style_name);
      if (!list_page_break_.empty())
        runs_.push_back(piece_run("text:soft-page-break", std::exchange(list_page_break_, {})));
      return {};
    }
    if (name == "list") {
      if (!empty) {
        std::string list_style = xml::resolved_attribute(e, "style-name").value_or("");
        if (list_style.empty() && !lists_.empty()) list_style = lists_.back();
        lists_.push_back(std::move(list_style));
      }
      return {};
    }
    if (name == "span") {
      if (!in_paragraph() || empty) return {};
      flush();
      formats_.push_back(format_);
      const std::string* kept = nullptr;
      if (auto style = xml::resolved_attribute(e, "style-name")) {
        styles_.text_format(*style, format_);
        // Our own bold and italic styles are the format itself.
        if (*style != "T_B" && *style != "T_I" && *style != "T_BI") kept = automatic_style(*style);
      }
      span_styles_.push_back(kept);
      return {};
    }
    if (name == "table") {
      if (empty) return {};
      if (table_depth_++ == 0) {
        rows_.clear();
        merges_.clear();
        has_header_ = false;
        table_begin_ = e.offset;
      }
      return {};
    }
    if (table_depth_ == 1 && !in_cell_ && name == "table-header-rows") {
      if (!empty && rows_.empty()) in_header_rows_ = true;
      return {};
    }
    if (table_depth_ == 1 && !in_cell_ && name == "table-row") {
      row_.clear();
      row_repeat_ = std::max<uint64_t>(1, count_attribute(e, "number-rows-repeated").value_or(1));
      if (row_repeat_ > kMaxOdtRowRepeat) {
        return fail("Failed reading content.xml in .odt: a table row repeats " +
                    std::to_string(row_repeat_) + " times, more than " +
                    std::to_string(kMaxOdtRowRepeat) + " (limit kMaxOdtRowRepeat)");
      }
      return {};
    }
    if (table_depth_ == 1 && !in_cell_ && (name == "table-cell" || name == "covered-table-cell")) {
      const uint64_t repeat =
          std::max<uint64_t>(1, count_attribute(e, "number-columns-repeated").value_or(1));
      if (name == "table-cell" && repeat == 1) {
        const uint64_t cols = count_attribute(e, "number-columns-spanned").value_or(1);
        const uint64_t rows = count_attribute(e, "number-rows-spanned").value_or(1);
        if (cols > 1 || rows > 1) {
          document::DocxCellMerge m;
          m.row = static_cast<uint32_t>(rows_.size());
          m.col = static_cast<uint32_t>(row_.size());
          m.row_span = static_cast<uint32_t>(std::clamp<uint64_t>(rows, 1, kMaxOdtRowCells));
          m.col_span = static_cast<uint32_t>(std::clamp<uint64_t>(cols, 1, kMaxOdtRowCells));
          merges_.push_back(m);
        }
      }
      if (row_.size() + repeat > kMaxOdtRowCells) {
        return fail("Failed reading content.xml in .odt: a table row has more than " +
                    std::to_string(kMaxOdtRowCells) + " cells (limit kMaxOdtRowCells)");
      }
      if (empty) {
        row_.insert(row_.end(), repeat, std::string());
      } else {
        cell_text_.clear();
        cell_repeat_ = repeat;
        in_cell_ = true;
      }
      return {};
    }
    if (name == "frame") {
      caption_ = xml::resolved_attribute(e, "name").value_or(std::string(kOdtDefaultCaption));
      std::optional<uint32_t> width, height;
      if (auto v = xml::resolved_attribute(e, "width")) width = length_twips(*v);
      if (auto v = xml::resolved_attribute(e, "height")) height = length_twips(*v);
      frame_size_ = frame_size(width, height);
      if (!empty) {
        frame_ = Frame{depth_ - 1, e.offset, !frame_element_ours(e), {}};
      }
      return {};
    }
    if (name == "a") {
      if (empty || !in_paragraph() || table_depth_ > 0) return {};
      flush();
      links_.push_back(xml::resolved_attribute(e, "href").value_or(""));
      return {};
    }
    if (name == "image") {
      if (auto href = xml::resolved_attribute(e, "href")) return image(*href);
      return {};
    }
    if (name == "s" || name == "tab" || name == "line-break") {
      std::string* target = in_cell_ ? &cell_text_ : in_paragraph() ? &text_ : nullptr;
      if (!target) return {};
      if (name == "tab") {
        *target += '\t';
      } else if (name == "line-break") {
        *target += '\n';
      } else {
        const uint64_t count = count_attribute(e, "c").value_or(1);
        if (count > kMaxOdtSpaceRepeat) {
          return fail("Failed reading content.xml in .odt: a space element repeats " +
                      std::to_string(count) + " times, more than " +
                      std::to_string(kMaxOdtSpaceRepeat) + " (limit kMaxOdtSpaceRepeat)");
        }
        target->append(std::max<uint64_t>(count, 1), ' ');
      }
      return {};
    }
    return {};
  }

  void begin_paragraph(const xml::Event& e, std::string_view name, const std::string& style_name) {
    paragraph_depth_ = 1;
    footnote_ids_.clear();
    footnote_places_.clear();
    pieces_.clear();
    runs_.clear();
    text_.clear();
    formats_.clear();
    page_break_ = styles_.breaks_page(style_name);
    paragraph_style_ = nullptr;
    paragraph_named_ = style_name;
    paragraph_ours_ = false;
    if (const Style* own = styles_.find(style_name); own && own->automatic) {
      paragraph_style_ = automatic_style(style_name);
      paragraph_ours_ = !paragraph_style_;
      // A page style of its own starts a page, but on the first.
      if (own->master_page && !blocks_.empty()) page_break_ = true;
      switches_page_ = own->master_page;
    } else {
      switches_page_ = false;
    }
    span_styles_.clear();
    format_ = RunFormat{};
    // Formatting of the paragraph's own automatic style applies to all its
    // text; named styles (headings, quotations) are the paragraph's kind.
    if (const Style* own = styles_.find(style_name); own && own->automatic)
      format_.apply(own->text);
    // The colour of a named style (a heading's) stays with its text.
    if (!format_.color) format_.color = styles_.colour_of(style_name);
    indent_level_ = 0;
    list_kind_.reset();
    if (name == "h") {
      const std::string level = xml::resolved_attribute(e, "outline-level").value_or("1");
      style_ = level == "1" ? "h1" : level == "2" ? "h2" : "h3";
    } else if (!lists_.empty()) {
      const size_t depth = lists_.size();
      style_ = styles_.numbered(lists_.back(), depth) ? "ordered" : "bullet";
      list_kind_ = style_;
      indent_level_ = static_cast<uint32_t>(depth - 1);
    } else if (auto level = styles_.heading_level(style_name)) {
      style_ = *level == 1 ? "h1" : *level == 2 ? "h2" : "h3";
    } else if (styles_.derives_from(style_name, "Quotations")) {
      style_ = "quote";
    } else {
      style_ = "normal";
    }
    align_ = styles_.align_of(style_name);
    // One indent level per 480 twips of left margin (to the nearest, as
    // margins are written in centimetres), as in DOCX; list items and quotes
    // are indented by what they are.
    if (lists_.empty() && style_ != "quote") {
      indent_level_ = static_cast<uint32_t>(
          std::min<uint64_t>((uint64_t{styles_.margin_of(style_name)} + 240) / 480, 6));
    }
  }

  Status end(const xml::Event& e, std::string_view name) {
    if (!wrappers_.empty() && wrappers_.back().depth == depth_ && e.prefix() == "text" &&
        is_odt_container(name)) {
      close_wrapper(e, wrappers_.back().blocks);
      if (wrappers_.size() == 1 && wrappers_.back().columns >= 1)
        mark_section(wrappers_.back().blocks, wrappers_.back().columns);
      wrappers_.pop_back();
      return {};
    }
    if (field_ && field_->depth == depth_) {
      end_field(e);
      return {};
    }
    if (name == "p" || name == "h") {
      if (table_depth_ > 0 || !in_paragraph()) return {};
      if (--paragraph_depth_ == 0) return end_paragraph();
      return {};
    }
    if (name == "a") {
      if (!in_paragraph() || table_depth_ > 0 || links_.empty()) return {};
      flush();
      links_.pop_back();
      return {};
    }
    if (name == "span") {
      if (!in_paragraph()) return {};
      flush();
      if (!formats_.empty()) {
        format_ = std::move(formats_.back());
        formats_.pop_back();
      }
      if (!span_styles_.empty()) span_styles_.pop_back();
      return {};
    }
    if (name == "list") {
      if (!lists_.empty()) lists_.pop_back();
      return {};
    }
    if (name == "table") {
      if (table_depth_ == 0) return {};
      if (--table_depth_ == 0 && !rows_.empty()) {
        DocxTable table;
        table.rows = std::move(rows_);
        table.has_header = has_header_;
        table.merges = std::move(merges_);
        // The table as drawn, with the drawings and pictures its cells
        // hold (the parts these name are carried beside it).
        const std::string_view slice = content_.substr(table_begin_, tag_end(e) - table_begin_);
        if (!written_by_us(table, slice)) {
          std::string xml = standalone(slice);
          KeptForm kept{kept_digest(document::table_grid_fields(table)), {}};
          if (std::string styles = automatic_styles_named(xml); !styles.empty())
            kept.xml["office:automatic-styles"] = std::move(styles);
          kept.xml["table:table"] = std::move(xml);
          table.kept = std::move(kept);
        }
        blocks_.push_back(std::move(table));
        rows_.clear();
        merges_.clear();
      }
      return {};
    }
    if (table_depth_ == 1 && !in_cell_ && name == "table-header-rows") {
      in_header_rows_ = false;
      return {};
    }
    if (table_depth_ == 1 && !in_cell_ && name == "table-row") {
      if (!row_.empty()) {
        if (rows_.empty() && in_header_rows_) has_header_ = true;
        rows_.insert(rows_.end(), row_repeat_, row_);
      }
      row_.clear();
      return {};
    }
    if (table_depth_ == 1 && in_cell_ && (name == "table-cell" || name == "covered-table-cell")) {
      row_.insert(row_.end(), cell_repeat_, std::string(trim_white_space(cell_text_)));
      in_cell_ = false;
    }
    return {};
  }

  void text(std::string_view raw) {
    std::string* target = in_cell_                                ? &cell_text_
                          : (table_depth_ == 0 && in_paragraph()) ? &text_
                                                                  : nullptr;
    if (target) append_odf_text("content.xml", raw, *target);
  }

  void flush() {
    if (text_.empty()) return;
    DocxRun run = format_.run(std::move(text_));
    if (!links_.empty() && !links_.back().empty()) run.link_url = links_.back();
    keep_run_style(run);
    run.comment_ids = open_comments_;
    anchored_.insert(open_comments_.begin(), open_comments_.end());
    runs_.push_back(std::move(run));
    text_.clear();
  }

  // The span style the run shows, as written, when it is one of the body's.
  void keep_run_style(DocxRun& run) const {
    for (size_t i = span_styles_.size(); i-- > 0;) {
      if (!span_styles_[i]) continue;
      run.kept = KeptForm{kept_digest(document::run_format_fields(run)),
                          {{"style:style", *span_styles_[i]}}};
      return;
    }
  }

  // Whether our writer writes the table so (a cheap look at its first tag
  // before it is written again).
  static bool written_by_us(const DocxTable& table, std::string_view slice) {
    static constexpr std::string_view kOurs = "<table:table table:name=\"";
    if (!slice.starts_with(kOurs)) return false;
    const size_t end = slice.find('"', kOurs.size());
    if (end == std::string_view::npos) return false;
    const std::string ours = odt_table_xml(table, slice.substr(kOurs.size(), end - kOurs.size()));
    // Ours stands indented on lines of its own.
    return ours.size() == slice.size() + 7 &&
           std::string_view(ours).substr(6, slice.size()) == slice;
  }

  // A reference to a footnote names the footnote as the model does, beside
  // the field as written: the writer names footnotes anew.
  void name_referenced_footnotes() {
    if (footnotes_named_.empty()) return;
    for (DocxBlock& block : blocks_) {
      if (auto* t = std::get_if<DocxTable>(&block)) {
        name_footnotes_in_table(*t);
        continue;
      }
      auto* p = std::get_if<DocxParagraph>(&block);
      if (!p) continue;
      for (DocxRun& run : p->runs) {
        const std::string* field = kept_xml(run.kept, "text:note-ref");
        if (!field) continue;
        xml::Reader r(*field);
        auto e = r.next();
        if (!e || (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty))
          continue;
        auto it = footnotes_named_.find(xml::resolved_attribute(*e, "ref-name").value_or(""));
        if (it != footnotes_named_.end()) run.kept->xml[std::string(kOdtNoteNamed)] = it->second;
      }
    }
  }

  // The same for the references a table kept as written holds.
  void name_footnotes_in_table(DocxTable& table) {
    const std::string* kept = kept_xml(table.kept, "table:table");
    if (!kept) return;
    if (std::string named = footnotes_referenced_in(*kept); !named.empty())
      table.kept->xml[std::string(kOdtNotesNamed)] = std::move(named);
  }

  // A piece the model does not hold, kept as written where it stood: among
  // the runs of the open paragraph as a run of no text, with the automatic
  // styles it names; at body level with the next block read.
  void keep_piece(std::string key, std::string_view element) {
    std::string xml = standalone(element);
    if (!in_paragraph()) {
      wrapper_open_ += xml;
      return;
    }
    flush();
    runs_.push_back(piece_run(std::move(key), std::move(xml)));
  }
  // A run of no text that stands for a piece (standing alone) where it stood.
  DocxRun piece_run(std::string key, std::string xml) const {
    DocxRun piece;
    piece.kept = KeptForm{};
    if (std::string styles = automatic_styles_named(xml); !styles.empty())
      piece.kept->xml["office:automatic-styles"] = std::move(styles);
    piece.kept->xml[std::move(key)] = std::move(xml);
    return piece;
  }

  // Pictures that stand among the words of the paragraph (as a character,
  // anchored to one or to the paragraph) stay there: the paragraph is read
  // as one, each frame a piece among its runs as written, whose picture the
  // package carries (one it cannot show is left out). A paragraph that
  // shows only pictures keeps them as pictures of the model.
  Status keep_pictures_among_words() {
    bool words = false, frames = true;
    for (const Piece& piece : pieces_) {
      if (const auto* runs = std::get_if<std::vector<DocxRun>>(&piece)) {
        for (const DocxRun& run : *runs) words = words || !run.text.empty();
      } else {
        frames = frames && !std::get<PendingImage>(piece).written.empty();
      }
    }
    if (!words || !frames || pieces_.size() < 2) return {};
    std::vector<DocxRun> runs;
    std::vector<size_t> first(pieces_.size(), 0);  // of each piece among the runs
    for (size_t i = 0; i < pieces_.size(); ++i) {
      first[i] = runs.size();
      if (auto* piece_runs = std::get_if<std::vector<DocxRun>>(&pieces_[i])) {
        runs.insert(runs.end(), std::make_move_iterator(piece_runs->begin()),
                    std::make_move_iterator(piece_runs->end()));
      } else {
        PendingImage& pending = std::get<PendingImage>(pieces_[i]);
        auto url = picture_url(pending.href);
        if (!url) return fail(std::move(url.error()));
        if (*url) runs.push_back(piece_run("draw:frame", std::move(pending.written)));
      }
    }
    for (FootnotePlace& place : footnote_places_) {
      place.runs += place.piece < first.size() ? first[place.piece] : runs.size();
      place.piece = 0;
    }
    pieces_.clear();
    pieces_.emplace_back(std::move(runs));
    return {};
  }

  // What a frame that starts at `e` holds: whether a text box, and the
  // pictures it shows with the frame of the first.
  struct FrameLook {
    bool text_box = false;
    size_t pictures = 0;
    std::string href, name, width, height;
  };
  FrameLook look_at_frame(const xml::Event& e) const {
    FrameLook look;
    xml::Reader r(content_.substr(e.offset));
    size_t depth = 0;
    std::string name, width, height;  // of the innermost frame open
    for (auto ev = r.next(); ev && ev->kind != xml::EventKind::kEof; ev = r.next()) {
      if (ev->kind == xml::EventKind::kEnd) {
        if (--depth == 0) break;
        continue;
      }
      if (ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty) continue;
      const std::string_view local = ev->local_name();
      if (depth == 1 && local == "text-box") look.text_box = true;
      if (local == "frame") {
        name = xml::resolved_attribute(*ev, "name").value_or(std::string(kOdtDefaultCaption));
        width = xml::resolved_attribute(*ev, "width").value_or("");
        height = xml::resolved_attribute(*ev, "height").value_or("");
      } else if (local == "image" && ev->prefix() == "draw" && ++look.pictures == 1) {
        look.href = xml::resolved_attribute(*ev, "href").value_or("");
        look.name = name;
        look.width = width;
        look.height = height;
      }
      if (ev->kind == xml::EventKind::kStart) ++depth;
      if (depth == 0) break;
    }
    return look;
  }

  // A text box that shows one picture (a picture with its caption) is that
  // picture, the text box kept whole as its frame.
  Status boxed_picture(const xml::Event& e, const FrameLook& look) {
    caption_ = look.name;
    frame_size_ = frame_size(length_twips(look.width), length_twips(look.height));
    frame_ = Frame{depth_ - 1, e.offset, true, {}};
    ignored_depth_ = 1;
    return image(look.href);
  }

  // At a field's end: a run of the text it shows, the field kept with it.
  void end_field(const xml::Event& e) {
    Field field = std::move(*field_);
    field_.reset();
    add_field_run(field.name, standalone(content_.substr(field.begin, tag_end(e) - field.begin)));
  }
  void add_field_run(const std::string& name, std::string xml) {
    DocxRun run = format_.run(std::move(text_));
    text_.clear();
    keep_run_style(run);
    if (!run.kept) run.kept = KeptForm{kept_digest(document::run_format_fields(run)), {}};
    // The data style it shows its value in (a date's form), kept beside it.
    if (std::string styles = automatic_styles_named(xml); !styles.empty())
      run.kept->xml["office:automatic-styles"] = std::move(styles);
    run.kept->xml["text:" + name] = std::move(xml);
    run.comment_ids = open_comments_;
    anchored_.insert(open_comments_.begin(), open_comments_.end());
    runs_.push_back(std::move(run));
  }

  // The end of a tag: past the `>` of a start or empty-element tag, or of an end tag.
  size_t tag_end(const xml::Event& e) const {
    const size_t from = e.kind == xml::EventKind::kEnd
                            ? e.offset
                            : static_cast<size_t>(e.raw.data() + e.raw.size() - content_.data());
    const size_t gt = content_.find('>', from);
    return gt == std::string_view::npos ? content_.size() : gt + 1;
  }
  std::string_view whole_tag(const xml::Event& e) const {
    return content_.substr(e.offset, tag_end(e) - e.offset);
  }
  std::string standalone(std::string_view element) const {
    return xml::standalone_element(element, scope_, [](std::string_view p, std::string_view uri) {
      return bound_in_our_content(p, uri);
    });
  }

  // The body's automatic style of that name as written, if any, unless our
  // writer would write it so (it says no more than the model holds).
  const std::string* automatic_style(std::string_view name) {
    auto it = automatic_.find(name);
    if (it == automatic_.end()) return nullptr;
    auto [known, added] = ours_.try_emplace(it->first, false);
    if (added) known->second = written_by_us(it->first, it->second);
    return known->second ? nullptr : &it->second;
  }
  bool written_by_us(const std::string& name, const std::string& xml) const {
    const Style* style = styles_.find(name);
    if (!style) return false;
    xml::Reader reader(xml);
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) return false;
    const std::string family = xml::resolved_attribute(*e, "family").value_or("");
    if (family == "paragraph") {
      // On a named style of the file's own, it is the paragraph's style.
      if (!style->parent.empty() && !paragraph_style_named_ours(style->parent)) return false;
      const uint32_t indent = static_cast<uint32_t>(
          std::min<uint64_t>((uint64_t{style->margin_left.value_or(0)} + 240) / 480, 6));
      return odt_paragraph_style_xml(name, style->parent, style->align.value_or("left"), indent) ==
             xml;
    }
    if (family != "text") return false;
    RunFormat format;
    format.apply(style->text);
    return odt_text_style_xml(name, format.run({})) == xml;
  }
  // The columns of the section `e` opens, by its automatic style.
  uint32_t columns_of(const xml::Event& e) const {
    auto style = automatic_.find(xml::resolved_attribute(e, "style-name").value_or(""));
    if (style == automatic_.end()) return 1;
    xml::Reader reader(style->second);
    for (auto t = reader.next(); t && t->kind != xml::EventKind::kEof; t = reader.next()) {
      if ((t->kind != xml::EventKind::kStart && t->kind != xml::EventKind::kEmpty) ||
          t->local_name() != "columns") {
        continue;
      }
      const auto n = count_attribute(*t, "column-count");
      return n ? static_cast<uint32_t>(std::clamp<uint64_t>(*n, 1, 3)) : 1;
    }
    return 1;
  }

  // A section of the body, for a format that ends its sections on
  // paragraphs: its last paragraph ends it in its columns, the one before it
  // ends the section before in one.
  void mark_section(size_t first, uint32_t columns) {
    if (blocks_.size() <= first) return;
    auto* last = std::get_if<DocxParagraph>(&blocks_.back());
    if (!last) return;
    last->section_columns = columns;
    if (first == 0) return;
    if (auto* before = std::get_if<DocxParagraph>(&blocks_[first - 1]);
        before && !before->section_columns)
      before->section_columns = 1;
  }

  // The body's automatic styles that `xml` names, with those they name.
  std::string automatic_styles_named(std::string_view xml) const {
    std::vector<std::string> names;
    add_style_references(xml, names);
    std::set<std::string, std::less<>> seen;
    std::string out;
    for (size_t i = 0; i < names.size() && i < 4096; ++i) {
      if (!seen.insert(names[i]).second) continue;
      auto style = automatic_.find(names[i]);  // ours too: the kept piece names them
      if (style == automatic_.end()) continue;
      out += style->second;
      add_style_references(style->second, names);
    }
    return out;
  }

  // Pieces of content.xml kept as written: the automatic styles and the font
  // faces it declares.
  void slice_piece(const xml::Event& e) {
    if (e.kind == xml::EventKind::kEnd) {
      if (piece_ && piece_->depth == depth_) {
        store_piece(content_.substr(piece_->begin, tag_end(e) - piece_->begin));
        piece_.reset();
      }
      if (depth_ == 1) declarations_ = Declarations::kNone;
      return;
    }
    if (e.kind != xml::EventKind::kStart && e.kind != xml::EventKind::kEmpty) return;
    const bool start = e.kind == xml::EventKind::kStart;
    const size_t depth = start ? depth_ - 1 : depth_;
    if (depth == 1 && start) {
      const std::string_view name = e.local_name();
      declarations_ = name == "automatic-styles"  ? Declarations::kStyles
                      : name == "font-face-decls" ? Declarations::kFonts
                                                  : Declarations::kNone;
      return;
    }
    if (depth != 2 || declarations_ == Declarations::kNone || piece_) return;
    piece_name_ = xml::resolved_attribute(e, "name").value_or("");
    if (start) {
      piece_ = Slice{depth, e.offset};
    } else {
      store_piece(whole_tag(e));
    }
  }
  void store_piece(std::string_view element) {
    if (declarations_ == Declarations::kFonts) {
      font_faces_ += standalone(element);
    } else if (!piece_name_.empty()) {
      automatic_.try_emplace(piece_name_, standalone(element));  // the first of a name holds
    }
  }

  // A comment that takes in no text stands where it was met, as a run of
  // no text; outside a paragraph it has no place and stays unattached.
  void mark_comment_point(const std::string& id) {
    if (anchored_.contains(id) || !in_paragraph() || table_depth_ > 0) return;
    DocxRun point;
    point.comment_ids.push_back(id);
    runs_.push_back(std::move(point));
    anchored_.insert(id);
  }

  void end_comment_range(const std::string& name) {
    auto it = range_ids_.find(name);
    if (name.empty() || it == range_ids_.end()) return;
    flush();
    const std::string id = it->second;
    std::erase(open_comments_, id);
    mark_comment_point(id);
  }

  // The text of a comment or a footnote: its paragraphs joined by line
  // ends; the author and date of a comment from their own elements.
  void capture(const xml::Event& e, std::string_view name) {
    Capture& c = *capture_;
    switch (e.kind) {
      case xml::EventKind::kStart:
        ++c.depth;
        if (name == "creator" && c.comment)
          c.field = Capture::Field::kAuthor;
        else if (name == "date" && c.comment)
          c.field = Capture::Field::kDate;
        else if (name == "note-citation")
          c.field = Capture::Field::kSkip;
        else if (name == "p" || name == "h") {
          if (c.paragraphs++ > 0) c.text += '\n';
        }
        return;
      case xml::EventKind::kEmpty:
        if (c.field != Capture::Field::kBody) return;
        if (name == "s")
          c.text.append(
              std::clamp<uint64_t>(count_attribute(e, "c").value_or(1), 1, kMaxOdtSpaceRepeat),
              ' ');
        else if (name == "tab")
          c.text += '\t';
        else if (name == "line-break")
          c.text += '\n';
        return;
      case xml::EventKind::kEnd:
        if (name == "creator" || name == "date" || name == "note-citation")
          c.field = Capture::Field::kBody;
        if (c.depth > 0) {
          --c.depth;
          return;
        }
        finish_capture();  // the end of the comment or note itself
        return;
      case xml::EventKind::kText: {
        std::string* target = c.field == Capture::Field::kAuthor ? &c.author
                              : c.field == Capture::Field::kDate ? &c.date
                              : c.field == Capture::Field::kBody ? &c.text
                                                                 : nullptr;
        if (target) append_odf_text("content.xml", e.raw, *target);
        return;
      }
      default: return;
    }
  }

  void finish_capture() {
    Capture c = std::move(*capture_);
    capture_.reset();
    document::DocxComment record;
    record.text = trim_white_space(c.text);
    if (c.comment) {
      ++comment_count_;
      record.id = c.name.empty() ? "c-" + std::to_string(comment_count_) : c.name;
      record.author = trim_white_space(c.author);
      record.date = trim_white_space(c.date);
      document::take_comment_quote(record);
      record.resolved = c.resolved;
      record.kind = "comment";
      comments_.push_back(record);
      if (c.name.empty() || range_ids_.contains(c.name)) {
        mark_comment_point(record.id);
      } else {
        range_ids_.emplace(c.name, record.id);
        open_comments_.push_back(record.id);
      }
      return;
    }
    ++footnote_count_;
    record.id = "fn-" + std::to_string(footnote_count_);
    record.quote = "Nota [" + std::to_string(footnote_count_) + "]";
    record.date = std::string(kOdtFootnoteDate);
    record.kind = "footnote";
    // A footnote in a table stays with the table as written, under a name
    // the writer gives it there: references to it name it so.
    if (in_paragraph() && table_depth_ == 0) {
      if (!c.name.empty()) footnotes_named_.try_emplace(c.name, record.id);
      footnote_ids_.push_back(record.id);
      footnote_places_.push_back({pieces_.size(), runs_.size(), record.id});
    }
    footnotes_.push_back(std::move(record));
  }

  Status image(const std::string& href) {
    if (table_depth_ > 0) return {};
    PendingImage pending{href, caption_, frame_size_.first, frame_size_.second, {}, {}};
    if (!in_paragraph()) {
      // A frame anchored outside any paragraph still shows its picture.
      auto block = image_block(pending);
      if (!block) return fail(std::move(block.error()));
      if (*block) {
        blocks_.push_back(std::move(**block));
        if (frame_) frame_->target = Target{true, blocks_.size() - 1};
      }
      return {};
    }
    flush();
    if (!runs_.empty()) pieces_.emplace_back(std::move(runs_));
    runs_.clear();
    pieces_.emplace_back(std::move(pending));
    if (frame_) frame_->target = Target{false, pieces_.size() - 1};
    return {};
  }

  Status end_paragraph() {
    flush();
    if (!runs_.empty()) pieces_.emplace_back(std::move(runs_));
    runs_.clear();
    if (auto kept = keep_pictures_among_words(); !kept) return kept;
    if (page_break_) blocks_.push_back(document::DocxPageBreak{});
    // The footnotes of the paragraph go with its last text, or stand alone.
    size_t last_text = pieces_.size();
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (std::holds_alternative<std::vector<DocxRun>>(pieces_[i])) last_text = i;
    }
    if (last_text == pieces_.size() && (!footnote_ids_.empty() || switches_page_)) {
      // An empty paragraph still holds its notes, or the page style it starts.
      pieces_.emplace_back(std::vector<DocxRun>{});
      last_text = pieces_.size() - 1;
    }
    const std::string* kept_style = paragraph_style_;
    // A named style of the file's own the paragraph refers to.
    const bool ours =
        paragraph_ours_ || paragraph_named_.empty() || paragraph_style_named_ours(paragraph_named_);
    bool kept_named = !kept_style && !ours && styles_.find(paragraph_named_);
    // A list style of the file's own the item is in.
    const std::string list_style = list_kind_ && !lists_.empty() ? lists_.back() : std::string();
    bool kept_list = !list_style.empty() && list_style != "L_Bullet" && list_style != "L_Numbered";
    for (size_t i = 0; i < pieces_.size(); ++i) {
      Piece& piece = pieces_[i];
      if (auto* runs = std::get_if<std::vector<DocxRun>>(&piece)) {
        DocxParagraph p;
        p.style = style_;
        p.align = align_;
        p.indent_level = indent_level_;
        p.list_kind = list_kind_;
        p.runs = std::move(*runs);
        if (i == last_text) {
          p.footnote_ids = std::move(footnote_ids_);
          std::vector<std::pair<size_t, std::string>> places;
          for (const FootnotePlace& place : footnote_places_) {
            if (place.piece == i) places.emplace_back(place.runs, place.id);
          }
          document::place_footnotes(p.runs, places);
        }
        if (kept_style || kept_named || kept_list) {
          // The first piece carries the paragraph's style as written.
          p.kept = KeptForm{
              kept_digest(document::paragraph_fields(p)),
              {{"text:p", "<text:p text:style-name=\"" + xml_escape(paragraph_named_) + "\"/>"}}};
          if (kept_style) p.kept->xml["style:style"] = *kept_style;
          if (kept_list) {
            std::string list = "<text:list text:style-name=\"" + xml_escape(list_style) + "\"/>";
            auto [named, added] = list_styles_.try_emplace(list_style);
            if (added) named->second = automatic_styles_named(list);
            if (!named->second.empty()) p.kept->xml["office:automatic-styles"] = named->second;
            p.kept->xml["text:list"] = std::move(list);
          }
          kept_style = nullptr;
          kept_named = kept_list = false;
        }
        blocks_.push_back(std::move(p));
      } else {
        const auto& pending = std::get<PendingImage>(piece);
        auto block = image_block(pending);
        if (!block) return fail(std::move(block.error()));
        if (!*block) continue;
        // A frame as written stays in the paragraph it stood in: with the
        // text after it, else with the text before it.
        auto text_at = [this](size_t at) {
          return at < pieces_.size() && std::holds_alternative<std::vector<DocxRun>>(pieces_[at]);
        };
        std::optional<KeptForm>& kept = std::get<DocxImage>(**block).kept;
        if (kept && (text_at(i + 1) || (i > 0 && text_at(i - 1))))
          kept->xml[std::string(kOdtGlued)] = text_at(i + 1) ? "next" : "previous";
        blocks_.push_back(std::move(**block));
      }
    }
    pieces_.clear();
    footnote_ids_.clear();
    footnote_places_.clear();
    return {};
  }

  // The image block of a picture in the package, nothing when `href` names
  // no readable picture in it; an error when reading it would pass a limit.
  Result<std::optional<DocxBlock>> image_block(const PendingImage& pending) {
    auto url = picture_url(pending.href);
    if (!url) return fail(std::move(url.error()));
    if (!*url) return std::optional<DocxBlock>();
    DocxImage image;
    image.data_url = **url;
    image.caption = pending.caption;
    image.width_px = pending.width;
    image.height_px = pending.height;
    image.align = "center";
    if (!pending.frame.empty()) keep_frame(image, pending.frame);
    return std::optional<DocxBlock>(std::move(image));
  }

  // The frame as written, with the automatic styles it names (its graphic
  // style: its wrap and place).
  void keep_frame(DocxImage& image, std::string frame) const {
    std::string styles = automatic_styles_named(frame);
    // What it already carries (a drawing that stood before it) stays.
    std::optional<KeptForm> before = std::move(image.kept);
    image.kept =
        KeptForm{kept_digest(document::image_fields(image)), {{"draw:frame", std::move(frame)}}};
    if (!styles.empty()) image.kept->xml["office:automatic-styles"] = std::move(styles);
    if (before) image.kept->xml.merge(before->xml);
  }

  // At a frame's end: the picture it showed keeps it as written when ours
  // would not write it so.
  void end_frame(const xml::Event& e) {
    Frame frame = std::move(*frame_);
    frame_.reset();
    if (!frame.target) return;
    const size_t end = content_.find('>', e.offset);
    if (end == std::string_view::npos) return;
    if (!frame.foreign && frame.target->block) return;
    std::string xml = standalone(content_.substr(frame.begin, end + 1 - frame.begin));
    if (frame.target->block) {
      if (auto* image = std::get_if<DocxImage>(&blocks_[frame.target->index]))
        keep_frame(*image, std::move(xml));
    } else if (auto* pending = std::get_if<PendingImage>(&pieces_[frame.target->index])) {
      // Among the words it stays as written; alone, ours is as good where
      // it says no more than ours would.
      pending->written = xml;
      if (frame.foreign) pending->frame = std::move(xml);
    }
  }

  Result<std::optional<std::string>> picture_url(std::string_view href) {
    while (href.starts_with("./")) href.remove_prefix(2);
    if (auto cached = pictures_.find(std::string(href)); cached != pictures_.end()) {
      return cached->second;
    }
    std::optional<std::string> url;
    if (zip::validate_entry_name(href) && !href.ends_with('/') &&
        href.find(':') == std::string_view::npos) {
      if (auto index = archive_.find(href)) {
        const zip::EntryInfo& info = archive_.entry(*index);
        auto bytes = archive_.read(*index);
        if (!bytes &&
            (info.size > kMaxEntryBytes || archive_.total_read() + info.size > kMaxInflatedBytes)) {
          return fail("Failed reading " + info.name + " in .odt: " + bytes.error());
        }
        if (bytes) url = data_url(href, *bytes);
      }
    }
    // The frame goes with its picture (a save names only parts it carries):
    // said once for each part named.
    if (!url) {
      note_read_damage("content.xml: l'immagine \"" + std::string(href) +
                       "\" manca dal pacchetto o non \u00e8 un'immagine, riquadro tralasciato");
    }
    pictures_.emplace(std::string(href), url);
    return url;
  }

  static std::optional<std::string> data_url(std::string_view name, const std::string& bytes) {
    std::string_view type;
    if (auto sniffed = sniff_picture_type(bytes)) {
      type = sniffed->media_type;
    } else {
      const std::string lower = ascii_lower(name);
      if (lower.ends_with(".jpg") || lower.ends_with(".jpeg"))
        type = "image/jpeg";
      else if (lower.ends_with(".png"))
        type = "image/png";
      else
        return std::nullopt;  // not a picture we can name
    }
    return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
  }

  // Where a frame's picture went: a block, or a piece of the open paragraph.
  struct Target {
    bool block = false;
    size_t index = 0;
  };
  struct Frame {
    size_t depth = 0;  // element depth of its start tag
    size_t begin = 0;
    bool foreign = false;
    std::optional<Target> target;
  };

  struct Slice {
    size_t depth = 0;  // element depth of its start tag
    size_t begin = 0;
  };
  enum class Declarations { kNone, kStyles, kFonts };
  // A text field open in a paragraph.
  struct Field {
    size_t depth = 0;
    size_t begin = 0;
    std::string name;
  };

  struct Capture {
    enum class Field { kBody, kAuthor, kDate, kSkip };
    bool comment = false;  // else a footnote
    std::string name;      // a comment's range name, a footnote's id
    bool resolved = false;
    int depth = 0;  // elements open inside the comment or note
    Field field = Field::kBody;
    size_t paragraphs = 0;
    std::string text, author, date;
  };

  zip::Archive& archive_;
  StyleSheet& styles_;
  std::string_view content_;
  xml::NamespaceScope scope_;
  size_t depth_ = 0;
  std::optional<Frame> frame_;  // the frame open, for its picture
  std::optional<Field> field_;
  std::optional<Slice> piece_;  // an automatic style or font face open
  std::string piece_name_;
  Declarations declarations_ = Declarations::kNone;
  std::map<std::string, std::string, std::less<>> automatic_;  // automatic styles as written
  std::map<std::string_view, bool> ours_;  // automatic style -> our writer writes it so
  std::map<std::string, std::string, std::less<>> list_styles_;  // list style -> styles it names
  std::string font_faces_;
  std::vector<const std::string*> span_styles_;   // the automatic style of each span open
  const std::string* paragraph_style_ = nullptr;  // the open paragraph's automatic style
  std::string paragraph_named_;                   // the style name it gives
  bool paragraph_ours_ = false;                   // an automatic style our writer writes so
  bool switches_page_ = false;                    // it starts a page style
  size_t table_begin_ = 0;                        // where the outermost table open starts
  std::pair<uint32_t, std::optional<uint32_t>> frame_size_{kOdtReadImageWidthPx, std::nullopt};
  std::vector<std::string> links_;  // targets of the links open
  std::vector<DocxBlock> blocks_;
  std::vector<document::DocxComment> comments_, footnotes_;
  std::optional<Capture> capture_;
  std::vector<std::string> open_comments_;                     // ranges open, in the order opened
  std::map<std::string, std::string, std::less<>> range_ids_;  // range name -> comment id
  std::set<std::string, std::less<>> anchored_;                // comments some run carries
  size_t comment_count_ = 0;
  size_t footnote_count_ = 0;
  std::vector<std::string> footnote_ids_;                            // of the open paragraph
  std::map<std::string, std::string, std::less<>> footnotes_named_;  // id as written -> read
  struct FootnotePlace {
    size_t piece, runs;  // the pieces and the runs of its piece read before it
    std::string id;
  };
  std::vector<FootnotePlace> footnote_places_;
  int paragraph_depth_ = 0;
  int ignored_depth_ = 0;
  std::optional<size_t> tracked_begin_;  // of what is kept whole, while open
  // What is kept whole: the body's tracked changes, an index's source, a piece.
  enum class Whole { kTracked, kSource, kPiece };
  Whole whole_ = Whole::kTracked;
  std::string piece_key_;  // the kept name of the piece open
  struct Wrapper {
    size_t depth, blocks;  // its element depth, the blocks read before it
    uint32_t columns;      // a section's, by its style; 0 for another container
  };
  std::vector<Wrapper> wrappers_;  // the body-level containers open
  std::string wrapper_open_;       // their openings no block carries yet
  std::string list_page_break_;    // a page's start in a list, for its next paragraph
  size_t blocks_seen_ = 0;
  std::string tracked_changes_;
  std::string style_ = "normal";
  std::string align_ = "left";
  bool page_break_ = false;
  uint32_t indent_level_ = 0;
  std::optional<std::string> list_kind_;
  std::vector<DocxRun> runs_;
  std::vector<Piece> pieces_;
  std::string text_;
  RunFormat format_;
  std::vector<RunFormat> formats_;
  std::vector<std::string> lists_;  // list style of each open list
  std::string caption_ = std::string(kOdtDefaultCaption);
  int table_depth_ = 0;
  bool in_cell_ = false;
  uint64_t cell_repeat_ = 1;
  std::vector<std::vector<std::string>> rows_;
  std::vector<document::DocxCellMerge> merges_;
  bool has_header_ = false;
  bool in_header_rows_ = false;
  uint64_t row_repeat_ = 1;
  std::vector<std::string> row_;
  std::string cell_text_;
  std::map<std::string, std::optional<std::string>, std::less<>> pictures_;
};

}  // namespace

std::pair<uint32_t, std::optional<uint32_t>> odt_frame_size(std::string_view width,
                                                            std::string_view height) {
  return frame_size(length_twips(width), length_twips(height));
}

namespace {

// What the document as a whole takes from a styles part that is not ours
// (its font faces, default styles, named styles and their settings), kept
// beside the document, with a page style or without one.
void keep_document_styles(document::DocxDocument& doc, const MasterPage& master,
                          const std::string& content_fonts) {
  KeptForm kept;
  std::set<std::string, std::less<>> faces;
  std::string fonts;
  for (const std::string* list : {&master.font_faces, &content_fonts}) {
    const std::string wrapped = "<k>" + *list + "</k>";
    auto split = xml::element_children(wrapped);
    if (!split) continue;
    for (const auto& child : split->children) {
      xml::Reader r(child.text);
      auto e = r.next();
      if (!e || !faces.insert(xml::resolved_attribute(*e, "name").value_or("")).second) continue;
      fonts += child.text;
    }
  }
  if (!fonts.empty()) kept.xml["office:font-face-decls"] = std::move(fonts);
  // The named styles, all of them: the body names some, the part itself
  // others (the notes' marks, the outline), and new text may take any.
  std::string named = master.defaults;
  for (const auto& [name, style] : master.styles) {
    if (style.automatic || name == "Heading_1" || name == "Heading_2" || name == "Heading_3" ||
        name == "Quotations") {
      continue;
    }
    named += style.xml;
  }
  if (!named.empty()) kept.xml["office:styles"] = std::move(named);
  if (!kept.xml.empty()) doc.kept = std::move(kept);
}

// Keeps beside the kept XML each package part it names (a header's picture),
// so that the writer can carry it. A part the package lacks is not kept: the
// writer leaves out what names it.
// `pieces_only`: only the pieces kept among the runs and beside the blocks
// (not a picture's own frame, whose picture the model holds).
Status keep_named_parts(KeptForm& kept, zip::Archive& archive, bool pieces_only = false) {
  std::set<std::string, std::less<>> names;
  for (const auto& [key, xml_text] : kept.xml) {
    if (key.starts_with(kKeptPartPrefix)) continue;
    if (pieces_only && !is_odt_inline_piece(key) && key != kOdtOpening && key != kOdtClosing &&
        key != "table:table")
      continue;
    xml::Reader r(xml_text);
    for (auto e = r.next(); e && e->kind != xml::EventKind::kEof; e = r.next()) {
      if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
      const std::string_view element = e->local_name();
      xml::for_each_resolved_attribute(*e, [&](std::string_view n, const std::string& v) {
        if (auto part = odt_part_named(element, n, v)) names.insert(std::move(*part));
      });
    }
  }
  for (const std::string& name : names) {
    auto index = archive.find(name);
    if (!index) continue;
    const zip::EntryInfo& info = archive.entry(*index);
    auto bytes = archive.read(*index);
    if (!bytes) {
      if (info.size > kMaxEntryBytes || archive.total_read() + info.size > kMaxInflatedBytes)
        return fail("Failed reading " + info.name + " in .odt: " + bytes.error());
      continue;
    }
    kept.xml[std::string(kKeptPartPrefix) + name] = base64_encode(*bytes);
  }
  return {};
}

// The picture a kept run's frame shows, as the model shows a picture (its
// package part kept beside it): nothing for a frame of no picture part kept.
std::optional<DocxImage> picture_of_run(const DocxRun& run,
                                        const std::optional<std::string>& align) {
  const std::string* frame = run.text.empty() ? kept_xml(run.kept, "draw:frame") : nullptr;
  if (!frame) return std::nullopt;
  std::string name, width, height, href;
  xml::Reader reader(*frame);
  auto e = reader.next();
  if (!e || e->kind != xml::EventKind::kStart || e->local_name() != "frame") return std::nullopt;
  name = xml::resolved_attribute(*e, "name").value_or("");
  width = xml::resolved_attribute(*e, "width").value_or("");
  height = xml::resolved_attribute(*e, "height").value_or("");
  for (e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    if (e->local_name() == "image") href = xml::resolved_attribute(*e, "href").value_or("");
    break;
  }
  auto part = odt_part_named("image", "href", href);
  const std::string* encoded =
      part ? kept_xml(run.kept, std::string(kKeptPartPrefix) + *part) : nullptr;
  if (!encoded) return std::nullopt;
  std::string_view type = "image/png";
  if (auto bytes = base64_decode(*encoded); bytes) {
    if (auto sniffed = sniff_picture_type(*bytes)) type = sniffed->media_type;
  }
  const auto [width_px, height_px] = odt_frame_size(width, height);
  return DocxImage{"data:" + std::string(type) + ";base64," + *encoded,
                   name.empty() ? std::string(kOdtDefaultCaption) : name,
                   width_px,
                   align,
                   height_px,
                   std::nullopt};
}

// The HTML of the blocks, a picture among a paragraph's words shown before
// the paragraph as a picture of its own, as a DOCX's is.
std::string odt_html(std::vector<DocxBlock>& blocks) {
  if (odt_pictures_among_words(blocks) == 0) return document::blocks_to_html(blocks);
  std::vector<DocxBlock> shown;
  std::vector<bool> own;  // of each shown block: one of `blocks`
  shown.reserve(blocks.size());
  for (DocxBlock& block : blocks) {
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      const std::optional<std::string> align =
          p->align.empty() ? std::nullopt : std::optional<std::string>(p->align);
      for (const DocxRun& run : p->runs) {
        if (auto picture = picture_of_run(run, align)) {
          shown.emplace_back(std::move(*picture));
          own.push_back(false);
        }
      }
    }
    shown.push_back(std::move(block));
    own.push_back(true);
  }
  std::string html = document::blocks_to_html(shown);
  blocks.clear();
  for (size_t i = 0; i < shown.size(); ++i) {
    if (own[i]) blocks.push_back(std::move(shown[i]));
  }
  return html;
}

}  // namespace

Result<document::DocxDocument> parse_odt_bytes(std::string_view bytes,
                                               std::string_view /*filename*/) {
  auto package = open_odf_package(bytes, "odt");
  if (!package) return fail(std::move(package.error()));

  StyleSheet styles;
  MasterPage master;
  const std::optional<std::string> styles_xml =
      read_optional_odf_part(package->archive, "styles.xml");
  if (styles_xml) {
    collect_styles(*styles_xml, styles);
    master = read_master_page(*styles_xml);
  }
  BodyReader body(package->archive, styles);
  auto blocks = body.read(package->content_xml);
  if (!blocks) return fail(std::move(blocks.error()));

  // What the package does not say stays empty: no title, author, header or
  // footer is made up for it.
  document::DocxDocument doc;
  doc.title = package->meta.title.value_or("");
  doc.author = package->meta.creator.value_or("");
  doc.header_text = std::move(master.header);
  doc.footer_text = std::move(master.footer);
  doc.page_setup = master.setup;
  const bool styles_foreign =
      styles_xml && *styles_xml != build_odt_styles_xml(document::payload_from_document(doc));
  if (!master.kept.empty() && styles_foreign) {
    // The references its header and footer hold to the body's footnotes.
    std::string named;
    for (const char* name : {"style:master-page", "office:master-styles"}) {
      if (auto it = master.kept.find(name); it != master.kept.end())
        named += body.footnotes_referenced_in(it->second);
    }
    if (!named.empty()) master.kept[std::string(kOdtNotesNamed)] = std::move(named);
    doc.page_setup.kept =
        KeptForm{kept_digest(document::page_setup_fields(doc.page_setup)), std::move(master.kept)};
  }
  doc.blocks = std::move(*blocks);
  doc.comments = body.notes();
  for (document::DocxComment& c : doc.comments) {
    if (c.kind == "footnote") c.author = doc.author;
  }
  document::quote_comment_passages(doc.comments, doc.blocks);
  if (styles_foreign) keep_document_styles(doc, master, body.font_faces());
  if (!body.tracked_changes().empty()) {
    if (!doc.kept) doc.kept = KeptForm{};
    doc.kept->xml["text:tracked-changes"] = body.tracked_changes();
  }
  for (std::optional<KeptForm>* kept : {&doc.page_setup.kept, &doc.kept}) {
    if (!*kept) continue;
    if (auto parts = keep_named_parts(**kept, package->archive); !parts)
      return fail(std::move(parts.error()));
  }
  // The pieces kept among the runs and beside the blocks (a text box that
  // shows a picture) carry the parts they name.
  for (document::DocxBlock& block : doc.blocks) {
    auto* p = std::get_if<DocxParagraph>(&block);
    std::vector<std::optional<KeptForm>*> kept;
    if (p) {
      kept.push_back(&p->kept);
      for (DocxRun& run : p->runs) {
        if (run.text.empty()) kept.push_back(&run.kept);
      }
    } else if (auto* t = std::get_if<DocxTable>(&block)) {
      kept.push_back(&t->kept);
    } else if (auto* image = std::get_if<DocxImage>(&block)) {
      kept.push_back(&image->kept);
    }
    for (std::optional<KeptForm>* k : kept) {
      if (!*k) continue;
      if (auto parts = keep_named_parts(**k, package->archive, true); !parts)
        return fail(std::move(parts.error()));
    }
  }
  doc.html = odt_html(doc.blocks);
  doc.stats = document::compute_stats(doc.blocks, doc.comments.size());
  doc.stats.images += odt_pictures_among_words(doc.blocks);
  doc.engine = kOdtEngineLabel;
  return doc;
}

namespace {

// The pictures kept XML shows: frames whose first element is a picture. A
// frame inside another (a picture in a text box) is the outer one's, which
// the model counts as a drawing.
uint64_t pictures_shown(std::string_view xml) {
  uint64_t n = 0;
  size_t outer = 0;  // depth of the open frame that holds the rest; 0 for none
  bool first = false;
  xml::Reader reader(xml);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind == xml::EventKind::kEnd) {
      if (outer > reader.depth()) outer = 0;
      continue;
    }
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    if (first) {
      first = false;
      if (e->local_name() == "image") ++n;
    }
    if (outer == 0 && e->kind == xml::EventKind::kStart && e->local_name() == "frame") {
      outer = reader.depth();
      first = true;
    }
  }
  return n;
}

}  // namespace

uint64_t odt_pictures_among_words(const std::vector<DocxBlock>& blocks) {
  uint64_t n = 0;
  for (const DocxBlock& block : blocks) {
    if (const auto* t = std::get_if<DocxTable>(&block)) {
      if (const std::string* table = kept_xml(t->kept, "table:table")) n += pictures_shown(*table);
      continue;
    }
    const auto* p = std::get_if<DocxParagraph>(&block);
    if (!p) continue;
    for (const DocxRun& run : p->runs) {
      const std::string* frame = run.text.empty() ? kept_xml(run.kept, "draw:frame") : nullptr;
      if (frame) n += pictures_shown(*frame);
    }
  }
  return n;
}

}  // namespace tavro::odf
