// The PPTX package reader: slide parts in the order of their numbers, each
// with its own relationships and notes slide, media as data URLs, charts as
// summaries, and everything else carried through the passthrough.
#include "core/pptx/pptx.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <set>

#include "core/package/package.h"
#include "core/pptx/kept.h"
#include "core/util/base64.h"
#include "core/util/chart_labels.h"
#include "core/util/chart_legend.h"
#include "core/util/entry_text.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"

namespace tavro::pptx {

using deck::kDefaultSlideHeightEmu;
using deck::kDefaultSlideWidthEmu;
using deck::kMaxSlideSideEmu;
using deck::kMinSlideSideEmu;
using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;
using deck::PptxSlideSize;
using detail::parse_relationships;
using detail::Relationship;
using detail::resolve_target;

namespace {

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kMediaPrefix = "ppt/media/";
constexpr std::string_view kChartPrefix = "ppt/charts/chart";
constexpr std::string_view kChartFolder = "ppt/charts/";

constexpr std::array<std::string_view, 6> kKnownNames = {
    "[Content_Types].xml", "_rels/.rels",          "docProps/core.xml",
    "docProps/app.xml",    "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels"};
// The notes-slide relationships are rebuilt by the writer for every notes
// slide, so carrying the old ones would only leave stale copies.
// The writer writes its own chart parts, each holding its data, so the
// relationships of the source's charts (to their embedded workbooks) are
// left behind with them.
constexpr std::array<std::string_view, 6> kKnownPrefixes = {
    "ppt/slides/slide",           "ppt/slides/_rels/slide",
    "ppt/notesSlides/notesSlide", "ppt/notesSlides/_rels/notesSlide",
    "ppt/charts/chart",           "ppt/charts/_rels/chart"};

bool ends_with_ci(std::string_view lower, std::string_view suffix) {
  return lower.ends_with(suffix);
}

std::string media_type_for(std::string_view key, std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 &&
      static_cast<unsigned char>(bytes[2]) == 0xFF) {
    return "image/jpeg";
  }
  const std::string lower = to_lower(key);
  if (count_code_points(lower) < 4) return "image/png";
  if (ends_with_ci(lower, ".jpg") || ends_with_ci(lower, ".jpeg")) return "image/jpeg";
  if (ends_with_ci(lower, ".svg")) return "image/svg+xml";
  if (ends_with_ci(lower, ".gif")) return "image/gif";
  return "image/png";
}

// Key of a slide part name: the number in "ppt/slides/slide{n}.xml", 999 when
// there is none.
uint64_t slide_order_key(std::string_view name) {
  while (name.starts_with(kSlidePrefix)) name.remove_prefix(kSlidePrefix.size());
  while (name.ends_with(".xml")) name.remove_suffix(4);
  if (name.empty()) return 999;
  return parse_u64(name).value_or(999);
}

// Target key of a slide relationship: "chart:" and the chart key for a chart
// part, the media key for a media part, else the target with its media
// folder prefixes removed.
std::string relationship_key(std::string_view target) {
  const std::string resolved = resolve_target("ppt/slides", target);
  if (resolved.starts_with(kChartFolder)) return "chart:" + resolved.substr(kChartFolder.size());
  if (resolved.starts_with(kMediaPrefix)) return resolved.substr(kMediaPrefix.size());
  std::string_view rest = target;
  while (rest.starts_with("../media/")) rest.remove_prefix(9);
  while (rest.starts_with("media/")) rest.remove_prefix(6);
  return std::string(rest);
}

std::string relationships_part_for(std::string_view part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) +
         ".rels";
}

std::string folder_of(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// The first relationship of `part` whose type ends with "/" + `type`, as a
// package entry name.
std::optional<std::string> related_part(zip::Archive& archive, std::string_view part,
                                        std::string_view type) {
  auto rels = read_entry_text(archive, relationships_part_for(part));
  if (!rels) return std::nullopt;
  const std::string suffix = "/" + std::string(type);
  for (const auto& rel : parse_relationships(*rels)) {
    if (rel.external || rel.target.empty() || !rel.type.ends_with(suffix)) continue;
    return resolve_target(folder_of(part), rel.target);
  }
  return std::nullopt;
}

template <class F>
void for_each_start(std::string_view text, F&& f) {
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) return;
    if (event->kind == xml::EventKind::kStart || event->kind == xml::EventKind::kEmpty) {
      if (!f(*event)) return;
    }
  }
}

std::optional<std::string_view> attribute_of(const xml::Event& event, std::string_view wanted) {
  auto it = event.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (*a && (*a)->local_name() == wanted) return (*a)->raw_value;
  }
  return std::nullopt;
}

// The theme's twelve colour slots, each as six upper-case hex digits.
PptxColorScheme theme_colors(std::string_view theme) {
  PptxColorScheme out;
  static constexpr std::array<std::string_view, 12> kSlots = {
      "dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
      "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};
  bool in_scheme = false;
  std::string slot;
  xml::Reader reader(theme);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const auto name = event->local_name();
    if (event->kind == xml::EventKind::kEnd) {
      if (name == "clrScheme") break;  // the first scheme is the theme's
      if (name == slot) slot.clear();
      continue;
    }
    if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
    if (name == "clrScheme") {
      in_scheme = true;
    } else if (in_scheme && std::find(kSlots.begin(), kSlots.end(), name) != kSlots.end()) {
      slot = std::string(name);
    } else if (in_scheme && !slot.empty() && (name == "srgbClr" || name == "sysClr")) {
      auto value = attribute_of(*event, name == "srgbClr" ? "val" : "lastClr");
      if (value && clean_hex6(*value, "").size() == 6) out.emplace(slot, clean_hex6(*value, ""));
    }
  }
  return out;
}

// The colour map of a master (`p:clrMap`) or an override of a layout or
// slide (`a:overrideClrMapping`): "bg1" -> "lt1" and so on.
void read_color_map(std::string_view xml, std::string_view element,
                    std::unordered_map<std::string, std::string>& map) {
  for_each_start(xml, [&](const xml::Event& event) {
    if (event.local_name() != element) return true;
    auto it = event.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (*a) map[std::string((*a)->local_name())] = std::string((*a)->raw_value);
    }
    return false;
  });
}

// The size of the first level of a text style (`lvl1pPr` / `defRPr`
// `sz`) inside the element `style` of `xml`, in whole points.
std::optional<uint32_t> level_one_size(std::string_view xml, std::string_view style) {
  std::optional<uint32_t> out;
  bool in_style = false, in_level = false;
  xml::Reader reader(xml);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const auto name = event->local_name();
    if (event->kind == xml::EventKind::kEnd) {
      if (name == style) in_style = false;
      if (name == "lvl1pPr") in_level = false;
      continue;
    }
    if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
    const bool open = event->kind == xml::EventKind::kStart;
    if (name == style && open)
      in_style = true;
    else if (in_style && name == "lvl1pPr" && open)
      in_level = true;
    else if (in_level && name == "defRPr") {
      if (auto sz = attribute_of(*event, "sz")) {
        if (auto v = parse_u32(*sz); v && *v >= 100) out = *v / 100;
      }
      break;
    }
  }
  return out;
}

// What one slide inherits from its layout, master and theme.
struct Inherited {
  PptxColorScheme scheme;
  std::optional<std::string> background;
  std::optional<uint32_t> title_size, body_size;
};

class Inheritance {
 public:
  Inheritance(zip::Archive& archive, PptxSlideSize size) : archive_(archive), size_(size) {}

  // The scheme and background a slide takes from its layout and master.
  // `layout` is the slide's layout part, when its relationships name one.
  Inherited for_slide(const std::optional<std::string>& layout, std::string_view slide_xml) {
    // Slides of one layout inherit alike, unless a slide maps colours its own way.
    const bool own_map = slide_xml.find("overrideClrMapping") != std::string_view::npos;
    if (!own_map && layout) {
      if (auto it = by_layout_.find(*layout); it != by_layout_.end()) return it->second;
    }
    Inherited out = resolve(layout, own_map ? slide_xml : std::string_view());
    if (!own_map && layout) by_layout_.emplace(*layout, out);
    return out;
  }

 private:
  Inherited resolve(const std::optional<std::string>& layout, std::string_view slide_xml) {
    Inherited out;
    std::string layout_xml, master_xml, theme_xml;
    std::optional<std::string> master =
        layout ? related_part(archive_, *layout, "slideMaster") : std::nullopt;
    std::optional<std::string> theme =
        master ? related_part(archive_, *master, "theme") : std::nullopt;
    if (layout) layout_xml = text_of(*layout);
    if (master) master_xml = text_of(*master);
    if (theme) theme_xml = text_of(*theme);

    out.scheme = theme_colors(theme_xml);
    std::unordered_map<std::string, std::string> map = {
        {"bg1", "lt1"}, {"tx1", "dk1"}, {"bg2", "lt2"}, {"tx2", "dk2"}};
    read_color_map(master_xml, "clrMap", map);
    read_color_map(layout_xml, "overrideClrMapping", map);
    read_color_map(slide_xml, "overrideClrMapping", map);
    for (const auto& [alias, slot] : map) {
      if (auto it = out.scheme.find(slot); it != out.scheme.end()) out.scheme[alias] = it->second;
    }
    out.title_size = level_one_size(master_xml, "titleStyle");
    out.body_size = level_one_size(master_xml, "bodyStyle");
    const PptxSlideContext context{size_, out.scheme, {}, {}, {}};
    for (const std::string* xml : {&layout_xml, &master_xml}) {
      if (xml->empty()) continue;
      out.background = parse_slide_xml_shapes(*xml, 0, {}, {}, {}, context).background;
      if (out.background) break;
    }
    return out;
  }

  const std::string& text_of(const std::string& part) {
    auto [it, added] = texts_.try_emplace(part);
    if (added) it->second = read_entry_text(archive_, part).value_or(std::string());
    return it->second;
  }

  zip::Archive& archive_;
  PptxSlideSize size_;
  std::unordered_map<std::string, std::string> texts_;
  std::unordered_map<std::string, Inherited> by_layout_;
};

// The masters of the slides as the model holds them: for each layout a
// slide names, the shapes its master and it draw on every slide (a
// placeholder only for the slide number), named by the layout.
// The size and colour the first level of a shape's own list style gives
// its runs, for an element that has none of its own.
void apply_list_style_look(std::string_view shape, PptxElement& e) {
  bool in_default = false;
  for_each_start(shape, [&](const xml::Event& event) {
    const std::string_view name = event.local_name();
    if (name == "defRPr") {
      in_default = true;
      if (auto sz = attribute_of(event, "sz"); sz && !e.font_size) {
        if (auto hundredths = parse_u32(*sz); hundredths && *hundredths >= 100)
          e.font_size = *hundredths / 100;
      }
    } else if (name == "srgbClr" && in_default && !e.color) {
      if (auto val = attribute_of(event, "val"); val && val->size() == 6)
        e.color = "#" + std::string(*val);
      return false;
    } else if (in_default && name != "solidFill") {
      return false;
    }
    return true;
  });
}

class Masters {
  static constexpr std::string_view kNumberTreeStart =
      "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>";

 public:
  Masters(zip::Archive& archive, PptxSlideSize size) : archive_(archive), size_(size) {}

  // The name of the slide's master in `deck.masters`, added there the first
  // time; none when its layout and master draw nothing the model holds.
  std::optional<std::string> for_slide(const std::optional<std::string>& layout,
                                       const PptxColorScheme& scheme, const PptxMediaTable& media,
                                       const PptxChartTable& charts, PptxPresentation& deck) {
    if (!layout) return std::nullopt;
    if (auto it = by_layout_.find(*layout); it != by_layout_.end()) return it->second;
    std::optional<std::string>& name = by_layout_[*layout];
    const std::optional<std::string> master = related_part(archive_, *layout, "slideMaster");
    deck::PptxMaster out;
    bool numbered = false;
    const PptxSlideContext context{size_, scheme, {}, {}, {}};
    // The layout's slide number stands in for its master's.
    for (const auto& part : {*layout, master.value_or("")}) {
      if (part.empty()) continue;
      const std::string xml = read_entry_text(archive_, part).value_or("");
      if (out.name.empty()) {
        for_each_start(xml, [&](const xml::Event& event) {
          if (event.local_name() != "cSld") return true;
          out.name = attribute_of(event, "name").value_or("");
          return false;
        });
      }
      // A picture or a chart of the master or the layout is found through
      // its own relationships.
      PptxRelationshipTable pictures;
      if (auto rels = read_entry_text(archive_, relationships_part_for(part))) {
        for (const auto& rel : parse_relationships(*rels)) {
          std::string key = relationship_key(rel.target);
          if (!rel.external && !rel.id.empty() && !key.empty()) pictures[rel.id] = std::move(key);
        }
      }
      PptxSlideShapes shapes = parse_slide_xml_shapes(xml, 0, pictures, media, charts, context);
      // A slide number whose text is only its field gives no element: it is
      // read again with the field as plain text.
      if (!numbered) {
        for (const auto& unread : shapes.unread) {
          if (unread.xml.find("type=\"sldNum\"") == std::string_view::npos) continue;
          std::string shape(unread.xml);
          for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"<a:fld ", "<a:r "},
                                  {"</a:fld>", "</a:r>"}}) {
            for (size_t at = shape.find(from); at != std::string::npos; at = shape.find(from, at))
              shape.replace(at, from.size(), to);
          }
          PptxSlideShapes number = parse_slide_xml_shapes(
              std::string(kNumberTreeStart) + shape + "</p:spTree></p:cSld></p:sld>", 0, {}, {}, {},
              context);
          if (number.elements.empty()) continue;
          apply_list_style_look(shape, number.elements[0]);
          number.elements[0].kind = "slide-number";
          number.elements[0].id = "master-" + std::to_string(deck.masters.size() + 1) + "-n";
          out.elements.push_back(std::move(number.elements[0]));
          numbered = true;
          break;
        }
      }
      for (size_t i = 0; i < shapes.elements.size(); ++i) {
        PptxElement& e = shapes.elements[i];
        const std::string_view source = i < shapes.sources.size() ? shapes.sources[i].xml : "";
        if (source.find("<p:ph") != std::string_view::npos) {
          if (source.find("type=\"sldNum\"") == std::string_view::npos || numbered) continue;
          numbered = true;
          e.kind = "slide-number";
        }
        e.id = "master-" + std::to_string(deck.masters.size() + 1) + "-" +
               std::to_string(out.elements.size() + 1);
        out.elements.push_back(std::move(e));
      }
    }
    if (out.elements.empty()) return std::nullopt;
    if (out.name.empty()) out.name = "Master " + std::to_string(deck.masters.size() + 1);
    // Two layouts of one name stay two masters.
    for (const auto& m : deck.masters) {
      if (m.name == out.name) out.name += " " + std::to_string(deck.masters.size() + 1);
    }
    name = out.name;
    deck.masters.push_back(std::move(out));
    return name;
  }

 private:
  zip::Archive& archive_;
  PptxSlideSize size_;
  std::unordered_map<std::string, std::optional<std::string>> by_layout_;
};

// The slide size of `p:sldSz`; the default when it is missing or outside
// what presentation programs accept.
PptxSlideSize read_slide_size(std::optional<std::string>& presentation, uint32_t& width,
                              uint32_t& height) {
  width = kDefaultSlideWidthEmu;
  height = kDefaultSlideHeightEmu;
  if (presentation) {
    for_each_start(*presentation, [&](const xml::Event& event) {
      if (event.local_name() != "sldSz") return true;
      auto cx = attribute_of(event, "cx");
      auto cy = attribute_of(event, "cy");
      auto w = cx ? parse_u32(*cx) : std::nullopt;
      auto h = cy ? parse_u32(*cy) : std::nullopt;
      auto fits = [](std::optional<uint32_t> v) {
        return v && *v >= kMinSlideSideEmu && *v <= kMaxSlideSideEmu;
      };
      if (fits(w) && fits(h)) {
        width = *w;
        height = *h;
      }
      return false;
    });
  }
  return {static_cast<double>(width), static_cast<double>(height)};
}

// The speaker notes: the text of the notes placeholder, one line per
// paragraph. The slide image, the slide number and the date on a notes page
// are no notes; a page without a notes placeholder gives the text of all its
// shapes but their fields.
std::string read_notes_text(std::string_view text) {
  struct Shape {
    std::string text;
    bool body = false;
  };
  std::vector<Shape> shapes;
  bool in_shape = false, in_text = false, in_field = false, paragraph_open = false;
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const auto name = event->local_name();
    if (event->kind == xml::EventKind::kStart || event->kind == xml::EventKind::kEmpty) {
      const bool start = event->kind == xml::EventKind::kStart;
      if (name == "sp" && start) {
        shapes.emplace_back();
        in_shape = true;
      } else if (in_shape && name == "ph") {
        auto type = attribute_of(*event, "type");
        shapes.back().body = type && *type == "body";
      } else if (in_shape && name == "p" && start) {
        if (paragraph_open || !shapes.back().text.empty()) shapes.back().text += '\n';
        paragraph_open = true;
      } else if (in_shape && name == "fld" && start) {
        auto type = attribute_of(*event, "type");
        in_field = type && (*type == "slidenum" || type->starts_with("datetime"));
      } else if (in_shape && name == "t" && start) {
        in_text = true;
      }
    } else if (event->kind == xml::EventKind::kEnd) {
      if (name == "t")
        in_text = false;
      else if (name == "fld")
        in_field = false;
      else if (name == "sp")
        in_shape = paragraph_open = false;
    } else if (event->kind == xml::EventKind::kText && in_shape && in_text && !in_field) {
      (void)xml::unescape_append(event->raw, shapes.back().text);
    }
  }
  auto trimmed_lines = [](std::string_view raw) {
    // Line ends as XML has them (a carriage return before a line feed is
    // none); blank lines at either end are no part of the notes.
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\r')
        text += raw[i];
      else if (i + 1 >= raw.size() || raw[i + 1] != '\n')
        text += '\n';
    }
    return std::string(trim_white_space(text));
  };
  std::string out;
  const bool has_body = std::ranges::any_of(shapes, [](const Shape& s) { return s.body; });
  for (const Shape& shape : shapes) {
    if (has_body && !shape.body) continue;
    const std::string piece = trimmed_lines(shape.text);
    if (piece.empty()) continue;
    if (!out.empty()) out += '\n';
    out += piece;
  }
  return out;
}

// --- What the model holds only in part -----------------------------------------------

using namespace detail;

// The relationship lines of `rels` that the relationship attributes of
// `xml` name, each once.
std::string lines_named_by(std::string_view xml, std::string_view r_prefix,
                           const std::vector<Relationship>& rels) {
  std::string out;
  for (const auto& id : referenced_relationship_ids(xml, r_prefix)) {
    auto rel = std::find_if(rels.begin(), rels.end(), [&](const auto& r) { return r.id == id; });
    if (rel != rels.end()) out += relationship_line(*rel);
  }
  return out;
}

// Keeps, beside each element of another program's slide, the shape as the
// slide wrote it with the relationships it names (and a chart's part), and
// beside the slide what it holds that no element stands for. A slide of
// this writer's keeps nothing: the model holds it whole. Returns the chart
// parts kept.
std::vector<std::string> keep_slide(PptxSlide& slide, const PptxSlideShapes& shapes,
                                    const std::vector<Relationship>& rels,
                                    const std::optional<std::string>& layout,
                                    zip::Archive& archive) {
  std::vector<std::string> charts;
  const std::string r_prefix = prefix_bound_to(shapes.root_attributes, kNsR).value_or("r");
  bool kept_any = false;
  for (size_t i = 0; i < slide.elements.size() && i < shapes.sources.size(); ++i) {
    const PptxShapeSource& source = shapes.sources[i];
    if (source.xml.empty() || source.ours) continue;
    PptxElement& e = slide.elements[i];
    KeptForm kept;
    kept.xml.emplace(kKeptShape, source.xml);
    const std::string lines = lines_named_by(source.xml, r_prefix, rels);
    if (!lines.empty()) kept.xml.emplace(kKeptRels, lines);
    if (source.group_members > 0 && i + source.group_members <= slide.elements.size()) {
      kept.xml.emplace(kKeptGroup, std::to_string(source.group_members));
      kept.digest = kept_digest(
          pptx_group_modelled(std::span(slide.elements).subspan(i, source.group_members)));
      e.kept = std::move(kept);
      kept_any = true;
      continue;
    }
    if (e.kind == "chart") {
      for (const auto& rel : parse_relationships(lines)) {
        if (rel.external || !rel.type.ends_with("/chart")) continue;
        const std::string entry = resolve_target("ppt/slides", rel.target);
        if (auto chart = read_entry_text(archive, entry)) {
          kept.xml.emplace(kKeptChart, std::move(*chart));
          if (auto chart_rels = read_entry_text(archive, relationships_part_for(entry)))
            kept.xml.emplace(kKeptChartRels, std::move(*chart_rels));
          charts.push_back(entry);
        }
        break;
      }
    }
    kept.digest = kept_digest(deck::pptx_element_modelled(e));
    // A text of one paragraph, so that an edit of the text alone keeps the
    // shape's placeholder and fonts.
    if (!e.subtext && !e.table_rows && !e.list_items && !e.image_url && e.kind != "chart" &&
        xml::local_name(source.xml.substr(1, source.xml.find_first_of(" \t\r\n/>") - 1)) == "sp" &&
        with_shape_text(source.xml, e.text))
      kept.xml.emplace(kKeptUntexted, kept_digest(pptx_untexted_modelled(e)));
    e.kept = std::move(kept);
    kept_any = true;
  }
  const bool own_form =
      shapes.root_attributes == kRootNs && trim_white_space(shapes.slide_attributes).empty() &&
      shapes.bg_xml == (slide.bg ? own_background_xml(*slide.bg) : std::string()) &&
      shapes.transition_xml == own_transition_xml(slide.transition) &&
      shapes.color_map_xml.empty() && shapes.timing_xml.empty() && shapes.ext_xml.empty() &&
      (!layout || *layout == kOwnLayoutPart);
  if (!kept_any && shapes.unread.empty() && own_form) return charts;

  KeptForm kept;
  kept.xml.emplace(kKeptSlideRoot, shapes.root_attributes);
  if (!trim_white_space(shapes.slide_attributes).empty())
    kept.xml.emplace(kKeptSlideData, shapes.slide_attributes);
  if (layout) kept.xml.emplace(kKeptLayout, *layout);
  // A background or transition the slide does not have is kept as none.
  kept.xml.emplace(kKeptBackground, shapes.bg_xml);
  kept.xml.emplace(kKeptTransition, shapes.transition_xml);
  if (!shapes.color_map_xml.empty()) kept.xml.emplace(kKeptColorMap, shapes.color_map_xml);
  if (!shapes.timing_xml.empty()) kept.xml.emplace(kKeptTiming, shapes.timing_xml);
  if (!shapes.ext_xml.empty()) kept.xml.emplace(kKeptSlideExt, shapes.ext_xml);
  std::string tree_rels;
  for (const PptxUnreadShape& shape : shapes.unread) {
    std::string key(kKeptTree);
    if (shape.elements_before > 0 && shape.elements_before <= slide.elements.size())
      key += ":" + slide.elements[shape.elements_before - 1].id;
    kept.xml[key] += shape.xml;
    const std::string lines = lines_named_by(shape.xml, r_prefix, rels);
    for (const auto& rel : parse_relationships(lines)) {
      if (tree_rels.find("Id=\"" + rel.id + "\"") == std::string::npos)
        tree_rels += relationship_line(rel);
    }
  }
  if (!tree_rels.empty()) kept.xml.emplace(kKeptTreeRels, std::move(tree_rels));
  kept.digest = kept_digest(deck::pptx_slide_modelled(slide.bg, slide.transition));
  slide.kept = std::move(kept);
  return charts;
}

// The relationships of a presentation part that this writer writes itself
// when it writes its own master: the deck holds nothing of its own then.
bool is_own_frame_relationship(const Relationship& rel) {
  struct Own {
    std::string_view id, type, target;
  };
  static constexpr Own kOwn[] = {
      {"rIdMaster1", "/slideMaster", "slideMasters/slideMaster1.xml"},
      {"rIdNotesMaster1", "/notesMaster", "notesMasters/notesMaster1.xml"},
      {"rIdTheme1", "/theme", "theme/theme1.xml"},
      {"rIdpresProps", "/presProps", "presProps.xml"},
      {"rIdviewProps", "/viewProps", "viewProps.xml"},
      {"rIdtableStyles", "/tableStyles", "tableStyles.xml"}};
  return std::any_of(std::begin(kOwn), std::end(kOwn), [&](const Own& own) {
    return rel.id == own.id && rel.type.ends_with(own.type) && rel.target == own.target;
  });
}

// Keeps what the presentation part and its relationships hold beside the
// slide list and the sizes: the masters, the notes and handout masters and
// what follows the sizes (default text style, extensions, ...), as written.
// Custom shows name slides by relationship, so they are not kept.
std::optional<KeptForm> keep_presentation(const std::optional<std::string>& presentation,
                                          zip::Archive& archive) {
  if (!presentation) return std::nullopt;
  KeptForm kept;
  std::string tail;
  xml::for_each_element_at(*presentation, 0, [&](const xml::Event& root, std::string_view) {
    kept.xml.emplace(kKeptPresentationRoot, root.raw);
  });
  xml::for_each_element_at(*presentation, 1, [&](const xml::Event& start, std::string_view text) {
    const std::string_view child = start.local_name();
    if (child == "sldMasterIdLst") {
      kept.xml.emplace(kKeptMasters, text);
    } else if (child == "notesMasterIdLst") {
      kept.xml.emplace(kKeptNotesMasters, text);
    } else if (child == "handoutMasterIdLst") {
      kept.xml.emplace(kKeptHandoutMasters, text);
    } else if (child == "notesSz") {
      if (text != "<p:notesSz cx=\"" + std::to_string(kNotesWidthEmu) + "\" cy=\"" +
                      std::to_string(kNotesHeightEmu) + "\"/>")
        kept.xml.emplace(kKeptNotesSize, text);
    } else if (child != "sldIdLst" && child != "sldSz" && child != "custShowLst") {
      tail += text;
    }
  });
  if (!tail.empty()) kept.xml.emplace(kKeptPresentationTail, std::move(tail));
  std::string lines;
  bool own = true;
  if (auto rels = read_entry_text(archive, "ppt/_rels/presentation.xml.rels")) {
    for (const auto& rel : parse_relationships(*rels)) {
      if (rel.type.ends_with("/slide")) continue;
      own = own && is_own_frame_relationship(rel);
      lines += relationship_line(rel);
    }
  }
  if (!lines.empty()) kept.xml.emplace(kKeptPresentationRels, std::move(lines));
  auto has = [&](std::string_view name) { return kept.xml.find(name) != kept.xml.end(); };
  auto root = kept.xml.find(kKeptPresentationRoot);
  if (own && root != kept.xml.end() && root->second == kRootNs && !has(kKeptHandoutMasters) &&
      !has(kKeptPresentationTail) && !has(kKeptNotesSize))
    return std::nullopt;  // the frame this writer writes itself
  return kept;
}

// The masters and layouts go back as written, so the chart parts they
// name go with them under their own names, with their relationships and
// content type (the writer numbers its own charts around them). Returns
// the chart parts carried.
std::vector<std::string> carry_master_charts(zip::Archive& archive,
                                             package::PassthroughEntries& kept) {
  std::vector<std::string> carried;
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string& name = archive.entry(i).name;
    if (!name.ends_with(".xml") || (!name.starts_with("ppt/slideMasters/slideMaster") &&
                                    !name.starts_with("ppt/slideLayouts/slideLayout")))
      continue;
    auto rels = read_entry_text(archive, relationships_part_for(name));
    if (!rels) continue;
    for (const auto& rel : parse_relationships(*rels)) {
      if (rel.external || rel.target.empty() || !rel.type.ends_with("/chart")) continue;
      const std::string chart = resolve_target(folder_of(name), rel.target);
      if (!chart.starts_with(kChartPrefix) || std::ranges::find(carried, chart) != carried.end())
        continue;
      auto bytes = read_entry_text(archive, chart);
      if (!bytes) continue;
      kept.parts.insert_or_assign(chart, base64_encode(*bytes));
      if (auto chart_rels = read_entry_text(archive, relationships_part_for(chart)))
        kept.parts.insert_or_assign(relationships_part_for(chart), base64_encode(*chart_rels));
      kept.content_types.push_back(
          "  " +
          package::override_type_element(
              "/" + chart, "application/vnd.openxmlformats-officedocument.drawingml.chart+xml"));
      carried.push_back(chart);
    }
  }
  return carried;
}

}  // namespace

std::optional<std::string> extract_simple_xml_tag(std::string_view text, std::string_view wanted) {
  xml::Reader reader(text);
  bool capturing = false;
  std::string buffer;
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) return std::nullopt;
    if (event->kind == xml::EventKind::kStart && event->local_name() == wanted) {
      capturing = true;
      buffer.clear();
    } else if (event->kind == xml::EventKind::kText && capturing) {
      (void)xml::unescape_append(event->raw, buffer);
    } else if (event->kind == xml::EventKind::kEnd && event->local_name() == wanted && capturing) {
      std::string_view trimmed = trim_white_space(buffer);
      if (!trimmed.empty()) return std::string(trimmed);
      capturing = false;
    }
  }
}

namespace {

// The model's type of a chart's plot element ("barChart"), if it is one.
std::optional<std::string_view> plot_type_of(std::string_view element) {
  if (element == "barChart" || element == "bar3DChart") return "bar";
  if (element == "lineChart" || element == "line3DChart") return "line";
  if (element == "pieChart" || element == "pie3DChart" || element == "ofPieChart") return "pie";
  if (element == "doughnutChart") return "donut";
  if (element == "areaChart" || element == "area3DChart") return "area";
  if (element == "scatterChart") return "scatter";
  return std::nullopt;
}

}  // namespace

PptxChartSummary parse_pptx_chart_summary(std::string_view text) {
  PptxChartSummary summary;
  // The categories of the first series; the name and values of every
  // series (values outside any series count as the first's).
  std::vector<std::string> categories;
  std::vector<std::string> names(1);
  std::vector<std::vector<std::string>> values(1);
  size_t series = 0, series_seen = 0;
  // The type of the plot being read, and of each series.
  std::string plot_type;
  std::vector<std::string> types;
  bool in_series = false, in_name = false;
  bool in_categories = false, in_values = false, in_title = false, capturing = false;
  // The series' own colour: its fill (`c:ser/c:spPr/a:solidFill`), else
  // its line's, else its markers' (a line's or a scatter's); a point's or a
  // label's is not the series'. By rank: 0 fill, 1 line, 2 markers.
  struct SeriesColor {
    std::string hex;
    int rank = 3;
  };
  std::vector<SeriesColor> colors;
  std::vector<std::string_view> path;
  size_t series_at = 0;
  auto under_series = [&](std::initializer_list<std::string_view> rest) {
    if (!in_series || path.size() != series_at + 1 + rest.size()) return false;
    return std::ranges::equal(std::span(path).subspan(series_at + 1), rest);
  };
  bool in_legend = false;
  // Data labels: a series' own (`c:ser/c:dLbls`), else its plot's, which
  // follows the plot's series; by series, the plot it is in (from 1).
  std::vector<std::optional<ChartLabels>> own_labels, plot_labels;
  std::vector<size_t> plot_of;
  ChartLabels* filling = nullptr;
  std::string buffer;
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const auto name = event->local_name();
    if (event->kind == xml::EventKind::kEnd && !path.empty()) path.pop_back();
    if (event->kind == xml::EventKind::kStart || event->kind == xml::EventKind::kEmpty)
      path.push_back(name);
    switch (event->kind) {
      case xml::EventKind::kStart:
      case xml::EventKind::kEmpty:
        if (name == "srgbClr" && in_series) {
          const int rank = under_series({"spPr", "solidFill", "srgbClr"})             ? 0
                           : under_series({"spPr", "ln", "solidFill", "srgbClr"})     ? 1
                           : under_series({"marker", "spPr", "solidFill", "srgbClr"}) ? 2
                                                                                      : 3;
          colors.resize(values.size());
          if (const std::string hex =
                  clean_hex6(xml::resolved_attribute(*event, "val").value_or(""), "");
              rank < colors[series].rank && !hex.empty())
            colors[series] = {"#" + hex, rank};
        } else if (name == "legend" && event->kind == xml::EventKind::kStart) {
          in_legend = true;
        } else if (name == "legendPos" && in_legend && summary.legend.empty()) {
          summary.legend = legend_of_ooxml(xml::resolved_attribute(*event, "val").value_or("r"));
        } else if (name == "dLbls" && event->kind == xml::EventKind::kStart) {
          if (in_series && path.size() == series_at + 2) {
            own_labels.resize(values.size());
            filling = &own_labels[series].emplace();
          } else if (!in_series && path.size() >= 2 && plot_type_of(path[path.size() - 2])) {
            plot_labels.resize(std::max<size_t>(plot_labels.size(), 1));
            filling = &plot_labels.back().emplace();
          }
        } else if (filling && path.size() >= 2 && path[path.size() - 2] == "dLbls") {
          read_ooxml_data_label(*filling, name, xml::resolved_attribute(*event, "val"));
        } else if (auto type = plot_type_of(name)) {
          plot_labels.emplace_back();
          plot_type = *type;
          if (summary.chart_type.empty()) summary.chart_type = plot_type;
        } else if (name == "grouping" && summary.chart_type == plot_type && !in_series) {
          const std::string value = xml::resolved_attribute(*event, "val").value_or("");
          if (value == "stacked" || value == "percentStacked")
            summary.grouping = value == "stacked" ? "stacked" : "percent";
        } else if (name == "barDir" && summary.chart_type == plot_type && plot_type == "bar" &&
                   !in_series) {
          if (xml::resolved_attribute(*event, "val") == "bar") summary.bar_dir = "bar";
        } else if (name == "cat" || name == "xVal")
          in_categories = true, in_values = false;
        else if (name == "val" || name == "yVal")
          in_values = true, in_categories = false;
        else if (name == "title")
          in_title = true;
        else if (name == "ser" && event->kind == xml::EventKind::kStart) {
          if (series_seen++ > 0) {
            names.emplace_back();
            values.emplace_back();
          }
          series = values.size() - 1;
          types.resize(values.size());
          types[series] = plot_type;
          plot_of.resize(values.size());
          plot_of[series] = plot_labels.size();
          in_series = true;
          series_at = path.size() - 1;
        } else if (name == "tx" && in_series && !in_categories && !in_values)
          in_name = true;
        else if (name == "v" && (in_categories || in_values || in_name))
          buffer.clear(), capturing = true;
        else if (name == "t" && in_title)
          buffer.clear(), capturing = true;
        break;
      case xml::EventKind::kText:
        if (capturing) (void)xml::unescape_append(event->raw, buffer);
        break;
      case xml::EventKind::kEnd:
        if (name == "v" && capturing) {
          if (in_name) {
            if (names[series].empty()) names[series] = trim_white_space(buffer);
          } else if (in_categories) {
            if (series == 0) categories.emplace_back(trim_white_space(buffer));
          } else if (in_values) {
            values[series].emplace_back(trim_white_space(buffer));
          } else {
            in_categories = in_values = false;
          }
          capturing = false;
        } else if (name == "t" && in_title && capturing) {
          std::string_view trimmed = trim_white_space(buffer);
          if (summary.title.empty() && !trimmed.empty()) summary.title = std::string(trimmed);
          capturing = false;
        } else if (name == "tx" && in_name) {
          in_name = false;
        } else if (name == "dLbls") {
          filling = nullptr;
        } else if (name == "ser") {
          in_series = false;
        } else if (name == "legend") {
          in_legend = false;
        } else if (name == "cat" || name == "xVal") {
          in_categories = false;
        } else if (name == "val" || name == "yVal") {
          in_values = false;
        } else if (name == "title") {
          in_title = false;
        }
        break;
      default: break;
    }
    if (event->kind == xml::EventKind::kEmpty) path.pop_back();
  }
  if (summary.chart_type.empty()) summary.chart_type = "bar";
  // A ring's slices take their own fills, not the series'.
  const bool ring = summary.chart_type == "pie" || summary.chart_type == "donut";
  if (!ring && std::ranges::any_of(colors, [](const SeriesColor& c) { return !c.hex.empty(); })) {
    colors.resize(values.size());
    for (SeriesColor& c : colors) summary.series_colors.push_back(std::move(c.hex));
  }
  if (std::ranges::any_of(types, [&](const std::string& t) { return t != summary.chart_type; }))
    summary.series_types = std::move(types);
  std::vector<ChartLabels> labels(values.size());
  own_labels.resize(values.size());
  plot_of.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const std::optional<ChartLabels>& own = own_labels[i];
    const size_t plot = plot_of[i];
    if (own)
      labels[i] = *own;
    else if (plot >= 1 && plot <= plot_labels.size() && plot_labels[plot - 1])
      labels[i] = *plot_labels[plot - 1];
    if (!labels[i].shows_any()) labels[i] = ChartLabels{};
  }
  if (std::ranges::any_of(labels, &ChartLabels::shows_any))
    summary.series_labels = std::move(labels);
  summary.rows = deck::pptx_chart_rows(categories, names, values, summary.title);
  return summary;
}

Result<PptxPresentation> parse_pptx_bytes(std::string_view bytes, std::string_view filename) {
  auto opened = zip::Archive::open(bytes);
  if (!opened) return fail("Invalid .pptx ZIP archive: " + opened.error());
  zip::Archive& archive = *opened;
  if (auto allowed = archive.check_every_entry(); !allowed) {
    return fail("Cannot read the .pptx package: " + allowed.error());
  }

  PptxPresentation deck;
  deck.title = std::string(filename);
  deck.engine = std::string(kPptxReaderEngine);
  std::optional<std::string> presentation_xml = read_entry_text(archive, "ppt/presentation.xml");
  const PptxSlideSize size =
      read_slide_size(presentation_xml, deck.slide_width_emu, deck.slide_height_emu);
  const std::optional<uint32_t> text_size =
      presentation_xml ? level_one_size(*presentation_xml, "defaultTextStyle") : std::nullopt;
  Inheritance inheritance(archive, size);
  Masters masters(archive, size);
  if (auto core = read_entry_text(archive, "docProps/core.xml")) {
    if (auto creator = extract_simple_xml_tag(*core, "creator")) deck.author = *creator;
    if (trim_white_space(filename).empty()) {
      if (auto title = extract_simple_xml_tag(*core, "title")) deck.title = *title;
    }
  }

  std::vector<std::string> slide_names;
  PptxMediaTable media;
  PptxChartTable charts;
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string& name = archive.entry(i).name;
    if (name.size() >= 16 && name.starts_with(kSlidePrefix) && name.ends_with(".xml")) {
      slide_names.push_back(name);
    } else if (name.size() >= 10 && name.starts_with(kMediaPrefix)) {
      auto data = archive.read(i);
      if (!data || data->empty()) continue;
      const std::string key = name.substr(kMediaPrefix.size());
      media[key] = "data:" + media_type_for(key, *data) + ";base64," + base64_encode(*data);
    } else if (name.size() >= 16 && name.starts_with(kChartPrefix) && name.ends_with(".xml")) {
      auto text = read_entry_text(archive, i);
      if (!text || text->empty()) continue;
      charts[name.substr(kChartFolder.size())] = parse_pptx_chart_summary(*text);
    }
  }
  std::stable_sort(slide_names.begin(), slide_names.end(),
                   [](const std::string& a, const std::string& b) {
                     return slide_order_key(a) < slide_order_key(b);
                   });

  std::set<std::string> kept_charts;
  for (size_t i = 0; i < slide_names.size(); ++i) {
    const std::string& part = slide_names[i];
    const std::string text = read_entry_text(archive, part).value_or(std::string());

    // Relationships and notes come from the slide's own relationships part,
    // whatever its place in the deck.
    PptxRelationshipTable table;
    std::optional<std::string> notes_part, layout_part;
    const std::optional<std::string> rels = read_entry_text(archive, relationships_part_for(part));
    const std::vector<Relationship> slide_rels =
        rels ? parse_relationships(*rels) : std::vector<Relationship>{};
    {
      for (const auto& rel : slide_rels) {
        if (rel.external) continue;
        if (!notes_part && rel.type.ends_with("/notesSlide") && !rel.target.empty()) {
          notes_part = resolve_target(folder_of(part), rel.target);
        }
        if (!layout_part && rel.type.ends_with("/slideLayout") && !rel.target.empty()) {
          layout_part = resolve_target(folder_of(part), rel.target);
        }
        std::string key = relationship_key(rel.target);
        if (!rel.id.empty() && !key.empty()) table[rel.id] = std::move(key);
      }
    }
    Inherited inherited = inheritance.for_slide(layout_part, text);
    std::optional<std::string> master =
        masters.for_slide(layout_part, inherited.scheme, media, charts, deck);
    PptxSlideShapes shapes =
        parse_slide_xml_shapes(text, i, table, media, charts,
                               PptxSlideContext{size, inherited.scheme, text_size,
                                                inherited.title_size, inherited.body_size});
    xml::note_if_cut_short(part, text,
                           "letto fin lì: " + std::to_string(shapes.elements.size()) + " elementi");
    if (!shapes.left_out.empty()) xml::note_unexpanded_reference(part, shapes.left_out);
    // A slide without a background of its own shows its layout's or master's.
    if (!shapes.background) shapes.background = std::move(inherited.background);
    std::string notes;
    if (notes_part) {
      if (auto notes_xml = read_entry_text(archive, *notes_part))
        notes = read_notes_text(*notes_xml);
    }

    // A picture whose relationship was not found takes only a media part
    // named like it; it never borrows another picture.
    for (auto& e : shapes.elements) {
      if (e.kind != "image" || e.image_url) continue;
      if (auto m = media.find(e.text); m != media.end()) e.image_url = m->second;
    }

    PptxSlide slide;
    slide.id = "slide-" + std::to_string(i + 1);
    if (!shapes.elements.empty()) {
      slide.title = shapes.elements[0].text;
    } else {
      slide.title = "Slide " + std::to_string(i + 1);
    }
    if (!shapes.elements.empty() && shapes.elements[0].subtext) {
      slide.subtitle = *shapes.elements[0].subtext;
    } else if (shapes.elements.size() >= 2) {
      slide.subtitle = shapes.elements[1].text;
    }
    slide.layout = "split";
    slide.notes = !notes.empty() ? std::move(notes) : std::move(shapes.notes);
    slide.transition = std::move(shapes.transition);
    slide.bg = std::move(shapes.background);
    xml::AttributeIterator root(shapes.root_attributes, 0);
    for (auto a = root.next(); a; a = root.next()) {
      if (*a && (*a)->qname == "show" && ((*a)->raw_value == "0" || (*a)->raw_value == "false"))
        slide.hidden = true;
    }
    slide.master = std::move(master);
    // A slide shows its master's slide number only through a placeholder
    // of its own.
    for (const auto& unread : shapes.unread) {
      if (!slide.master || unread.xml.find("type=\"sldNum\"") == std::string_view::npos) continue;
      slide.slide_number.emplace();
      for_each_start(unread.xml, [&](const xml::Event& event) {
        if (event.local_name() != "cNvPr") return true;
        if (auto name = attribute_of(event, "name"))
          slide.slide_number = xml::unescape(*name).value_or(std::string(*name));
        return false;
      });
      break;
    }
    slide.elements = std::move(shapes.elements);
    for (auto& chart : keep_slide(slide, shapes, slide_rels, layout_part, archive))
      kept_charts.insert(std::move(chart));
    deck.slides.push_back(std::move(slide));
  }
  deck.kept = keep_presentation(presentation_xml, archive);

  auto kept = package::extract_passthrough_entries(archive, kKnownNames, kKnownPrefixes);
  for (auto& chart : carry_master_charts(archive, kept)) kept_charts.insert(std::move(chart));
  // What only the source's charts pointed to (their workbooks) goes with
  // them, unless the chart is kept as written.
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string& name = archive.entry(i).name;
    if (!name.starts_with("ppt/charts/_rels/chart") || !name.ends_with(".rels")) continue;
    const std::string chart =
        "ppt/charts/" + name.substr(17, name.size() - 17 - std::string_view(".rels").size());
    if (kept_charts.contains(chart)) continue;
    auto rels = read_entry_text(archive, i);
    if (!rels) continue;
    for (const auto& rel : parse_relationships(*rels)) {
      if (!rel.external && !rel.target.empty())
        kept.parts.erase(resolve_target("ppt/charts", rel.target));
    }
  }
  deck.passthrough_parts = std::move(kept.parts);
  deck.passthrough_content_types = std::move(kept.content_types);
  return deck;
}

}  // namespace tavro::pptx
