// The slide shape reader: one forward pass over a slide part's XML events,
// collecting one element per shape, picture or graphic frame.
#include "core/pptx/pptx.h"

#include <algorithm>
#include <cmath>

#include "core/pptx/color.h"
#include "core/pptx/kept.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::pptx {

using deck::PptxElement;

namespace {

constexpr std::string_view kChartSlot = "chart:";
const std::string kNoText;

// Parts whose colours are neither the fill nor the text colour: outlines,
// cell borders, effects and highlights.
bool is_aside(std::string_view name) {
  return name == "ln" || name == "lnL" || name == "lnR" || name == "lnT" || name == "lnB" ||
         name == "lnTlToBr" || name == "lnBlToTr" || name == "effectLst" || name == "effectDag" ||
         name == "highlight";
}

bool is_chart_slot(std::string_view slot) { return slot.starts_with(kChartSlot); }

// Percent of the slide to a millionth, as near as its EMU; a value that is
// not a finite number is ignored, so the model never holds an infinity. The
// writer reads a kept shape's geometry by the same rule.
using detail::extent_percent_of;
using detail::percent_of;

struct ElementState {
  std::string tag;  // "sp", "pic" or "graphicFrame"
  std::string kind;
  std::optional<std::string> slot;
  std::vector<std::string> paragraphs;
  std::string paragraph;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  std::string picture_rel;
  std::string chart_rel;
  std::string name;
  std::optional<double> x, y, w, h;
  std::optional<std::string> placeholder;  // the `p:ph` type ("body" when it names none)
  std::optional<std::string> valign;       // from the text body's anchor
  std::optional<bool> bold;                // of the first run
  std::optional<std::string> run_color, fill_color, align;
  std::optional<uint32_t> font_size;
  std::optional<std::string> animation;
  std::optional<uint32_t> delay;
  std::optional<std::string> group;
  bool locked = false;
  // Whether the shape carries this writer's element description (a kind).
  bool described = false;
  // Paint of the shape's own box, also when it is no plain colour.
  bool has_fill = false, has_outline = false;
  // The mark of the open paragraph and, per kept paragraph, its mark and
  // level; every marked paragraph, kept or empty, is a list item.
  enum class Mark { kNone, kBullet, kNumber };
  Mark mark = Mark::kNone;
  uint32_t level = 0;
  std::vector<Mark> marks;
  std::vector<uint32_t> levels;
  std::vector<std::string> marked_items;
  std::vector<uint32_t> marked_levels;
  std::optional<std::string> cells, list_kind, list_levels;
};

// "2,0,3" as numbers; an empty text is no number; a bad piece spoils all.
std::optional<std::vector<uint32_t>> parse_counts(std::string_view text) {
  std::vector<uint32_t> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    auto v = parse_u32(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Rows laid out by written row lengths: each row cut or filled with empty
// cells to its length, missing rows empty.
std::vector<std::vector<std::string>> shape_rows(std::vector<std::vector<std::string>> rows,
                                                 const std::vector<uint32_t>& lengths) {
  // No table has more rows or columns than a slide part has bytes; a length
  // beyond what was read is filled only up to the grid that was read.
  size_t widest = 0;
  for (const auto& row : rows) widest = std::max(widest, row.size());
  std::vector<std::vector<std::string>> out;
  out.reserve(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::vector<std::string> row =
        i < rows.size() ? std::move(rows[i]) : std::vector<std::string>{};
    row.resize(std::min<size_t>(lengths[i], std::max(widest, row.size())));
    out.push_back(std::move(row));
  }
  return out;
}

// Fields whose text is only what the program showed when it saved: the
// slide number and the date. The model holds no fields, so their frozen text
// is left out.
bool is_frozen_field(const xml::Event& event) {
  auto it = event.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a || (*a)->local_name() != "type") continue;
    const std::string_view type = (*a)->raw_value;
    return type == "slidenum" || type.starts_with("datetime");
  }
  return false;
}

class SlideWalk {
 public:
  SlideWalk(size_t position, const PptxRelationshipTable& relationships,
            const PptxMediaTable& media, const PptxChartTable& charts,
            const PptxSlideContext& context)
      : position_(position),
        relationships_(relationships),
        media_(media),
        charts_(charts),
        context_(context) {}

  PptxSlideShapes run(std::string_view text) {
    text_ = text;
    xml::Reader reader(text);
    for (;;) {
      auto event = reader.next();
      if (!event || event->kind == xml::EventKind::kEof) break;
      switch (event->kind) {
        case xml::EventKind::kStart:
          on_start(*event, false);
          open_part(*event);
          break;
        case xml::EventKind::kEmpty:
          on_start(*event, true);
          if (path_.size() == depth_ && depth_ < kTrackedDepth) {
            open_part(*event);
            close_part(reader.offset(), true);
          }
          break;
        case xml::EventKind::kEnd:
          on_end(utf8_lossy(event->local_name()));
          close_part(reader.offset(), false);
          break;
        case xml::EventKind::kText: on_text(event->raw); break;
        default: break;
      }
    }
    return std::move(out_);
  }

 private:
  // The slide's own parts are tracked down to the shapes of its tree: the
  // root, its children, those of the common slide data, and the tree's.
  static constexpr size_t kTrackedDepth = 4;

  struct OpenPart {
    std::string_view name;  // local name
    size_t start = 0;
    size_t elements_before = 0;
    bool holds_transition = false;
  };

  void open_part(const xml::Event& event) {
    if (path_.size() == depth_ && depth_ < kTrackedDepth) {
      const std::string_view name = event.local_name();
      if (depth_ == 0) out_.root_attributes = event.raw;
      if (depth_ == 1 && name == "cSld") out_.slide_attributes = event.raw;
      path_.push_back({name, event.offset, out_.elements.size(), false});
    }
    if (!path_.empty() && event.local_name() == "transition") path_.back().holds_transition = true;
    if (event.kind == xml::EventKind::kStart) ++depth_;
  }

  // The end of a tracked part: the slide-level parts keep their text, and a
  // shape of the tree is the source of the element it gave, or a shape that
  // gave none.
  void close_part(size_t end, bool empty) {
    if (!empty) {
      if (depth_ == 0) return;
      --depth_;
    }
    if (path_.size() != depth_ + 1) return;
    const OpenPart part = path_.back();
    path_.pop_back();
    if (!path_.empty() && part.holds_transition) path_.back().holds_transition = true;
    const std::string_view xml = text_.substr(part.start, end - part.start);
    const size_t level = path_.size();  // of the part closed
    if (level == 1) {
      if (part.name == "clrMapOvr") out_.color_map_xml = xml;
      if (part.name == "transition" || (part.name == "AlternateContent" && part.holds_transition))
        out_.transition_xml = xml;
      if (part.name == "timing") out_.timing_xml = xml;
      if (part.name == "extLst") out_.ext_xml = xml;
    } else if (level == 2 && path_[1].name == "cSld" && part.name == "bg") {
      out_.bg_xml = xml;
    } else if (level == 3 && path_[1].name == "cSld" && path_[2].name == "spTree") {
      if (part.name == "nvGrpSpPr" || part.name == "grpSpPr" || part.name == "extLst") return;
      const size_t made = out_.elements.size() - part.elements_before;
      const bool shape = part.name == "sp" || part.name == "pic" || part.name == "graphicFrame";
      const auto members = std::span(out_.sources).subspan(part.elements_before);
      if (shape && made == 1) {
        out_.sources.back().xml = xml;
      } else if (part.name == "grpSp" && made >= 1 &&
                 std::ranges::none_of(members, &PptxShapeSource::ours)) {
        // A group stays one, its members' outlines and text as written.
        members.front().xml = xml;
        members.front().group_members = made;
      } else if (made == 0 && !empty) {
        out_.unread.push_back({out_.elements.size(), xml});
      }
    }
  }

  void on_start(const xml::Event& event, bool empty) {
    const std::string name = utf8_lossy(event.local_name());
    if (name == "sp" || name == "pic" || name == "graphicFrame") {
      start_element(name);
      return;
    }
    if (name == "bg") in_bg_ = true;
    if (name == "push" || name == "wipe" || name == "zoom" || name == "fade")
      out_.transition = name;
    if (detail::is_color_element(name)) {
      start_color(event, name, empty);
      return;
    }
    if (color_open_) {
      // A modifier of the open colour.
      std::optional<std::string_view> value;
      for_attributes(event, [&](std::string_view key, std::string_view raw) {
        if (key == "val") value = raw;
      });
      color_.modify(name, value);
      return;
    }
    if (name == "fld" && !empty) {
      if (is_frozen_field(event)) in_frozen_field_ = true;
    }
    // Colours inside an outline, an effect or a highlight are neither the
    // fill nor the text colour; only real children are counted.
    if (!empty && (is_aside(name))) {
      ++aside_depth_;
      if (name == "ln" && in_element_ && in_shape_properties_) in_outline_ = true;
    }
    if (!in_element_) return;
    if (in_shape_properties_ &&
        (name == "solidFill" || name == "gradFill" || name == "pattFill" || name == "blipFill")) {
      if (in_outline_)
        el_.has_outline = true;
      else if (aside_depth_ == 0)
        el_.has_fill = true;
    }
    if (name == "t") {
      in_text_ = true;
    } else if (name == "txBody") {
      in_text_body_ = true;
    } else if (name == "spPr") {
      in_shape_properties_ = true;
    } else if (name == "tcPr") {
      // A table's box is painted by its cells.
      if (!empty && in_table_) in_cell_properties_ = true;
    } else if (name == "tbl") {
      el_.kind = "table";
      in_table_ = true;
    } else if (name == "tr") {
      if (in_table_) el_.row.clear();
    } else if (name == "tc") {
      if (in_table_) {
        el_.cell.clear();
        in_cell_ = true;
      }
    } else if (name == "off") {
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key == "x") {
          if (auto v = percent_of(value, context_.size.width_emu)) el_.x = v;
        } else if (key == "y") {
          if (auto v = percent_of(value, context_.size.height_emu)) el_.y = v;
        }
      });
    } else if (name == "ext") {
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key == "cx") {
          if (auto v = extent_percent_of(value, context_.size.width_emu)) el_.w = *v;
        } else if (key == "cy") {
          if (auto v = extent_percent_of(value, context_.size.height_emu)) el_.h = *v;
        }
      });
    } else if (name == "prstGeom") {
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key != "prst") return;
        if (el_.slot && !el_.slot->empty()) return;
        if (value == "line")
          el_.slot = "line";
        else if (value == "roundRect")
          el_.slot = "pill";
        else if (value == "ellipse")
          el_.slot = "ellipse";
      });
    } else if (name == "p") {
      if (in_text_body_ && !in_cell_) {
        el_.mark = ElementState::Mark::kNone;
        el_.level = 0;
      } else if (in_cell_ && !el_.cell.empty()) {
        el_.cell += '\n';  // a cell's paragraphs are its lines
      }
    } else if (name == "pPr") {
      if (!in_text_body_) return;
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key == "algn") {
          el_.align = value == "r" ? "right" : value == "ctr" ? "center" : "left";
        } else if (key == "lvl" && !in_cell_) {
          if (auto v = parse_u32(value)) el_.level = *v;
        }
      });
    } else if (name == "buChar" || name == "buAutoNum" || name == "buNone" || name == "buBlip") {
      // A paragraph's own mark; marks of the list styles are not the paragraph's.
      if (!in_text_body_ || in_cell_ || in_list_style_) return;
      el_.mark = name == "buNone"      ? ElementState::Mark::kNone
                 : name == "buAutoNum" ? ElementState::Mark::kNumber
                                       : ElementState::Mark::kBullet;
    } else if (name == "lstStyle") {
      if (!empty) in_list_style_ = true;
    } else if (name == "bodyPr") {
      if (!in_text_body_ || in_cell_) return;
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key != "anchor") return;
        el_.valign = value == "ctr" ? "middle" : value == "b" ? "bottom" : "top";
      });
    } else if (name == "rPr") {
      // The first run tells the look of the element's main text; the marks
      // of a paragraph's end and of a field are no run's.
      if (!in_text_body_ || in_frozen_field_) return;
      if (!empty) in_run_properties_ = true;
      const bool first = !el_.bold;
      if (first) el_.bold = false;
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key == "b" && first) el_.bold = value == "1" || value == "true";
        if (key != "sz" || el_.font_size) return;
        if (auto v = parse_u32(value)) el_.font_size = std::max<uint32_t>(*v / 100, 8);
      });
    } else if (name == "blip") {
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key == "embed") el_.picture_rel = std::string(value);
      });
    } else if (name == "chart") {
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key == "id") el_.chart_rel = std::string(value);
      });
      el_.kind = "chart";
    } else if (name == "ph") {
      el_.placeholder = "body";
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key == "type") el_.placeholder = std::string(value);
      });
    } else if (name == "cNvPr") {
      for_attributes(event, [&](std::string_view key, std::string_view value) {
        if (key != "name" && key != "descr") return;
        auto decoded = xml::unescape(value);
        if (!decoded) return;
        if (key == "name")
          el_.name = std::move(*decoded);
        else
          apply_description(*decoded);
      });
    }
  }

  void start_color(const xml::Event& event, const std::string& name, bool empty) {
    color_.start(
        name,
        [&](std::string_view wanted) {
          std::optional<std::string_view> found;
          for_attributes(event, [&](std::string_view key, std::string_view raw) {
            if (key == wanted) found = raw;
          });
          return found;
        },
        context_.scheme);
    color_open_ = !empty;
    if (empty) on_color(color_.finish());
  }

  void on_color(std::optional<std::string> value) {
    if (!value) return;
    if (in_bg_) {
      out_.background = std::move(value);
    } else if (!in_element_ || aside_depth_ > 0) {
      // an outline, shadow or highlight colour, or one outside any shape
    } else if (in_shape_properties_ || in_cell_properties_) {
      el_.fill_color = std::move(value);
    } else if (in_text_body_ && in_run_properties_ && !el_.run_color) {
      el_.run_color = std::move(value);
    }
  }

  template <class F>
  static void for_attributes(const xml::Event& event, F&& f) {
    auto it = event.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      f((*a)->local_name(), (*a)->raw_value);
    }
  }

  void apply_description(std::string_view descr) {
    size_t start = 0;
    for (;;) {
      const size_t semi = descr.find(';', start);
      std::string_view piece = descr.substr(
          start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
      const size_t eq = piece.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value = piece.substr(eq + 1);
        if (key == "kind") {
          el_.kind = std::string(value);
        } else if (key == "shape") {
          el_.slot = std::string(value);
        } else if (key == "chart") {
          el_.slot = std::string(kChartSlot) + std::string(value);
        } else if (key == "anim") {
          el_.animation = std::string(value);
        } else if (key == "delay") {
          el_.delay = parse_u32(value);
        } else if (key == "group") {
          el_.group = std::string(value);
        } else if (key == "locked") {
          el_.locked = value == "1" || value == "true";
        } else if (key == "notes") {
          out_.notes = std::string(value);
        } else if (key == "cells") {
          el_.cells = std::string(value);
        } else if (key == "list") {
          el_.list_kind = std::string(value);
        } else if (key == "levels") {
          el_.list_levels = std::string(value);
        }
        if (key == "kind") el_.described = true;
      }
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
  }

  void on_end(const std::string& name) {
    if (color_open_ && detail::is_color_element(name)) {
      color_open_ = false;
      on_color(color_.finish());
      return;
    }
    if (name == "fld") in_frozen_field_ = false;
    if (name == "rPr") in_run_properties_ = false;
    if (name == "t") {
      in_text_ = false;
    } else if (name == "p") {
      if (in_element_ && !in_cell_) {
        std::string_view trimmed = trim_white_space(el_.paragraph);
        if (el_.mark != ElementState::Mark::kNone) {
          el_.marked_items.emplace_back(trimmed);
          el_.marked_levels.push_back(el_.level);
        }
        if (!trimmed.empty()) {
          el_.paragraphs.emplace_back(trimmed);
          el_.marks.push_back(el_.mark);
          el_.levels.push_back(el_.level);
        }
        el_.paragraph.clear();
        el_.mark = ElementState::Mark::kNone;
        el_.level = 0;
      }
    } else if (name == "bg") {
      in_bg_ = false;
    } else if (name == "txBody") {
      in_text_body_ = false;
    } else if (name == "spPr") {
      in_shape_properties_ = false;
    } else if (name == "tcPr") {
      in_cell_properties_ = false;
    } else if (is_aside(name)) {
      if (aside_depth_ > 0) --aside_depth_;
      if (name == "ln") in_outline_ = false;
    } else if (name == "lstStyle") {
      in_list_style_ = false;
    } else if (name == "tc") {
      if (in_table_) {
        el_.row.emplace_back(trim_white_space(el_.cell));
        in_cell_ = false;
      }
    } else if (name == "tr") {
      if (in_table_ && !el_.row.empty()) el_.rows.push_back(el_.row);
    } else if (name == "sp" || name == "pic" || name == "graphicFrame") {
      if (in_element_) finish_element();
    }
  }

  void on_text(std::string_view raw) {
    if (!in_element_ || !in_text_ || in_frozen_field_) return;
    std::string& target = in_cell_ ? el_.cell : el_.paragraph;
    if (xml::unescape_append(raw, target)) return;
    // A reference that does not resolve costs only itself.
    if (auto left_out = xml::unescape_append_keeping(raw, target);
        left_out && out_.left_out.empty())
      out_.left_out = std::move(*left_out);
  }

  void start_element(const std::string& name) {
    el_ = ElementState{};
    el_.tag = name;
    el_.kind = name == "pic" ? "image" : name == "graphicFrame" ? "table" : "";
    in_table_ = false;
    in_cell_ = false;
    in_element_ = true;
    aside_depth_ = 0;
    in_outline_ = false;
    in_list_style_ = false;
    in_cell_properties_ = false;
    in_frozen_field_ = false;
    in_run_properties_ = false;
    color_open_ = false;
  }

  void finish_element() {
    const size_t index = out_.elements.size();
    PptxElement e;
    // A foreign text shape whose every paragraph carries a bullet or a number
    // is a list.
    const bool all_marked =
        !el_.paragraphs.empty() && std::ranges::none_of(el_.marks, [](ElementState::Mark m) {
          return m == ElementState::Mark::kNone;
        });
    if (el_.kind.empty() && !el_.described && all_marked) el_.kind = "list";
    const bool list = el_.kind == "list";
    // The shape name is no slide text: only a picture's name, and the name
    // this writer gives a table frame, stand for the element's text.
    const bool name_is_text =
        el_.tag == "pic" || (el_.tag == "graphicFrame" && el_.described && el_.chart_rel.empty());
    const std::string& name = name_is_text ? el_.name : kNoText;
    // Base text and subtext.
    std::string base = !el_.paragraphs.empty() ? el_.paragraphs.front() : name;
    if (el_.paragraphs.size() >= 2) {
      std::string sub;
      for (size_t i = 1; i < el_.paragraphs.size(); ++i) {
        if (i > 1) sub += '\n';
        sub += el_.paragraphs[i];
      }
      e.subtext = std::move(sub);
    } else if (!list && el_.described) {
      // A text of another program stays whole as it was written; only this
      // writer's own shapes read a dash as the start of the subtext.
      constexpr std::string_view kDash = " \xE2\x80\x94 ";
      const size_t at = base.find(kDash);
      if (at != std::string::npos) {
        std::string before(trim_white_space(std::string_view(base).substr(0, at)));
        std::string after(trim_white_space(std::string_view(base).substr(at + kDash.size())));
        el_.paragraphs = {before, after};
        e.subtext = after;
      }
    }
    e.text = !el_.paragraphs.empty() ? el_.paragraphs.front() : name;

    bool picture_found = false;
    if (!el_.picture_rel.empty()) {
      if (auto rel = relationships_.find(el_.picture_rel); rel != relationships_.end()) {
        if (auto m = media_.find(rel->second); m != media_.end()) {
          e.image_url = m->second;
          picture_found = true;
        }
      }
    }
    bool chart_found = false;
    if (!el_.chart_rel.empty()) {
      if (auto rel = relationships_.find(el_.chart_rel);
          rel != relationships_.end() && is_chart_slot(rel->second)) {
        if (auto c = charts_.find(rel->second.substr(kChartSlot.size())); c != charts_.end()) {
          chart_found = true;
          el_.kind = "chart";
          if (e.text.empty() && !c->second.title.empty()) e.text = c->second.title;
          if (!el_.slot || el_.slot->empty())
            el_.slot = std::string(kChartSlot) + c->second.chart_type;
          if (el_.rows.empty() && !c->second.rows.empty()) el_.rows = c->second.rows;
          if (!c->second.series_types.empty()) e.chart_series_types = c->second.series_types;
          if (!c->second.grouping.empty()) e.chart_grouping = c->second.grouping;
          if (!c->second.bar_dir.empty()) e.chart_bar_dir = c->second.bar_dir;
          // The accent a chart of ours gives its first series is the writer's,
          // not the file's.
          std::vector<std::string> colors = c->second.series_colors;
          if (el_.described && !colors.empty() && colors[0] == "#" + std::string(kOwnSeriesColour))
            colors[0].clear();
          if (std::ranges::any_of(colors, [](const std::string& s) { return !s.empty(); }))
            e.chart_series_colors = std::move(colors);
          if (!c->second.legend.empty()) e.chart_legend = c->second.legend;
          if (!c->second.series_labels.empty()) e.chart_series_labels = c->second.series_labels;
        }
      }
    }
    const bool slot_set = el_.slot && !el_.slot->empty();
    // A box that paints something stays, as does every element this writer
    // described; an empty shape that paints nothing is left out.
    const bool keep = slot_set || !e.text.empty() || picture_found || !el_.rows.empty() ||
                      chart_found || el_.has_fill || el_.has_outline || el_.described;
    in_element_ = false;
    in_table_ = false;
    if (!keep) return;

    e.kind = !el_.kind.empty() ? el_.kind : index == 0 ? "heading" : "card";
    if (e.kind == "list") {
      if (el_.described) {
        // This writer marks every item, empty ones included.
        e.list_items = el_.marked_items.empty() ? el_.paragraphs : el_.marked_items;
        e.list_kind = el_.list_kind;
        if (el_.list_levels) e.list_levels = parse_counts(*el_.list_levels);
      } else {
        e.list_items = el_.paragraphs;
        if (all_marked) {
          const bool numbered = std::ranges::all_of(
              el_.marks, [](ElementState::Mark m) { return m == ElementState::Mark::kNumber; });
          e.list_kind = numbered ? "number" : "bullet";
          if (std::ranges::any_of(el_.levels, [](uint32_t l) { return l > 0; }))
            e.list_levels = el_.levels;
        }
      }
    }
    if (slot_set) {
      if (is_chart_slot(*el_.slot))
        e.chart_type = el_.slot->substr(kChartSlot.size());
      else
        e.shape_type = el_.slot;
    }
    std::optional<std::vector<uint32_t>> lengths;
    if (e.kind == "table" && el_.cells) lengths = parse_counts(*el_.cells);
    if (lengths) {
      e.table_rows = shape_rows(std::move(el_.rows), *lengths);
    } else if (!el_.rows.empty()) {
      e.table_rows = el_.rows;
    } else if (e.kind == "table" && !el_.paragraphs.empty()) {
      std::vector<std::vector<std::string>> rows;
      for (const auto& p : el_.paragraphs) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (;;) {
          const size_t bar = p.find(" | ", start);
          cells.emplace_back(trim_white_space(std::string_view(p).substr(
              start, bar == std::string::npos ? std::string::npos : bar - start)));
          if (bar == std::string::npos) break;
          start = bar + 3;
        }
        rows.push_back(std::move(cells));
      }
      e.table_rows = std::move(rows);
    }
    e.id = "el-" + std::to_string(position_ + 1) + "-" + std::to_string(index + 1);
    e.x = el_.x.value_or(8);
    e.y = el_.y.value_or(std::min<double>(20.0 * static_cast<double>(index) + 12, 76));
    // A shape keeps the size its file gave it, however small (an icon, a
    // marker, a thin bar); only a shape that leaves its size to its layout
    // gets one here.
    e.w = el_.w.value_or(84);
    e.h = el_.h.value_or(index == 0 ? 18 : 16);
    // A text without a colour of its own keeps none.
    e.color = el_.run_color;
    e.bg = el_.fill_color;
    e.align = el_.align;
    e.valign = el_.valign;
    // A bold main text is what this writer draws when the model says
    // nothing, so only a plain one is told.
    e.bold = el_.described && el_.bold == true ? std::nullopt : el_.bold;
    if (!el_.described && !el_.bold && !el_.paragraphs.empty())
      e.bold = false;  // runs without a weight
    if (e.table_rows || e.list_items) e.bold.reset();
    e.font_size = el_.font_size;
    if (!e.font_size && !el_.paragraphs.empty()) {
      // A run without a size of its own shows in the size its slide gives it.
      if (!el_.placeholder)
        e.font_size = context_.text_size;
      else if (*el_.placeholder == "title" || *el_.placeholder == "ctrTitle")
        e.font_size = context_.title_size;
      else
        e.font_size = context_.body_size;
    }
    e.animation = el_.animation;
    e.animation_delay_ms = el_.delay;
    e.group_id = el_.group;
    e.locked = el_.locked;
    out_.elements.push_back(std::move(e));
    out_.sources.push_back({{}, el_.described});
  }

  std::string_view text_;
  std::vector<OpenPart> path_;
  size_t depth_ = 0;
  size_t position_;
  const PptxRelationshipTable& relationships_;
  const PptxMediaTable& media_;
  const PptxChartTable& charts_;
  const PptxSlideContext& context_;
  PptxSlideShapes out_;
  ElementState el_;
  bool in_bg_ = false, in_text_ = false, in_text_body_ = false, in_shape_properties_ = false;
  bool in_element_ = false, in_table_ = false, in_cell_ = false;
  bool in_outline_ = false, in_list_style_ = false, in_cell_properties_ = false;
  bool in_frozen_field_ = false, in_run_properties_ = false;
  detail::ColorReader color_;
  bool color_open_ = false;
  int aside_depth_ = 0;
};

}  // namespace

PptxSlideShapes parse_slide_xml_shapes(std::string_view slide_xml, size_t position,
                                       const PptxRelationshipTable& relationships,
                                       const PptxMediaTable& media, const PptxChartTable& charts,
                                       const PptxSlideContext& context) {
  return SlideWalk(position, relationships, media, charts, context).run(slide_xml);
}

PptxSlideShapes parse_slide_xml_shapes(std::string_view slide_xml, size_t position,
                                       const PptxRelationshipTable& relationships,
                                       const PptxMediaTable& media, const PptxChartTable& charts) {
  return parse_slide_xml_shapes(slide_xml, position, relationships, media, charts,
                                PptxSlideContext{});
}

}  // namespace tavro::pptx
