// The ODP reader: the slides of content.xml onto the presentation model,
// with the page size, fills, text colours and sizes that the styles of
// styles.xml and content.xml give. Nothing is filled in that the file does
// not say: a frame without a fill keeps none, a text without a colour keeps
// none, and the frozen text of page-number and date fields is left out.
#include "core/odp/odp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/odp/kept_frames.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::odf {
namespace {

using deck::PptxElement;
using deck::PptxSlide;

constexpr double kDefaultX = 8, kDefaultY = 24, kDefaultW = 42, kDefaultH = 20;
constexpr double kEmuPerCm = 360000;

// Lengths read the way the writer reads a kept frame's back.
using detail::length_emu;

std::optional<std::string_view> attribute(const xml::Event& e, std::string_view local) {
  auto it = e.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (*a && (*a)->local_name() == local) return (*a)->raw_value;
  }
  return std::nullopt;
}

std::optional<std::string> decoded_attribute(const xml::Event& e, std::string_view local) {
  auto raw = attribute(e, local);
  if (!raw) return std::nullopt;
  auto value = xml::unescape(*raw);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// "#rrggbb" as "#RRGGBB"; nothing for any other text.
std::optional<std::string> hex_color(std::string_view value) {
  const std::string_view t = trim_white_space(value);
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  for (char c : t.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return ascii_upper(t);
}

// What one style says; every property is optional, so the parent's shows
// through.
struct OdfStyle {
  std::string parent;
  std::string list_style;
  std::optional<std::string> fill;        // "none", "solid", ...
  std::optional<std::string> fill_color;  // "#RRGGBB"
  std::optional<std::string> text_align;  // "left", "center", "right"
  std::optional<std::string> color;       // "#RRGGBB"
  std::optional<uint32_t> font_size;      // points
  std::optional<bool> bold;
  std::optional<std::string> valign;  // "top", "middle", "bottom"
  std::optional<bool> hidden;         // a page left out of the show
};

struct PageLayout {
  std::optional<double> width_emu, height_emu;
};

struct MasterPage {
  std::string page_layout;
  std::string style;  // drawing-page style: the background
};

enum class Mark { kNone, kBullet, kNumber };

// How each list level (1-based, as in the file) marks its items.
struct ListStyle {
  std::unordered_map<uint32_t, Mark> marks;
};

struct Styles {
  // Keyed by family and name: "graphic/gr1", "paragraph/P1", ...
  std::unordered_map<std::string, OdfStyle> styles;
  std::unordered_map<std::string, PageLayout> page_layouts;
  std::unordered_map<std::string, MasterPage> master_pages;
  std::unordered_map<std::string, ListStyle> list_styles;
  std::string first_page_layout;

  const OdfStyle* find(std::string_view family, std::string_view name) const {
    if (name.empty()) return nullptr;
    auto it = styles.find(std::string(family) + "/" + std::string(name));
    return it == styles.end() ? nullptr : &it->second;
  }

  // A property through the parent chain (bounded, so a cycle ends).
  template <class T>
  std::optional<T> lookup(std::string_view family, std::string_view name,
                          std::optional<T> OdfStyle::*member) const {
    const OdfStyle* style = find(family, name);
    for (int depth = 0; style && depth < 32; ++depth) {
      if (style->*member) return style->*member;
      style = find(family, style->parent);
    }
    return std::nullopt;
  }

  // The fill a graphic or presentation style gives: a colour, or nothing for
  // "none" and for styles that say nothing.
  std::optional<std::string> fill_of(std::string_view family, std::string_view name) const {
    auto fill = lookup(family, name, &OdfStyle::fill);
    if (!fill || *fill != "solid") return std::nullopt;
    return lookup(family, name, &OdfStyle::fill_color);
  }

  std::string list_style_of(std::string_view family, std::string_view name) const {
    const OdfStyle* style = find(family, name);
    for (int depth = 0; style && depth < 32; ++depth) {
      if (!style->list_style.empty()) return style->list_style;
      style = find(family, style->parent);
    }
    return {};
  }
};

std::optional<std::string> align_of(std::string_view value) {
  if (value == "center") return "center";
  if (value == "end" || value == "right") return "right";
  if (value == "start" || value == "left" || value == "justify") return "left";
  return std::nullopt;
}

// A font size in whole points; nothing for a percentage or a bare number.
std::optional<uint32_t> points_of(std::string_view value) {
  const std::string_view t = trim_white_space(value);
  if (t.empty() || (t.back() >= '0' && t.back() <= '9') || t.back() == '%') return std::nullopt;
  auto emu = length_emu(t);
  if (!emu) return std::nullopt;
  const double pt = std::round(*emu / 12700);
  if (!(pt >= 1 && pt <= 4000)) return std::nullopt;
  return static_cast<uint32_t>(pt);
}

// The styles of one part (styles.xml, or content.xml up to its body).
void read_styles(std::string_view text, Styles& out) {
  xml::Reader reader(text);
  OdfStyle* style = nullptr;
  std::string layout, list;
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) return;
    const std::string_view name = e->local_name();
    if (e->kind == xml::EventKind::kEnd) {
      if (name == "style")
        style = nullptr;
      else if (name == "page-layout")
        layout.clear();
      else if (name == "list-style")
        list.clear();
      continue;
    }
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const bool open = e->kind == xml::EventKind::kStart;
    if (name == "body") return;
    if (name == "style" && e->prefix() == "style") {
      auto n = decoded_attribute(*e, "name");
      auto family = attribute(*e, "family");
      if (!n || !family) continue;
      OdfStyle& s = out.styles[std::string(*family) + "/" + *n];
      s = OdfStyle{};
      if (auto parent = decoded_attribute(*e, "parent-style-name")) s.parent = *parent;
      if (auto l = decoded_attribute(*e, "list-style-name")) s.list_style = *l;
      style = open ? &s : nullptr;
    } else if (style && (name == "graphic-properties" || name == "drawing-page-properties")) {
      if (auto fill = attribute(*e, "fill")) style->fill = std::string(*fill);
      if (auto color = attribute(*e, "fill-color")) style->fill_color = hex_color(*color);
      if (auto v = attribute(*e, "visibility")) style->hidden = *v == "hidden";
      if (auto v = attribute(*e, "textarea-vertical-align")) {
        style->valign = *v == "middle" ? "middle" : *v == "bottom" ? "bottom" : "top";
      }
    } else if (style && name == "paragraph-properties") {
      if (auto a = attribute(*e, "text-align")) style->text_align = align_of(*a);
    } else if (style && name == "text-properties") {
      if (auto c = attribute(*e, "color")) style->color = hex_color(*c);
      if (auto size = attribute(*e, "font-size")) style->font_size = points_of(*size);
      if (auto weight = attribute(*e, "font-weight"))
        style->bold = *weight == "bold" || *weight == "700" || *weight == "800" || *weight == "900";
    } else if (name == "page-layout") {
      if (auto n = decoded_attribute(*e, "name")) {
        layout = *n;
        if (out.first_page_layout.empty()) out.first_page_layout = layout;
        out.page_layouts[layout];
      }
      if (!open) layout.clear();
    } else if (name == "page-layout-properties" && !layout.empty()) {
      PageLayout& p = out.page_layouts[layout];
      if (auto w = attribute(*e, "page-width")) p.width_emu = length_emu(*w);
      if (auto h = attribute(*e, "page-height")) p.height_emu = length_emu(*h);
    } else if (name == "master-page") {
      auto n = decoded_attribute(*e, "name");
      if (!n) continue;
      MasterPage& m = out.master_pages[*n];
      if (auto l = decoded_attribute(*e, "page-layout-name")) m.page_layout = *l;
      if (auto s = decoded_attribute(*e, "style-name")) m.style = *s;
    } else if (name == "list-style") {
      if (auto n = decoded_attribute(*e, "name")) {
        list = *n;
        out.list_styles[list];
      }
      if (!open) list.clear();
    } else if (!list.empty() &&
               (name == "list-level-style-number" || name == "list-level-style-bullet" ||
                name == "list-level-style-image")) {
      uint32_t level = 1;
      if (auto l = attribute(*e, "level")) {
        uint32_t v = 0;
        auto [end, ec] = std::from_chars(l->data(), l->data() + l->size(), v);
        if (ec == std::errc() && end == l->data() + l->size() && v > 0) level = v;
      }
      Mark mark = Mark::kBullet;
      if (name == "list-level-style-number") {
        // A number style without a number format shows no number.
        auto format = attribute(*e, "num-format");
        mark = format && !format->empty() ? Mark::kNumber : Mark::kNone;
      } else if (name == "list-level-style-bullet") {
        auto bullet = attribute(*e, "bullet-char");
        if (bullet && bullet->empty()) mark = Mark::kNone;
      }
      out.list_styles[list].marks[level] = mark;
    }
  }
}

// LibreOffice names unnamed pages "page1", "page2", ...; such a name is no
// title.
bool is_automatic_page_name(std::string_view name) {
  if (!name.starts_with("page") || name.size() == 4) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Frames of these classes repeat the master's header, footer, date and page
// number (or show the slide on a notes page); their text is not the slide's.
bool is_master_field_class(std::string_view cls) {
  return cls == "page-number" || cls == "footer" || cls == "date-time" || cls == "header" ||
         cls == "page";
}

// Fields whose text is only what the program showed when it saved.
bool is_frozen_field(std::string_view local) {
  return local == "page-number" || local == "page-count" || local == "date" || local == "time" ||
         local == "date-time" || local == "footer" || local == "header" ||
         local == "page-continuation";
}

bool is_shape(std::string_view local) {
  return local == "frame" || local == "custom-shape" || local == "rect" || local == "ellipse" ||
         local == "line";
}

// The data of a chart this writer wrote: rows of cell texts as JSON.
std::optional<std::vector<std::vector<std::string>>> chart_rows(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->if_array()) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : *value->if_array()) {
    if (!row.if_array()) return std::nullopt;
    std::vector<std::string> cells;
    for (const auto& cell : *row.if_array()) {
      if (!cell.if_string()) return std::nullopt;
      cells.push_back(*cell.if_string());
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

struct Paragraph {
  std::string text;
  bool in_list = false;
  bool numbered = false;
  uint32_t level = 0;
};

class DeckReader {
 public:
  DeckReader(const Styles& styles, zip::Archive& archive, deck::PptxSlideSize size)
      : styles_(styles), archive_(archive), size_(size) {}

  // The master pages of a styles part, as the model holds them: the shapes
  // each draws on its pages (its placeholders left out) and its page number
  // as an element of kind "slide-number", each master under its name. Only
  // masters that draw something are given.
  Result<std::vector<deck::PptxMaster>> read_masters(std::string_view styles_part) {
    masters_ = true;
    std::vector<deck::PptxMaster> out;
    auto pages = read(styles_part);
    if (!pages) {
      // The walk names the content part; this one is the styles part.
      std::string text = pages.error().text();
      if (const size_t at = text.find("content.xml"); at != std::string::npos)
        text.replace(at, 11, "styles.xml");
      return fail(pages.error().kind(), std::move(text));
    }
    for (PptxSlide& page : *pages) {
      if (page.elements.empty() || page.title.empty()) continue;
      deck::PptxMaster master;
      master.name = std::move(page.title);
      for (size_t i = 0; i < page.elements.size(); ++i) {
        PptxElement& e = page.elements[i];
        e.kept.reset();
        e.id = "master-" + std::to_string(out.size() + 1) + "-" + std::to_string(i + 1);
      }
      master.elements = std::move(page.elements);
      out.push_back(std::move(master));
    }
    return out;
  }

  Result<std::vector<PptxSlide>> read(std::string_view content) {
    content_ = content;
    auto walked = walk_odf_content(content, "odp", [&](const xml::Event& e) -> Status {
      event_offset_ = e.offset;
      if (e.kind == xml::EventKind::kStart) {
        event_depth_ = depth_++;
        open_page_child(e);
        return start(e);
      }
      event_depth_ = depth_;
      if (e.kind == xml::EventKind::kEmpty) return empty(e);
      if (e.kind == xml::EventKind::kEnd) {
        event_depth_ = depth_ > 0 ? --depth_ : 0;
        end(e.local_name());
        close_page_child(e);
      } else if (e.kind == xml::EventKind::kText && in_paragraph_ && field_depth_ == 0) {
        std::string& target = paragraph_.text;
        if (!xml::needs_unescape(e.raw)) {
          target.append(e.raw);
        } else {
          append_odf_text("content.xml", e.raw, target);
        }
      }
      return {};
    });
    if (!walked) return fail(std::move(walked.error()));
    return std::move(slides_);
  }

 private:
  Status start(const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (!root_seen_) {
      root_seen_ = true;
      tavro_prefix_ = declared_prefix(e.raw, kTavroNamespace);
      root_attributes_ = e.raw;
    }
    if (in_paragraph_) {
      if (field_depth_ > 0 || is_frozen_field(name)) ++field_depth_;
      if (name == "span" && field_depth_ == 0) note_text_style(e);
      return {};
    }
    if (masters_ ? name == "master-page" : name == "page" && e.prefix() != "style") {
      start_page(e);
    } else if (name == "notes") {
      if (in_page_) in_notes_ = true;
    } else if (is_shape(name)) {
      if (in_page_) {
        if (shape_depth_++ == 0) start_frame(e);
      }
    } else if (name == "object") {
      if (in_frame_ && !in_notes_ && shape_depth_ == 1) object_ = decoded_attribute(e, "href");
    } else if (name == "image") {
      if (in_frame_ && !in_table_ && !in_notes_) note_image(e);
    } else if (name == "enhanced-geometry") {
      if (in_frame_ && !own_kind_) note_geometry(e);
    } else if (name == "table" && in_frame_) {
      in_table_ = true;
      rows_.clear();
    } else if (name == "table-row" && in_table_) {
      rows_.emplace_back();
    } else if ((name == "table-cell" || name == "covered-table-cell") && in_table_) {
      start_cell(e, name == "covered-table-cell");
    } else if (name == "list") {
      ++list_depth_;
      if (auto s = decoded_attribute(e, "style-name"))
        list_styles_.push_back(*s);
      else
        list_styles_.push_back({});
    } else if (name == "list-item" || name == "list-header") {
      in_list_item_ = name == "list-item";
    } else if (name == "p" || name == "h") {
      if (in_page_) {
        paragraph_ = Paragraph{};
        if (in_list_item_ && list_depth_ > 0) {
          const uint32_t level = static_cast<uint32_t>(list_depth_ - 1);
          const Mark mark = list_mark(level + 1);
          paragraph_.in_list = mark != Mark::kNone;
          paragraph_.numbered = mark == Mark::kNumber;
          paragraph_.level = paragraph_.in_list ? level : 0;
        }
        if (auto s = decoded_attribute(e, "style-name"))
          paragraph_style_ = *s;
        else
          paragraph_style_.clear();
        if (in_frame_ && !in_cell_ && frame_paragraphs_.empty())
          note_paragraph_style(paragraph_style_);
        in_paragraph_ = true;
        field_depth_ = 0;
      }
    }
    return {};
  }

  // Spaces, tabs and line breaks inside a paragraph keep their text.
  Status empty(const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (name == "enhanced-geometry" && in_frame_ && !own_kind_) note_geometry(e);
    if (!in_paragraph_) {
      if (name == "object" && in_frame_ && !in_notes_ && shape_depth_ == 1)
        object_ = decoded_attribute(e, "href");
      if (name == "image" && in_frame_ && !in_table_ && !in_notes_) note_image(e);
      if ((name == "table-cell" || name == "covered-table-cell") && in_table_) {
        start_cell(e, name == "covered-table-cell");
        end_cell();
      }
      return {};
    }
    if (field_depth_ > 0) return {};
    if (name == "tab") {
      paragraph_.text += '\t';
    } else if (name == "line-break") {
      paragraph_.text += '\n';
    } else if (name == "s") {
      uint64_t count = 1;
      if (auto v = attribute(e, "c")) {
        uint64_t parsed = 0;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), parsed);
        if (ec == std::errc() && end == v->data() + v->size())
          count = std::max<uint64_t>(parsed, 1);
      }
      if (count > kMaxOdtSpaceRepeat) {
        return fail("Failed reading content.xml in .odp: a space element repeats " +
                    std::to_string(count) + " times, more than " +
                    std::to_string(kMaxOdtSpaceRepeat) + " (limit kMaxOdtSpaceRepeat)");
      }
      paragraph_.text.append(count, ' ');
    }
    return {};
  }

  void start_page(const xml::Event& e) {
    page_depth_ = event_depth_;
    page_attributes_ = e.raw;
    unread_.clear();
    title_.clear();
    subtitle_.clear();
    notes_.clear();
    elements_.clear();
    page_name_.clear();
    bg_.reset();
    if (auto n = decoded_attribute(e, "name"); n && !is_automatic_page_name(*n)) {
      page_name_ = std::string(trim_white_space(*n));
    }
    page_master_ = decoded_attribute(e, "master-page-name");
    page_number_.reset();
    if (tavro_prefix_) {
      auto it = e.attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (!*a || xml::prefix((*a)->qname) != *tavro_prefix_ || (*a)->local_name() != "subtitle")
          continue;
        if (auto v = xml::unescape((*a)->raw_value)) subtitle_ = std::string(trim_white_space(*v));
      }
    }
    const std::string master = decoded_attribute(e, "master-page-name").value_or("");
    const std::string style = decoded_attribute(e, "style-name").value_or("");
    hidden_ = styles_.lookup("drawing-page", style, &OdfStyle::hidden).value_or(false);
    if (styles_.lookup("drawing-page", style, &OdfStyle::fill)) {
      bg_ = styles_.fill_of("drawing-page", style);
    } else if (auto it = styles_.master_pages.find(master); it != styles_.master_pages.end()) {
      // The page says nothing of its background: the master's shows.
      bg_ = styles_.fill_of("drawing-page", it->second.style);
    }
    in_page_ = true;
    in_notes_ = false;
    shape_depth_ = 0;
  }

  void start_frame(const xml::Event& e) {
    frame_ = PptxElement{};
    frame_.id = "el-" + std::to_string(elements_.size() + 1);
    frame_.kind = "card";
    frame_.x = kDefaultX;
    frame_.y = kDefaultY;
    frame_.w = kDefaultW;
    frame_.h = kDefaultH;
    frame_paragraphs_.clear();
    frame_name_.clear();
    title_role_ = Role::kNone;
    skip_frame_ = false;
    page_number_frame_ = false;
    own_kind_ = false;
    span_seen_ = false;
    object_.reset();
    frame_bold_.reset();
    frame_rows_.reset();
    picture_.reset();
    rows_.clear();
    std::string graphic_style, presentation_style, text_style;
    bool named_id = false;
    std::optional<double> x1, y1, x2, y2;  // the ends of a line
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      auto value = xml::unescape((*a)->raw_value);
      if (!value) continue;
      const std::string_view local = (*a)->local_name();
      const std::string_view prefix = xml::prefix((*a)->qname);
      const bool ours = tavro_prefix_ && prefix == *tavro_prefix_;
      if (ours && local == "kind") {
        frame_.kind = std::move(*value);
        own_kind_ = true;
      } else if (ours && local == "id") {
        frame_.id = std::move(*value);
        named_id = true;
      } else if (ours && local == "chart") {
        frame_.chart_type = std::move(*value);
      } else if (ours && local == "rows") {
        frame_rows_ = chart_rows(*value);
      } else if (ours && local == "shape") {
        frame_.shape_type = std::move(*value);
      } else if (ours && local == "role") {
        if (*value == "title") title_role_ = Role::kOwnTitle;
      } else if (prefix.empty() && local == "tavro-kind") {
        frame_.kind = std::move(*value);  // written before the attribute had a namespace
        own_kind_ = true;
      } else if (local == "x") {
        if (auto v = length_emu(*value)) frame_.x = *v / size_.width_emu * 100;
      } else if (local == "y") {
        if (auto v = length_emu(*value)) frame_.y = *v / size_.height_emu * 100;
      } else if (local == "x1" || local == "x2" || local == "y1" || local == "y2") {
        auto v = length_emu(*value);
        (local == "x1" ? x1 : local == "x2" ? x2 : local == "y1" ? y1 : y2) = v;
      } else if (local == "width") {
        if (auto v = length_emu(*value)) frame_.w = *v / size_.width_emu * 100;
      } else if (local == "height") {
        if (auto v = length_emu(*value)) frame_.h = *v / size_.height_emu * 100;
      } else if (local == "name" && prefix == "draw") {
        if (value->starts_with("tavro-title-")) {
          title_role_ = Role::kOwnTitle;  // written before the role attribute
        } else {
          frame_name_ = *value;
          if (!named_id) frame_.id = std::move(*value);
        }
      } else if (local == "class" && prefix == "presentation") {
        if (*value == "title" && title_role_ == Role::kNone) title_role_ = Role::kTitle;
        if (*value == "subtitle" && title_role_ == Role::kNone) title_role_ = Role::kSubtitle;
        if (is_master_field_class(*value)) skip_frame_ = true;
        // A page, or a master, shows the page number where this frame stands.
        if (*value == "page-number" && !in_notes_) page_number_frame_ = true;
        // A master's placeholders stand for the texts of its pages.
        if (masters_ && *value != "page-number") skip_frame_ = true;
        if (in_notes_ && *value != "notes") skip_frame_ = true;
      } else if (local == "style-name" && prefix == "draw") {
        graphic_style = std::move(*value);
      } else if (local == "style-name" && prefix == "presentation") {
        presentation_style = std::move(*value);
      } else if (local == "text-style-name") {
        text_style = std::move(*value);
      }
    }
    if (x1 && x2 && y1 && y2) {
      frame_.x = std::min(*x1, *x2) / size_.width_emu * 100;
      frame_.y = std::min(*y1, *y2) / size_.height_emu * 100;
      frame_.w = std::abs(*x2 - *x1) / size_.width_emu * 100;
      frame_.h = std::abs(*y2 - *y1) / size_.height_emu * 100;
    }
    if (!in_notes_) {
      frame_.bg = graphic_style.empty() ? styles_.fill_of("presentation", presentation_style)
                                        : styles_.fill_of("graphic", graphic_style);
      frame_list_style_ = graphic_style.empty()
                              ? styles_.list_style_of("presentation", presentation_style)
                              : styles_.list_style_of("graphic", graphic_style);
      const std::string_view family = graphic_style.empty() ? "presentation" : "graphic";
      const std::string& style = graphic_style.empty() ? presentation_style : graphic_style;
      frame_.color = styles_.lookup(family, style, &OdfStyle::color);
      frame_.font_size = styles_.lookup(family, style, &OdfStyle::font_size);
      frame_.align = styles_.lookup(family, style, &OdfStyle::text_align);
      frame_.valign = styles_.lookup(family, style, &OdfStyle::valign);
      frame_bold_ = styles_.lookup(family, style, &OdfStyle::bold);
      if (!text_style.empty()) note_paragraph_style(text_style);
    }
    if (e.local_name() == "ellipse" && !frame_.shape_type) frame_.shape_type = "ellipse";
    in_frame_ = true;
  }

  // The text colour, size and alignment a paragraph style adds to its frame.
  void note_paragraph_style(const std::string& name) {
    if (name.empty()) return;
    if (auto a = styles_.lookup("paragraph", name, &OdfStyle::text_align)) frame_.align = a;
    if (auto c = styles_.lookup("paragraph", name, &OdfStyle::color)) frame_.color = c;
    if (auto s = styles_.lookup("paragraph", name, &OdfStyle::font_size)) frame_.font_size = s;
    if (auto b = styles_.lookup("paragraph", name, &OdfStyle::bold)) frame_bold_ = b;
  }

  // The first span of the first paragraph tells the main text's look.
  void note_text_style(const xml::Event& e) {
    if (!in_frame_ || in_cell_ || !frame_paragraphs_.empty() || span_seen_) return;
    span_seen_ = true;
    auto name = decoded_attribute(e, "style-name");
    if (!name) return;
    if (auto c = styles_.lookup("text", *name, &OdfStyle::color)) frame_.color = c;
    if (auto s = styles_.lookup("text", *name, &OdfStyle::font_size)) frame_.font_size = s;
    if (auto b = styles_.lookup("text", *name, &OdfStyle::bold)) frame_bold_ = b;
  }

  // The outline a custom shape draws, as far as the model names outlines.
  void note_geometry(const xml::Event& e) {
    auto type = attribute(e, "type");
    if (!type) return;
    if (*type == "ellipse" || *type == "ooxml-ellipse")
      frame_.shape_type = "ellipse";
    else if (*type == "round-rectangle" || *type == "ooxml-roundRect")
      frame_.shape_type = "pill";
  }

  void note_image(const xml::Event& e) {
    if (picture_) return;  // the first picture; later ones are replacements
    auto href = decoded_attribute(e, "href");
    if (!href) return;
    std::string_view path = *href;
    while (path.starts_with("./")) path.remove_prefix(2);
    auto index = archive_.find(path);
    if (!index) return;
    auto bytes = archive_.read(*index);
    if (!bytes) return;
    auto type = sniff_picture_type(*bytes);
    // Previews in formats other programs do not show (replacement images of
    // charts and tables) are no pictures of the slide.
    if (!type || (type->extension != "png" && type->extension != "jpg" &&
                  type->extension != "gif" && type->extension != "svg")) {
      return;
    }
    picture_ = "data:" + std::string(type->media_type) + ";base64," + base64_encode(*bytes);
  }

  // The mark of a list level: the innermost named list style decides, else
  // the frame's; a list without a known style shows bullets.
  Mark list_mark(uint32_t level) const {
    auto mark_in = [&](const std::string& name) -> std::optional<Mark> {
      if (name.empty()) return std::nullopt;
      auto s = styles_.list_styles.find(name);
      if (s == styles_.list_styles.end()) return std::nullopt;
      auto l = s->second.marks.find(level);
      return l == s->second.marks.end() ? Mark::kBullet : l->second;
    };
    for (auto it = list_styles_.rbegin(); it != list_styles_.rend(); ++it) {
      if (auto m = mark_in(*it)) return *m;
    }
    return mark_in(frame_list_style_).value_or(Mark::kBullet);
  }

  // Every cell of a row, covered or not, stands at the next grid place, so
  // a span leaves the places it covers empty and no cell changes column.
  void start_cell(const xml::Event& e, bool covered) {
    if (rows_.empty()) rows_.emplace_back();
    uint64_t repeat = 1;
    if (auto v = attribute(e, "number-columns-repeated")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      if (ec == std::errc() && end == v->data() + v->size() && n > 0) repeat = n;
    }
    auto& row = rows_.back();
    cell_column_ = row.size();
    cell_repeat_ =
        std::min<uint64_t>(repeat, kMaxOdtRowCells - std::min<size_t>(row.size(), kMaxOdtRowCells));
    row.resize(row.size() + cell_repeat_);
    cell_text_.clear();
    in_cell_ = !covered;
  }

  void end_cell() {
    if (!in_cell_) return;
    in_cell_ = false;
    if (rows_.empty()) return;
    auto& row = rows_.back();
    for (uint64_t i = 0; i < cell_repeat_ && cell_column_ + i < row.size(); ++i)
      row[cell_column_ + i] = cell_text_;
  }

  void end(std::string_view name) {
    if (in_paragraph_ && name != "p" && name != "h") {
      if (field_depth_ > 0) --field_depth_;
      return;
    }
    if (name == "p" || name == "h") {
      if (!in_paragraph_) return;
      in_paragraph_ = false;
      field_depth_ = 0;
      const std::string_view text = trim_white_space(paragraph_.text);
      if (in_cell_) {
        if (!text.empty()) {
          if (!cell_text_.empty()) cell_text_ += '\n';
          cell_text_ += text;
        }
        return;
      }
      if (text.empty()) return;
      if (in_notes_) {
        if (in_frame_ && skip_frame_) return;
        if (!notes_.empty()) notes_ += '\n';
        notes_ += text;
      } else if (in_frame_ && !skip_frame_) {
        Paragraph kept = paragraph_;
        kept.text = std::string(text);
        frame_paragraphs_.push_back(std::move(kept));
      }
    } else if (name == "list") {
      if (list_depth_ > 0) --list_depth_;
      if (!list_styles_.empty()) list_styles_.pop_back();
      in_list_item_ = list_depth_ > 0;
    } else if (name == "list-item" || name == "list-header") {
      in_list_item_ = false;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      if (in_table_ && name == "table-cell") end_cell();
    } else if (name == "table") {
      in_table_ = false;
    } else if (is_shape(name)) {
      if (shape_depth_ == 0) return;
      if (--shape_depth_ > 0) return;
      if (!in_frame_) return;
      in_frame_ = false;
      span_seen_ = false;
      if (!in_notes_ && masters_ && page_number_frame_) {
        frame_.kind = "slide-number";
        frame_.text.clear();
        frame_.bold = frame_bold_.value_or(false);
        elements_.push_back(std::move(frame_));
      } else if (!in_notes_ && page_number_frame_) {
        page_number_ = frame_name_;
      } else if (!in_notes_ && !skip_frame_) {
        end_frame();
      }
    } else if (name == "notes") {
      in_notes_ = false;
    } else if (name == (masters_ ? "master-page" : "page")) {
      if (!in_page_) return;
      PptxSlide slide;
      slide.id = "slide-" + std::to_string(slides_.size() + 1);
      if (masters_) title_ = page_name_;
      if (title_.empty() && !masters_) {
        if (!page_name_.empty()) title_ = page_name_;
        for (const auto& el : elements_) {
          if (title_.empty() && !el.text.empty() && !el.image_url && !el.table_rows)
            title_ = el.text;
        }
        if (title_.empty()) title_ = "Slide " + std::to_string(slides_.size() + 1);
      }
      slide.title = std::move(title_);
      slide.subtitle = std::move(subtitle_);
      slide.notes = std::move(notes_);
      slide.layout = "metrics";
      slide.transition = "fade";
      slide.bg = std::move(bg_);
      if (hidden_) slide.hidden = true;
      if (page_master_ && !page_master_->empty()) slide.master = std::move(page_master_);
      slide.slide_number = std::move(page_number_);
      slide.elements = std::move(elements_);
      keep_page(slide);
      slides_.push_back(std::move(slide));
      title_.clear();
      subtitle_.clear();
      notes_.clear();
      elements_.clear();
      in_page_ = false;
      in_frame_ = false;
    }
  }

  void end_frame() {
    // A bold main text is what the deck writers draw when the model says
    // nothing, so only a plain one is told; a text this writer marked bold
    // is the default.
    frame_.bold = own_kind_ && frame_bold_ == true ? std::nullopt : frame_bold_;
    if (!frame_bold_ && !own_kind_) frame_.bold = false;
    std::vector<std::string> texts;
    for (const auto& p : frame_paragraphs_) texts.push_back(p.text);
    if (title_role_ == Role::kOwnTitle) {
      frame_ours_ = true;
      // This writer's title frame: the slide's title and subtitle only.
      if (!texts.empty()) title_ = texts[0];
      if (texts.size() > 1) subtitle_ = texts[1];
      return;
    }
    if (own_kind_) frame_ours_ = true;
    if (object_ && !own_kind_ && read_chart_object()) return;
    if (!rows_.empty()) {
      // A table keeps its grid: covered places are empty cells.
      size_t columns = 0;
      for (const auto& row : rows_) columns = std::max(columns, row.size());
      for (auto& row : rows_) row.resize(columns);
      frame_.kind = own_kind_ ? frame_.kind : "table";
      frame_.bold.reset();
      // A table shows its cells' fills, never its frame's.
      if (!own_kind_) frame_.bg.reset();
      // This writer names a table frame by the element's text.
      if (own_kind_) frame_.text = frame_name_;
      frame_.table_rows = std::move(rows_);
      rows_.clear();
      elements_.push_back(std::move(frame_));
      return;
    }
    if (frame_rows_) {
      frame_.table_rows = std::move(frame_rows_);
      frame_rows_.reset();
    }
    if (picture_) {
      frame_.kind = own_kind_ ? frame_.kind : "image";
      frame_.image_url = std::move(picture_);
      frame_.bold.reset();
      picture_.reset();
      frame_.text = !texts.empty() ? texts[0] : frame_name_;
      elements_.push_back(std::move(frame_));
      return;
    }
    if (texts.empty()) {
      // A box that paints something stays, as does every element this
      // writer marked; an empty frame that paints nothing is left out.
      if (!frame_.bg && !own_kind_) return;
      frame_.text.clear();
      elements_.push_back(std::move(frame_));
      return;
    }
    if (title_role_ == Role::kTitle) {
      title_ = texts[0];
      if (texts.size() > 1) subtitle_ = texts[1];
      if (!own_kind_) frame_.kind = "heading";
    } else if (title_role_ == Role::kSubtitle && subtitle_.empty()) {
      subtitle_ = texts[0];
    }
    const bool all_listed =
        std::ranges::all_of(frame_paragraphs_, [](const Paragraph& p) { return p.in_list; });
    const bool legacy_list =
        own_kind_ && frame_.kind == "list" &&
        std::ranges::none_of(frame_paragraphs_, [](const Paragraph& p) { return p.in_list; });
    if (legacy_list && texts.size() >= 3) {
      // Written before lists were lists: the text, then "- " items.
      frame_.text = texts[0];
      std::vector<std::string> items;
      for (size_t i = 1; i < texts.size(); ++i) {
        std::string_view item = texts[i];
        while (item.starts_with("- ")) item.remove_prefix(2);
        items.emplace_back(item);
      }
      frame_.list_items = std::move(items);
    } else if (all_listed) {
      // Every paragraph is an item: the frame is a list, whatever kind it
      // names, so no item is lost.
      frame_.kind = "list";
      frame_.bold.reset();
      frame_.text = texts[0];
      frame_.list_items = texts;
      const bool numbered =
          std::ranges::all_of(frame_paragraphs_, [](const Paragraph& p) { return p.numbered; });
      frame_.list_kind = numbered ? "number" : "bullet";
      if (std::ranges::any_of(frame_paragraphs_, [](const Paragraph& p) { return p.level > 0; })) {
        std::vector<uint32_t> levels;
        for (const auto& p : frame_paragraphs_) levels.push_back(p.level);
        frame_.list_levels = std::move(levels);
      }
    } else {
      frame_.text = texts[0];
      if (texts.size() > 1) {
        std::string sub;
        for (size_t i = 1; i < texts.size(); ++i) {
          if (i > 1) sub += '\n';
          sub += texts[i];
        }
        frame_.subtext = std::move(sub);
      }
    }
    if (frame_.list_items) frame_.bold.reset();
    elements_.push_back(std::move(frame_));
  }

  // A frame of another program that embeds a chart: the chart element, its
  // data read from the chart's own table. False for an object that is no
  // chart.
  bool read_chart_object() {
    std::string_view folder = *object_;
    while (folder.starts_with("./")) folder.remove_prefix(2);
    while (folder.ends_with("/")) folder.remove_suffix(1);
    if (folder.empty()) return false;
    auto content = read_optional_odf_part(archive_, std::string(folder) + "/content.xml");
    if (!content) return false;
    auto chart = detail::read_odf_chart(*content);
    if (!chart) return false;
    chart_folder_ = std::string(folder);
    frame_.kind = "chart";
    frame_.chart_type = chart->chart_type;
    frame_.text = chart->title;
    frame_.subtext.reset();
    frame_.bold.reset();
    frame_.bg.reset();
    // A chart of no data stays one: it is given no series of ours.
    frame_.table_rows = std::move(chart->rows);
    if (!chart->series_types.empty()) frame_.chart_series_types = std::move(chart->series_types);
    if (!chart->grouping.empty()) frame_.chart_grouping = std::move(chart->grouping);
    if (!chart->bar_dir.empty()) frame_.chart_bar_dir = std::move(chart->bar_dir);
    if (!chart->series_colors.empty()) frame_.chart_series_colors = std::move(chart->series_colors);
    if (!chart->legend.empty()) frame_.chart_legend = std::move(chart->legend);
    if (!chart->series_labels.empty()) frame_.chart_series_labels = std::move(chart->series_labels);
    elements_.push_back(std::move(frame_));
    return true;
  }

  // --- What another program's page holds that the model holds only in part ----------

  // The shapes of a page are its direct children; each is followed from
  // its start to its end.
  void open_page_child(const xml::Event& e) {
    if (!in_page_ || in_notes_ || event_depth_ != page_depth_ + 1) return;
    child_open_ = e.prefix() == "draw" || e.prefix() == "dr3d";
    child_start_ = e.offset;
    child_elements_before_ = elements_.size();
    frame_ours_ = false;
    chart_folder_.clear();
  }

  // A shape that gave one element keeps, beside it, the frame as the page
  // wrote it; one that gave none is kept beside the page. Shapes of this
  // writer's keep nothing: the model holds them whole.
  void close_page_child(const xml::Event& e) {
    if (masters_ || !child_open_ || !in_page_ || event_depth_ != page_depth_ + 1) return;
    child_open_ = false;
    const size_t close = content_.find('>', e.offset);
    if (close == std::string_view::npos || frame_ours_) return;
    const std::string_view xml = content_.substr(child_start_, close + 1 - child_start_);
    const size_t made = elements_.size() - child_elements_before_;
    if (made == 1) {
      keep_frame(elements_.back(), xml);
    } else if (made > 1 && e.local_name() == "g" && chart_folder_.empty()) {
      // A group stays one, written as read while none of its members changed.
      PptxElement& first = elements_[child_elements_before_];
      keep_frame(first, xml);
      first.kept->xml.erase(std::string(detail::kKeptUntexted));
      first.kept->xml.emplace(detail::kKeptGroup, std::to_string(made));
      first.kept->digest = kept_digest(
          deck::pptx_group_modelled(std::span(elements_).subspan(child_elements_before_, made)));
    } else if (made == 0) {
      unread_.push_back({elements_.size(), xml});
    }
  }

  std::string root_namespaces() const {
    std::string out;
    xml::AttributeIterator it(root_attributes_, 0);
    for (auto a = it.next(); a; a = it.next()) {
      if (*a && (*a)->qname.starts_with("xmlns:"))
        out += " " + std::string((*a)->qname) + "=\"" + std::string((*a)->raw_value) + "\"";
    }
    return out;
  }

  void keep_frame(PptxElement& element, std::string_view xml) {
    KeptForm kept;
    kept.xml.emplace(detail::kKeptFrame, xml);
    if (std::string styles = detail::styles_named_by(xml, automatic_styles()); !styles.empty())
      kept.xml.emplace(detail::kKeptStyles, std::move(styles));
    kept.xml.emplace(detail::kKeptNamespaces, root_namespaces());
    if (!chart_folder_.empty()) {
      // The chart's sub-document travels with it.
      kept.xml.emplace(detail::kKeptObject, chart_folder_);
      for (std::string_view part : detail::kObjectParts) {
        if (auto text = read_optional_odf_part(archive_, chart_folder_ + "/" + std::string(part)))
          kept.xml.emplace(std::string(detail::kKeptObjectPart) + std::string(part),
                           std::move(*text));
      }
    }
    kept.digest = kept_digest(deck::pptx_element_modelled(element));
    // A shape of one paragraph keeps its kind, class and styles when only
    // its text is edited.
    if (!element.subtext && !element.table_rows && !element.list_items && !element.image_url &&
        element.kind != "chart" && detail::with_frame_text(xml, element.text))
      kept.xml.emplace(detail::kKeptUntexted, kept_digest(deck::pptx_untexted_modelled(element)));
    element.kept = std::move(kept);
  }

  // A page of another program's deck keeps its attributes (its master and
  // page style) with the styles they name, and the shapes no element
  // stands for; a page of this writer's keeps nothing but such shapes.
  void keep_page(PptxSlide& slide) {
    if (masters_) return;
    const bool kept_element = std::ranges::any_of(
        slide.elements, [](const PptxElement& e) { return e.kept.has_value(); });
    if (tavro_prefix_ && !kept_element && unread_.empty()) return;
    KeptForm kept;
    kept.xml.emplace(detail::kKeptPage, page_attributes_);
    if (std::string styles = detail::styles_named_by(
            "<draw:page" + std::string(page_attributes_) + "/>", automatic_styles());
        !styles.empty())
      kept.xml.emplace(detail::kKeptPageStyles, std::move(styles));
    kept.xml.emplace(detail::kKeptNamespaces, root_namespaces());
    std::string tree;
    for (const auto& [before, xml] : unread_) {
      std::string key(detail::kKeptTree);
      if (before > 0 && before <= slide.elements.size()) key += ":" + slide.elements[before - 1].id;
      kept.xml[key] += xml;
      tree += xml;
    }
    if (std::string styles = detail::styles_named_by(tree, automatic_styles()); !styles.empty())
      kept.xml.emplace(detail::kKeptTreeStyles, std::move(styles));
    kept.digest = kept_digest(deck::pptx_slide_modelled(slide.bg, slide.transition));
    slide.kept = std::move(kept);
  }

  // The automatic styles of content.xml by name, as written.
  const std::unordered_map<std::string, std::string_view>& automatic_styles() {
    if (styles_read_) return automatic_styles_;
    styles_read_ = true;
    xml::Reader reader(content_);
    size_t depth = 0, start = 0;
    bool in_automatic = false;
    std::string name;
    for (;;) {
      auto e = reader.next();
      if (!e || e->kind == xml::EventKind::kEof) break;
      if (e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) {
        if (e->local_name() == "body") break;
        if (depth == 1) in_automatic = e->local_name() == "automatic-styles";
        if (depth == 2 && in_automatic) {
          start = e->offset;
          name = xml::resolved_attribute(*e, "name").value_or("");
        }
        if (e->kind == xml::EventKind::kStart) {
          ++depth;
          continue;
        }
      } else if (e->kind == xml::EventKind::kEnd) {
        if (depth > 0) --depth;
      } else {
        continue;
      }
      if (depth == 2 && in_automatic && !name.empty()) {
        automatic_styles_.emplace(name, content_.substr(start, reader.offset() - start));
        name.clear();
      }
    }
    return automatic_styles_;
  }

  enum class Role { kNone, kOwnTitle, kTitle, kSubtitle };

  std::string_view content_, root_attributes_, page_attributes_;
  size_t event_offset_ = 0;
  size_t depth_ = 0, event_depth_ = 0, page_depth_ = 0;
  bool child_open_ = false, frame_ours_ = false;
  size_t child_start_ = 0, child_elements_before_ = 0;
  std::vector<std::pair<size_t, std::string_view>> unread_;
  std::optional<std::string> object_;  // the sub-document a frame embeds
  std::string chart_folder_;           // of the chart a page's shape gave
  bool styles_read_ = false;
  std::unordered_map<std::string, std::string_view> automatic_styles_;
  const Styles& styles_;
  zip::Archive& archive_;
  deck::PptxSlideSize size_;
  std::vector<PptxSlide> slides_;
  bool root_seen_ = false;
  std::optional<std::string> tavro_prefix_;
  bool in_page_ = false, in_notes_ = false, in_frame_ = false, in_paragraph_ = false;
  int shape_depth_ = 0;
  int field_depth_ = 0;
  Role title_role_ = Role::kNone;
  bool skip_frame_ = false, own_kind_ = false, span_seen_ = false;
  // Reading a styles part's master pages instead of a content part's pages.
  bool masters_ = false;
  // The frame shows the page number; the page's master, and the name of
  // the frame that shows its number there.
  bool page_number_frame_ = false;
  std::optional<std::string> page_master_, page_number_;
  std::optional<bool> frame_bold_;
  std::optional<std::vector<std::vector<std::string>>> frame_rows_;
  std::string title_, subtitle_, notes_, page_name_, frame_name_;
  std::optional<std::string> bg_;
  bool hidden_ = false;
  std::vector<PptxElement> elements_;
  PptxElement frame_;
  std::vector<Paragraph> frame_paragraphs_;
  Paragraph paragraph_;
  std::string paragraph_style_;
  std::optional<std::string> picture_;
  // Lists: depth of text:list, their style names, whether in an item.
  size_t list_depth_ = 0;
  std::vector<std::string> list_styles_;
  std::string frame_list_style_;
  bool in_list_item_ = false;
  // Tables: rows read so far, places covered by spans, the open cell.
  bool in_table_ = false, in_cell_ = false;
  std::vector<std::vector<std::string>> rows_;
  size_t cell_column_ = 0;
  uint64_t cell_repeat_ = 1;
  std::string cell_text_;
};

// The deck's slide size: the page layout of the first page's master, else
// the first page layout; the default size when neither gives one that
// presentation programs accept.
void read_slide_size(const Styles& styles, std::string_view content, deck::PptxPresentation& deck) {
  std::string master;
  xml::Reader reader(content);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) break;
    if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
        e->local_name() == "page" && e->prefix() != "style") {
      if (auto m = decoded_attribute(*e, "master-page-name")) master = *m;
      break;
    }
  }
  std::string layout = styles.first_page_layout;
  if (auto it = styles.master_pages.find(master);
      it != styles.master_pages.end() && !it->second.page_layout.empty()) {
    layout = it->second.page_layout;
  }
  auto it = styles.page_layouts.find(layout);
  if (it == styles.page_layouts.end() || !it->second.width_emu || !it->second.height_emu) return;
  const double w = std::round(*it->second.width_emu), h = std::round(*it->second.height_emu);
  auto fits = [](double v) { return v >= deck::kMinSlideSideEmu && v <= deck::kMaxSlideSideEmu; };
  if (!fits(w) || !fits(h)) return;
  deck.slide_width_emu = static_cast<uint32_t>(w);
  deck.slide_height_emu = static_cast<uint32_t>(h);
}

}  // namespace

// The media types the manifest gives the package's entries.
std::unordered_map<std::string, std::string> manifest_types(zip::Archive& archive) {
  std::unordered_map<std::string, std::string> out;
  auto manifest = read_optional_odf_part(archive, "META-INF/manifest.xml");
  if (!manifest) return out;
  xml::Reader reader(*manifest);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) break;
    if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
        e->local_name() != "file-entry")
      continue;
    auto path = xml::resolved_attribute(*e, "full-path");
    auto type = xml::resolved_attribute(*e, "media-type");
    if (path && type) out.emplace(*path, *type);
  }
  return out;
}

// Keeps what another program's deck holds as a whole: its styles part (the
// masters and their layouts, the common styles the kept frames stand on),
// and the bytes of every picture the kept XML names.
void keep_deck(deck::PptxPresentation& deck, std::optional<std::string> styles_part,
               std::string_view content, zip::Archive& archive) {
  KeptForm kept;
  const bool kept_any = std::ranges::any_of(deck.slides, [](const PptxSlide& s) {
    return s.kept.has_value() ||
           std::ranges::any_of(s.elements, [](const PptxElement& e) { return e.kept.has_value(); });
  });
  if (kept_any) {
    // The fonts the kept frames' styles name.
    xml::Reader reader(content);
    for (size_t depth = 0;;) {
      auto e = reader.next();
      if (!e || e->kind == xml::EventKind::kEof) break;
      if (e->kind == xml::EventKind::kStart && depth == 1 && e->local_name() == "font-face-decls") {
        const size_t start = e->offset;
        for (size_t inner = 1; inner > 0;) {
          auto f = reader.next();
          if (!f || f->kind == xml::EventKind::kEof) break;
          if (f->kind == xml::EventKind::kStart) ++inner;
          if (f->kind == xml::EventKind::kEnd) --inner;
        }
        kept.xml.emplace(detail::kKeptFonts, content.substr(start, reader.offset() - start));
        break;
      }
      if (e->kind == xml::EventKind::kStart) ++depth;
      if (e->kind == xml::EventKind::kEnd && depth > 0) --depth;
      if (depth == 1 && e->kind == xml::EventKind::kStart && e->local_name() == "body") break;
    }
  }
  std::vector<std::string> paths;
  auto add_paths = [&](std::string_view xml) {
    for (auto& path : detail::referenced_paths(xml)) {
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
  };
  if (styles_part && *styles_part != detail::own_styles_xml(deck::pptx_slide_size(deck))) {
    add_paths(*styles_part);
    kept.xml.emplace(detail::kKeptStylesPart, std::move(*styles_part));
    kept.digest = kept_digest(detail::slide_size_text(deck));
  }
  for (const auto& slide : deck.slides) {
    if (slide.kept) {
      for (const auto& [name, xml] : slide.kept->xml) {
        if (name.starts_with(detail::kKeptTree)) add_paths(xml);
      }
    }
    for (const auto& e : slide.elements) {
      if (!e.kept) continue;
      if (auto frame = e.kept->xml.find(detail::kKeptFrame); frame != e.kept->xml.end())
        add_paths(frame->second);
    }
  }
  std::unordered_map<std::string, std::string> types;
  bool types_read = false;
  for (const auto& path : paths) {
    auto index = archive.find(path);
    if (!index || path.ends_with(".xml")) continue;
    auto bytes = archive.read(*index);
    if (!bytes) continue;
    if (!types_read) {
      types = manifest_types(archive);
      types_read = true;
    }
    kept.xml.emplace(std::string(detail::kKeptPart) + path, base64_encode(*bytes));
    if (auto type = types.find(path); type != types.end())
      kept.xml.emplace(std::string(detail::kKeptPartType) + path, type->second);
  }
  if (!kept.xml.empty()) deck.kept = std::move(kept);
}

Result<deck::PptxPresentation> parse_odp_bytes(std::string_view bytes, std::string_view filename) {
  auto package = open_odf_package(bytes, "odp");
  if (!package) return fail(std::move(package.error()));
  Styles styles;
  std::optional<std::string> styles_part = read_optional_odf_part(package->archive, "styles.xml");
  if (styles_part) read_styles(*styles_part, styles);
  read_styles(package->content_xml, styles);
  deck::PptxPresentation presentation;
  read_slide_size(styles, package->content_xml, presentation);
  DeckReader reader(styles, package->archive, deck::pptx_slide_size(presentation));
  auto slides = reader.read(package->content_xml);
  if (!slides) return fail(std::move(slides.error()));
  // The masters' look, for the formats that do not keep this styles part: a
  // page names its master only where that master draws something, and its
  // number only where the page shows one.
  if (styles_part) {
    auto masters = DeckReader(styles, package->archive, deck::pptx_slide_size(presentation))
                       .read_masters(*styles_part);
    if (!masters) return fail(std::move(masters.error()));
    presentation.masters = std::move(*masters);
  }
  for (PptxSlide& slide : *slides) {
    const bool drawn =
        slide.master && std::ranges::any_of(presentation.masters,
                                            [&](const auto& m) { return m.name == *slide.master; });
    if (!drawn) {
      slide.master.reset();
      slide.slide_number.reset();
    }
  }
  presentation.title = package->meta.title.value_or(std::string(filename));
  // A package that names no creator has none.
  presentation.author = package->meta.creator.value_or(std::string());
  presentation.slides = std::move(*slides);
  presentation.engine = kOdpEngineLabel;
  keep_deck(presentation, std::move(styles_part), package->content_xml, package->archive);
  return presentation;
}

}  // namespace tavro::odf
