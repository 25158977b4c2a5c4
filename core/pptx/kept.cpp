// Helpers the PPTX reader and writer share for what a deck keeps of its
// file: relationship lines, the writer's own slide-level forms, and the
// geometry of a kept shape read and written the slide reader's way.
#include "core/pptx/kept.h"

#include <algorithm>
#include <cmath>

#include "core/pptx/pptx.h"
#include "core/util/number_text.h"
#include "core/util/xml.h"
#include "core/util/xml_tags.h"

namespace tavro::pptx::detail {

// Collects the elements in document order and stops at the first read error, keeping what it has
// so far. The raw member of each result points into the given text, so that text must outlive the
// results, while the other strings are copies.
std::vector<Relationship> parse_relationships(std::string_view text) {
  std::vector<Relationship> out;
  xml::Reader reader(text);
  // After next, the reader stands just past the element, which is what lets the raw slice be cut
  // from the event's offset to the reader's.
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
    if (event->local_name() != "Relationship") continue;
    Relationship rel;
    auto it = event->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      // An attribute that cannot be read is skipped on its own; the relationship is still added,
      // with that field left empty.
      if (!*a) continue;
      const auto key = (*a)->local_name();
      const auto value = (*a)->raw_value;
      if (key == "Id")
        rel.id = std::string(value);
      else if (key == "Type")
        rel.type = std::string(value);
      else if (key == "Target")
        rel.target = std::string(value);
      else if (key == "TargetMode")
        rel.external = value == "External";
    }
    // The element as written; one with content is written anew from its
    // values (a Relationship has no content that matters).
    if (event->kind == xml::EventKind::kEmpty)
      rel.raw = text.substr(event->offset, reader.offset() - event->offset);
    out.push_back(std::move(rel));
  }
  return out;
}

std::string relationship_line(const Relationship& rel) {
  // An empty raw marks an element that had a separate end tag. Its values were stored undecoded,
  // so they go back as they are; escaping them here would escape them twice.
  if (!rel.raw.empty()) return std::string(rel.raw);
  std::string out =
      "<Relationship Id=\"" + rel.id + "\" Type=\"" + rel.type + "\" Target=\"" + rel.target + "\"";
  if (rel.external) out += " TargetMode=\"External\"";
  return out + "/>";
}

// Keeps a stack of path pieces: a name is pushed, ".." pops one, and empty pieces and "." are
// dropped. The result therefore has no leading or doubled slash.
std::string resolve_target(std::string_view source_folder, std::string_view target) {
  std::vector<std::string_view> parts;
  auto push_path = [&](std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
      const size_t slash = path.find('/', start);
      const std::string_view piece = path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (piece == "..") {
        // A ".." with nothing left to pop is ignored, so a target cannot climb above the package
        // root.
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  };
  // A target with a leading slash is counted from the package root, so the source folder is left
  // out: "/ppt/media/a.png" gives "ppt/media/a.png" from any folder.
  if (!target.starts_with('/')) push_path(source_folder);
  push_path(target);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::string relative_target(std::string_view source_folder, std::string_view entry) {
  // Both are folders of the package; walk up from the source to the common
  // folder, then down to the entry.
  std::vector<std::string_view> from, to;
  auto split = [](std::string_view path, std::vector<std::string_view>& out) {
    size_t start = 0;
    while (start < path.size()) {
      const size_t slash = path.find('/', start);
      const size_t end = slash == std::string_view::npos ? path.size() : slash;
      if (end > start) out.push_back(path.substr(start, end - start));
      start = end + 1;
    }
  };
  split(source_folder, from);
  split(entry, to);
  size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
  std::string out;
  // One step up for each source folder beyond the common ones. The common count always stops short
  // of the entry's last piece, so the file name is still written: "ppt/slides/a.xml" from
  // "ppt/slides" has two pieces in common and gives "a.xml".
  for (size_t i = common; i < from.size(); ++i) out += "../";
  for (size_t i = common; i < to.size(); ++i) {
    if (i > common) out += '/';
    out += to[i];
  }
  return out;
}

std::vector<std::string> referenced_relationship_ids(std::string_view text,
                                                     std::string_view r_prefix) {
  std::vector<std::string> out;
  xml::for_each_tag_attribute(text, [&](const xml::Event&, const xml::Attribute& a) {
    // The prefix alone decides, so any attribute in that namespace counts whatever its local name.
    // Empty values name no relationship and are passed over.
    if (xml::prefix(a.qname) != r_prefix || a.raw_value.empty()) return;
    // The linear search drops repeats while keeping the order of first use.
    if (std::find(out.begin(), out.end(), a.raw_value) == out.end()) out.emplace_back(a.raw_value);
  });
  return out;
}

std::optional<std::string> prefix_bound_to(std::string_view root_attributes, std::string_view uri) {
  xml::AttributeIterator it(root_attributes, 0);
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) continue;
    const std::string_view name = (*a)->qname;
    // The first matching binding wins. A default namespace, plain "xmlns", is not considered
    // because it gives no prefix; the 6 is the length of "xmlns:".
    if (name.starts_with("xmlns:") && (*a)->raw_value == uri) return std::string(name.substr(6));
  }
  return std::nullopt;
}

std::vector<std::string> shape_ids(std::string_view text) {
  std::vector<std::string> out;
  xml::for_each_tag_attribute(text, [&](const xml::Event& event, const xml::Attribute& a) {
    // The full attribute name is compared, so a prefixed one such as r:id is not taken for the
    // shape's id. Duplicates stay in the list.
    if (event.local_name() == "cNvPr" && a.qname == "id") out.emplace_back(a.raw_value);
  });
  return out;
}

std::string transition_word(std::string_view transition_xml) {
  std::string word = "fade";
  xml::Reader reader(transition_xml);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
    const std::string_view name = event->local_name();
    // Elements at any depth are looked at and the last match wins. On a read error the word found
    // so far, or "fade", is returned.
    if (name == "push" || name == "wipe" || name == "zoom" || name == "fade") word = name;
  }
  return word;
}

std::string own_background_xml(std::string_view bg) {
  return "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"" + clean_hex6(bg, "11100F") +
         "\"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>";
}

std::string own_transition_xml(std::string_view t) {
  // Any word other than these three, an empty one included, is written as a fade, which matches
  // the default transition_word reads back.
  const std::string_view word = t == "push" || t == "wipe" || t == "zoom" ? t : "fade";
  return "<p:transition><p:" + std::string(word) + "/></p:transition>";
}

// A millionth of a percent is under half an EMU of the largest slide side
// (56 in), so rounding to it loses no EMU.
constexpr double kPercentSteps = 1e6;

std::optional<double> percent_of(std::string_view raw, double total) {
  auto v = parse_f64(raw);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  // Offsets may be negative or above 100, as a shape can lie partly off the slide. For example,
  // 914400 of 9144000 gives exactly 10.
  const double pct = round_half_away(*v / total * 100.0 * kPercentSteps) / kPercentSteps;
  // Catches a total of zero, where the division gives infinity or NaN.
  if (!std::isfinite(pct)) return std::nullopt;
  return pct;
}

std::optional<double> extent_percent_of(std::string_view raw, double total) {
  auto pct = percent_of(raw, total);
  // An extent cannot be negative; such a size stands for no room at all.
  if (pct && *pct < 0) pct = 0.0;
  return pct;
}

namespace {

// The attribute values of the last offset and extent of a shape, as views
// into its text.
struct Placement {
  std::optional<std::string_view> x, y, cx, cy;
};

// Later elements overwrite earlier ones, coordinate by coordinate. An ext without cx or cy, such
// as an extension list entry that carries a uri, changes nothing. The views point into the given
// text, and with_shape_geometry relies on that to find their positions.
Placement placement_of(std::string_view text) {
  Placement out;
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
    const std::string_view name = event->local_name();
    if (name != "off" && name != "ext") continue;
    auto it = event->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view key = (*a)->local_name(), value = (*a)->raw_value;
      if (name == "off" && key == "x") out.x = value;
      if (name == "off" && key == "y") out.y = value;
      if (name == "ext" && key == "cx") out.cx = value;
      if (name == "ext" && key == "cy") out.cy = value;
    }
  }
  return out;
}

}  // namespace

std::optional<std::array<double, 4>> shape_geometry(std::string_view shape_xml,
                                                    const deck::PptxSlideSize& size) {
  const Placement p = placement_of(shape_xml);
  if (!p.x || !p.y || !p.cx || !p.cy) return std::nullopt;
  auto x = percent_of(*p.x, size.width_emu), y = percent_of(*p.y, size.height_emu);
  auto w = extent_percent_of(*p.cx, size.width_emu), h = extent_percent_of(*p.cy, size.height_emu);
  // All four must be readable numbers; one bad value drops the whole geometry rather than giving
  // part of it.
  if (!x || !y || !w || !h) return std::nullopt;
  return std::array<double, 4>{*x, *y, *w, *h};
}

std::optional<std::string> with_shape_geometry(std::string_view shape_xml,
                                               const std::array<std::optional<int64_t>, 4>& emu) {
  const Placement p = placement_of(shape_xml);
  if (!p.x || !p.y || !p.cx || !p.cy) return std::nullopt;
  // Replace the values from the last in the text to the first, so the
  // earlier positions stay valid.
  std::array<std::pair<std::string_view, std::optional<int64_t>>, 4> values = {
      {{*p.x, emu[0]}, {*p.y, emu[1]}, {*p.cx, emu[2]}, {*p.cy, emu[3]}}};
  // The offset and extent may stand in any order in the text, so the order is taken from the
  // addresses of the views, highest first. A new number may be longer or shorter than the old one
  // and shifts only what follows it.
  std::sort(values.begin(), values.end(),
            [](const auto& a, const auto& b) { return a.first.data() > b.first.data(); });
  std::string out(shape_xml);
  for (const auto& [view, value] : values) {
    if (!value) continue;
    // The position is measured in the original text, which is valid in the copy because everything
    // before it is still unchanged.
    const size_t at = static_cast<size_t>(view.data() - shape_xml.data());
    out.replace(at, view.size(), std::to_string(*value));
  }
  return out;
}

namespace {

// The whole element starting at `at` (its start tag there): up to its
// self-closing tag or its end tag. Empty when it does not close.
std::string_view element_at(std::string_view xml, size_t at, std::string_view qname) {
  const size_t close = xml.find('>', at);
  if (close == std::string_view::npos) return {};
  if (xml[close - 1] == '/') return xml.substr(at, close + 1 - at);
  // The qname argument comes with its opening bracket, as in "<a:p", so the first character is
  // dropped to build "</a:p>". The closing bracket in the search keeps "</a:pPr>" from matching.
  const std::string end = "</" + std::string(qname.substr(1)) + ">";
  const size_t e = xml.find(end, close);
  if (e == std::string_view::npos) return {};
  return xml.substr(at, e + end.size() - at);
}

}  // namespace

// Cuts out the single paragraph, builds a new one from its start tag, its properties and the new
// lines, and puts it back in a copy of the shape. Other content of the paragraph, such as the
// formatting of later runs, is not carried over.
std::optional<std::string> with_shape_text(std::string_view xml, std::string_view text) {
  // The prefix the shape gives the drawing namespace, by its text body's.
  const size_t body = xml.find("bodyPr");
  if (body == std::string_view::npos) return std::nullopt;
  const size_t lt = xml.rfind('<', body);
  if (lt == std::string_view::npos) return std::nullopt;
  const std::string prefix(xml.substr(lt + 1, body - lt - 1));  // "a:" or empty
  auto q = [&](std::string_view name) { return "<" + prefix + std::string(name); };
  const std::string p_tag = q("p");
  const size_t p = xml::find_tag(xml, p_tag, body);
  if (p == std::string_view::npos) return std::nullopt;
  const std::string_view paragraph = element_at(xml, p, p_tag);
  // A paragraph that does not close, or is self-closing and so has no content to take over, is
  // refused.
  if (paragraph.empty() || paragraph.ends_with("/>")) return std::nullopt;
  // A second paragraph after this one means the text cannot be replaced as a whole, so the caller
  // gets nothing.
  if (xml::find_tag(xml, p_tag, p + paragraph.size()) != std::string_view::npos)
    return std::nullopt;
  const size_t open_end = paragraph.find('>') + 1;
  // Gives the first element of that name in the paragraph, or an empty view, which then adds
  // nothing to the output.
  auto piece_of = [&](std::string_view name) -> std::string_view {
    const std::string tag = q(name);
    const size_t at = xml::find_tag(paragraph, tag, 0);
    return at == std::string_view::npos ? std::string_view() : element_at(paragraph, at, tag);
  };
  const std::string_view ppr = piece_of("pPr"), rpr = piece_of("rPr"),
                         end_rpr = piece_of("endParaRPr");
  std::string out(paragraph.substr(0, open_end));
  // Paragraph properties go before the runs and endParaRPr after them, the order the DrawingML
  // schema requires.
  out += ppr;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    // A start above zero means a newline came before this line. "A\n\nB" gives a run for A, two
    // breaks and a run for B; empty lines get no run, and empty text leaves a paragraph without
    // runs.
    if (start > 0) out += q("br") + "/>";
    if (!line.empty()) {
      // Every run repeats the same first run properties, so all lines share one font. The new text
      // is plain and must be escaped, while the copied pieces are already XML.
      out += q("r") + ">" + std::string(rpr) + q("t") + ">" + xml::escape(line) + "</" + prefix +
             "t></" + prefix + "r>";
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out += end_rpr;
  out += "</" + prefix + "p>";
  std::string shape(xml);
  shape.replace(p, paragraph.size(), out);
  return shape;
}

}  // namespace tavro::pptx::detail
