// The PPTX package reader: slide parts in the order of their numbers, each
// with its own relationships and notes slide, media as data URLs, charts as
// summaries, and everything else carried through the passthrough.
#include "core/pptx/pptx.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/number_text.h"
#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"

namespace tavro::pptx {

namespace {

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kMediaPrefix = "ppt/media/";
constexpr std::string_view kChartPrefix = "ppt/charts/chart";
constexpr std::string_view kChartFolder = "ppt/charts/";
constexpr std::string_view kDefaultAuthor = "Quenmar S.r.l.";

constexpr std::array<std::string_view, 6> kKnownNames = {
    "[Content_Types].xml", "_rels/.rels",     "docProps/core.xml",
    "docProps/app.xml",    "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels"};
// The notes-slide relationships are rebuilt by the writer for every notes
// slide, so carrying the old ones would only leave stale copies.
constexpr std::array<std::string_view, 5> kKnownPrefixes = {
    "ppt/slides/slide", "ppt/slides/_rels/slide", "ppt/notesSlides/notesSlide",
    "ppt/notesSlides/_rels/notesSlide", "ppt/charts/chart"};

// A part that cannot be read counts as absent, and is noted.
std::optional<std::string> read_text(zip::Archive& archive, size_t index) {
  const std::string& name = archive.entry(index).name;
  auto bytes = archive.read(index);
  if (!bytes) {
    note_read_damage(name + ": parte non leggibile (" + bytes.error() + "), ignorata");
    return std::nullopt;
  }
  if (auto decoded = xml::decode_to_utf8(*bytes); !decoded) {
    note_read_damage(name + ": " + decoded.error() + ", parte ignorata");
    return std::nullopt;
  }
  if (!is_valid_utf8(*bytes)) {
    note_read_damage(name + ": testo non UTF-8 valido, parte ignorata");
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<std::string> read_text(zip::Archive& archive, std::string_view name) {
  auto index = archive.find(name);
  if (!index) return std::nullopt;
  return read_text(archive, *index);
}

bool ends_with_ci(std::string_view lower, std::string_view suffix) { return lower.ends_with(suffix); }

std::string media_type_for(std::string_view key, std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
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

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;
};

std::vector<Relationship> parse_relationships(std::string_view text) {
  std::vector<Relationship> out;
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    if (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty) continue;
    if (event->local_name() != "Relationship") continue;
    Relationship rel;
    auto it = event->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto key = (*a)->local_name();
      const auto value = (*a)->raw_value;
      if (key == "Id") rel.id = std::string(value);
      else if (key == "Type") rel.type = std::string(value);
      else if (key == "Target") rel.target = std::string(value);
      else if (key == "TargetMode") rel.external = value == "External";
    }
    out.push_back(std::move(rel));
  }
  return out;
}

// A relationship target resolved against the folder of its source part, as a
// package entry name ("../media/a.png" from "ppt/slides" -> "ppt/media/a.png").
std::string resolve_target(std::string_view source_folder, std::string_view target) {
  std::vector<std::string_view> parts;
  auto push_path = [&](std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
      const size_t slash = path.find('/', start);
      const std::string_view piece =
          path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  };
  if (!target.starts_with('/')) push_path(source_folder);
  push_path(target);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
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
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

std::string folder_of(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

std::string read_notes_text(std::string_view text) {
  std::string out;
  bool capturing = false;
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    if (event->kind == xml::EventKind::kStart && event->local_name() == "t") {
      capturing = true;
    } else if (event->kind == xml::EventKind::kEnd && event->local_name() == "t") {
      capturing = false;
    } else if (event->kind == xml::EventKind::kText && capturing) {
      (void)xml::unescape_append(event->raw, out);
    }
  }
  return std::string(trim_white_space(out));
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

PptxChartSummary parse_pptx_chart_summary(std::string_view text) {
  PptxChartSummary summary;
  summary.chart_type = "bar";
  std::vector<std::string> categories, values;
  bool in_categories = false, in_values = false, in_title = false, capturing = false;
  std::string buffer;
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const auto name = event->local_name();
    switch (event->kind) {
      case xml::EventKind::kStart:
      case xml::EventKind::kEmpty:
        if (name == "barChart") summary.chart_type = "bar";
        else if (name == "lineChart") summary.chart_type = "line";
        else if (name == "pieChart" || name == "doughnutChart") summary.chart_type = "donut";
        else if (name == "cat") in_categories = true, in_values = false;
        else if (name == "val") in_values = true, in_categories = false;
        else if (name == "title") in_title = true;
        else if (name == "v" && (in_categories || in_values)) buffer.clear(), capturing = true;
        else if (name == "t" && in_title) buffer.clear(), capturing = true;
        break;
      case xml::EventKind::kText:
        if (capturing) (void)xml::unescape_append(event->raw, buffer);
        break;
      case xml::EventKind::kEnd:
        if (name == "v" && capturing) {
          if (in_categories) categories.emplace_back(trim_white_space(buffer));
          else if (in_values) values.emplace_back(trim_white_space(buffer));
          else in_categories = in_values = false;
          capturing = false;
        } else if (name == "t" && in_title && capturing) {
          std::string_view trimmed = trim_white_space(buffer);
          if (summary.title.empty() && !trimmed.empty()) summary.title = std::string(trimmed);
          capturing = false;
        } else if (name == "cat") {
          in_categories = false;
        } else if (name == "val") {
          in_values = false;
        } else if (name == "title") {
          in_title = false;
        }
        break;
      default: break;
    }
  }
  const size_t n = std::max(categories.size(), values.size());
  if (n > 0) {
    summary.rows.push_back({"Categoria", "Valore"});
    for (size_t j = 0; j < n; ++j) {
      summary.rows.push_back({j < categories.size() ? categories[j] : "Voce " + std::to_string(j + 1),
                              j < values.size() ? values[j] : "0"});
    }
  }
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
  deck.author = std::string(kDefaultAuthor);
  deck.engine = std::string(kPptxReaderEngine);
  if (auto core = read_text(archive, "docProps/core.xml")) {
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
      auto text = read_text(archive, i);
      if (!text || text->empty()) continue;
      charts[name.substr(kChartFolder.size())] = parse_pptx_chart_summary(*text);
    }
  }
  std::stable_sort(slide_names.begin(), slide_names.end(), [](const std::string& a, const std::string& b) {
    return slide_order_key(a) < slide_order_key(b);
  });

  for (size_t i = 0; i < slide_names.size(); ++i) {
    const std::string& part = slide_names[i];
    const std::string text = read_text(archive, part).value_or(std::string());

    // Relationships and notes come from the slide's own relationships part,
    // whatever its place in the deck.
    PptxRelationshipTable table;
    std::optional<std::string> notes_part;
    if (auto rels = read_text(archive, relationships_part_for(part))) {
      for (const auto& rel : parse_relationships(*rels)) {
        if (rel.external) continue;
        if (!notes_part && rel.type.ends_with("/notesSlide") && !rel.target.empty()) {
          notes_part = resolve_target(folder_of(part), rel.target);
        }
        std::string key = relationship_key(rel.target);
        if (!rel.id.empty() && !key.empty()) table[rel.id] = std::move(key);
      }
    }
    PptxSlideShapes shapes = parse_slide_xml_shapes(text, i, table, media, charts);
    xml::note_if_cut_short(part, text, "letto fin lì: " + std::to_string(shapes.elements.size()) + " elementi");
    std::string notes;
    if (notes_part) {
      if (auto notes_xml = read_text(archive, *notes_part)) notes = read_notes_text(*notes_xml);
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
    if (!notes.empty()) slide.notes = std::move(notes);
    else if (!shapes.notes.empty()) slide.notes = std::move(shapes.notes);
    else slide.notes = "Importato da " + part;
    slide.transition = std::move(shapes.transition);
    slide.bg = std::move(shapes.background);
    slide.elements = std::move(shapes.elements);
    deck.slides.push_back(std::move(slide));
  }

  auto kept = package::extract_passthrough_entries(archive, kKnownNames, kKnownPrefixes);
  deck.passthrough_parts = std::move(kept.parts);
  deck.passthrough_content_types = std::move(kept.content_types);
  return deck;
}

}  // namespace tavro::pptx
