// The kept styles of a foreign spreadsheet that a save writes back: those of
// the cells that still show as they did, and everything these and the drawn
// objects written back name.
#include "core/ods/kept_styles.h"

#include <deque>
#include <set>

#include "core/ods/kept_pieces.h"
#include "core/ods/styles.h"
#include "core/util/xml.h"

namespace tavro::odf {

namespace {

// Whether a cell shows what its kept style showed when it was read: the
// fields the style gives are as they were. A style without a number format
// of its own leaves the kind of the cell's value to the cell.
bool shows_as_read(const workbook::XlsxCellStyle& now, const workbook::XlsxCellStyle& read) {
  if (now.bold != read.bold || now.italic != read.italic || now.align != read.align ||
      now.bg != read.bg || now.fg != read.fg || now.border != read.border ||
      now.rotation != read.rotation || now.stacked != read.stacked || now.font != read.font ||
      now.font_size != read.font_size || now.underline != read.underline ||
      now.strike != read.strike || now.valign != read.valign || now.kept_style != read.kept_style)
    return false;
  if (now.format == read.format && now.format_code == read.format_code) return true;
  return !read.format && !read.format_code && !now.format_code;
}

// Feeds a kept piece to the style book, as the reader fed it the file.
void read_into(OdsStyleBook& book, std::string_view piece) {
  xml::Reader reader(piece);
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    book.on_event(*ev);
  }
}

// The style names a piece of XML refers to (a parent, a number style, a
// mapped style, a drawn object's graphic and text styles), and the fonts.
void add_named(std::string_view piece, std::deque<std::string>& names,
               std::set<std::string, std::less<>>& fonts) {
  xml::for_each_tag_attribute(piece, [&](const xml::Event&, const xml::Attribute& a) {
    const std::string_view local = a.local_name();
    const bool font =
        local == "font-name" || local == "font-name-asian" || local == "font-name-complex";
    if (!font && !local.ends_with("style-name")) return;
    if (auto v = xml::unescape(a.raw_value)) {
      if (font)
        fonts.insert(std::move(*v));
      else
        names.push_back(std::move(*v));
    }
  });
}

// The names the kept styles of conditional formats (one text of named
// styles) define, which the styles part holds already when it is written.
std::set<std::string, std::less<>> defined_in(const std::string* styles) {
  std::set<std::string, std::less<>> out;
  if (!styles) return out;
  xml::for_each_element_at(*styles, 0, [&](const xml::Event& start, std::string_view) {
    if (auto name = xml::resolved_attribute(start, "name")) out.insert(std::move(*name));
  });
  return out;
}

// Whether a kept piece is one well-formed style (a font face for a font):
// nothing else goes into a part of ours, whatever a payload brings.
bool one_element(std::string_view piece, bool font = false) {
  const size_t open = piece.find('<');
  if (open == std::string_view::npos) return false;
  const size_t end = piece.find_first_of(" \t\r\n/>", open + 1);
  if (end == std::string_view::npos) return false;
  const std::string_view local = xml::local_name(piece.substr(open + 1, end - open - 1));
  const bool kind = font ? local == "font-face" : local == "style" || local.ends_with("-style");
  return kind && xml::is_one_element(piece, local);
}

// The keys of the drawing definitions a kept style names.
void add_drawings(std::string_view style, std::set<std::string, std::less<>>& keys) {
  xml::for_each_tag_attribute(style, [&](const xml::Event&, const xml::Attribute& a) {
    const std::string_view kind = ods_drawing_named_by(a.local_name());
    if (kind.empty()) return;
    if (auto v = xml::unescape(a.raw_value); v && !v->empty())
      keys.insert(std::string(kOdsDrawingPrefix) + std::string(kind) + ':' + *v);
  });
}

// Whether a kept drawing definition is one well-formed element of its kind
// that needs no other part of the package: a fill image that links to a
// picture of the package is not carried without the picture.
bool one_drawing(std::string_view key, std::string_view piece) {
  key.remove_prefix(kOdsDrawingPrefix.size());
  const std::string_view kind = key.substr(0, key.find(':'));
  if (!ods_drawing_kind(kind) || !xml::is_one_element(piece, kind)) return false;
  bool linked = false;
  xml::for_each_tag_attribute(piece, [&](const xml::Event&, const xml::Attribute& a) {
    if (a.local_name() == "href" && a.raw_value.find(':') == std::string_view::npos) linked = true;
  });
  return !linked;
}

}  // namespace

OdsKeptStyles ods_kept_styles(const std::vector<workbook::XlsxSheet>& sheets,
                              const std::optional<KeptForm>& kept_form) {
  OdsKeptStyles out;
  if (!kept_form) return out;
  out.form = &*kept_form;
  const auto& kept = kept_form->xml;
  auto piece = [&](std::string_view prefix, std::string_view name) -> const std::string* {
    auto it = kept.find(std::string(prefix) + std::string(name));
    return it == kept.end() ? nullptr : &it->second;
  };
  auto has_prefix = [&](std::string_view prefix) {
    auto it = kept.lower_bound(prefix);
    return it != kept.end() && it->first.starts_with(prefix);
  };
  const bool automatic = has_prefix(kOdsAutomaticStylePrefix);
  const bool named = has_prefix(kOdsNamedStylePrefix);
  if (!automatic && !named) return out;

  // The looks the kept styles gave the cells, read again.
  OdsStyleBook book;
  book.name_styles(true);
  // The font faces first: the styles name their faces.
  for (std::string_view prefix :
       {kOdsFontFacePrefix, kOdsNamedStylePrefix, kOdsAutomaticStylePrefix}) {
    for (auto it = kept.lower_bound(prefix); it != kept.end() && it->first.starts_with(prefix);
         ++it)
      read_into(book, it->second);
  }

  std::deque<std::string> wanted;
  std::set<std::string, std::less<>> fonts;
  std::set<const void*> seen;
  const void* last = nullptr;  // cells in a run mostly share their style
  for (const auto& sheet : sheets) {
    for (const auto& [_, cell] : sheet.cells) {
      const void* id = cell.style.identity();
      if (id == last || !id) continue;
      last = id;
      if (!seen.insert(id).second) continue;
      const workbook::XlsxCellStyle& style = cell.style.get();
      if (!style.kept_style || ods_own_style_name(*style.kept_style)) continue;
      const std::string& name = *style.kept_style;
      if (!piece(kOdsAutomaticStylePrefix, name) && !piece(kOdsNamedStylePrefix, name)) continue;
      const OdsCellLook* look = book.look(name);
      if (!look || !shows_as_read(style, look->style)) continue;
      out.cells.emplace(id, name);
      wanted.push_back(name);
    }
  }
  for (const auto& sheet : sheets) {
    if (const std::string* shapes = ods_kept_piece(sheet, kOdsShapes))
      add_named(*shapes, wanted, fonts);
    each_kept_cell_frame(sheet, [&](std::string_view, const std::string& frame) {
      add_named(frame, wanted, fonts);
    });
    // The text styles of the runs of kept rich text.
    if (sheet.kept && kept_form_holds(sheet.kept, ods_sheet_modelled(sheet))) {
      const auto& pieces = sheet.kept->xml;
      for (auto it = pieces.lower_bound(kOdsRichTextPrefix);
           it != pieces.end() && it->first.starts_with(kOdsRichTextPrefix); ++it)
        add_named("<k>" + it->second + "</k>", wanted, fonts);
      // The graphic and text styles of the notes' kept boxes.
      for (auto it = pieces.lower_bound(kOdsNoteBoxPrefix);
           it != pieces.end() && it->first.starts_with(kOdsNoteBoxPrefix); ++it)
        add_named("<k" + it->second + "/>", wanted, fonts);
    }
    for (const auto& chart : sheet.charts) {
      if (const std::string* frame = ods_kept_chart_frame(sheet, chart))
        add_named(*frame, wanted, fonts);
    }
  }

  // The styles part holds the named styles of the conditional formats
  // written back already.
  std::set<std::string, std::less<>> done;
  for (const auto& sheet : sheets) {
    if (ods_kept_piece(sheet, kOdsConditionalFormats)) {
      const std::string* formats_styles = kept_xml(kept_form, kOdsKeptStyles);
      if (formats_styles && xml::is_one_element("<k>" + *formats_styles + "</k>", "k"))
        done = defined_in(formats_styles);
      break;
    }
  }
  std::set<std::string, std::less<>> needed;  // kept names, prefix and all
  while (!wanted.empty()) {
    const std::string name = std::move(wanted.front());
    wanted.pop_front();
    if (ods_own_style_name(name) || !done.insert(name).second) continue;
    for (std::string_view prefix : {kOdsAutomaticStylePrefix, kOdsNamedStylePrefix}) {
      const std::string* xml = piece(prefix, name);
      if (!xml || !one_element(*xml)) continue;
      needed.insert(std::string(prefix) + name);
      add_named(*xml, wanted, fonts);
      break;
    }
  }
  std::set<std::string, std::less<>> drawings;
  for (const std::string& key : needed) {
    if (auto it = kept.find(key); it != kept.end()) add_drawings(it->second, drawings);
  }
  for (const std::string& font : fonts) needed.insert(std::string(kOdsFontFacePrefix) + font);
  for (const std::string& key : drawings) {
    if (auto it = kept.find(key); it != kept.end() && one_drawing(key, it->second))
      out.drawings += it->second;
  }
  // In the kept form's order, whatever order the cells come in.
  for (const auto& [key, xml] : kept) {
    if (!needed.contains(key)) continue;
    if (key.starts_with(kOdsAutomaticStylePrefix)) {
      out.automatic += "    " + xml + "\n";
    } else if (key.starts_with(kOdsNamedStylePrefix)) {
      out.named += xml;
    } else if (one_element(xml, true)) {
      out.fonts += "    " + xml + "\n";
    }
  }
  return out;
}

}  // namespace tavro::odf
