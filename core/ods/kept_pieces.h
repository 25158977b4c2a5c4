// What the ODS reader keeps of a foreign spreadsheet beyond the workbook
// model and its writer puts back; private to the ods module.
//
// A sheet keeps, in its kept form (core/util/kept_form.h), the pieces of its
// table the model does not hold, each as the file wrote it and standing
// alone (the namespaces it uses that our content part does not bind are
// declared on it): its drawn objects ("table:shapes", the charts among them),
// its conditional formats ("calcext:conditional-formats") and the options of
// its protection ("loext:table-protection"), and beside them the attributes
// its protection is checked with ("table:protection-key", as attribute
// text). The drawn objects and the conditional formats name the sheet's
// cells by the sheet's name, so they are written back while the sheet keeps
// the name it was read with; the protection while the sheet is protected.
//
// A chart the reader reads into the model keeps its frame as written
// ("draw:frame", standing alone), digested from the chart's fields
// (workbook::chart_fields); the frame is then not among the sheet's drawn
// objects, and is written back while the chart is as it was read and its
// sheet keeps its name. A frame the file anchored in a cell (as LibreOffice
// does, its position then taken from the cell's corner) keeps that cell's A1
// address beside it ("table:table-cell"), and is written back on the sheet
// where that cell stands. A chart of a file whose kept form no longer holds,
// or is another format's, is written afresh as a chart object of ours
// ("Object N/", numbered past the kept objects); a chart made here, with no
// kept form, is not written.
//
// The workbook keeps the embedded objects the drawn ones show (a chart's
// sub-document "Object 1/", its picture "ObjectReplacements/Object 1"), each
// part in Base64 under "part:" followed by its path, with their manifest's
// media types under "manifest:" followed by the path ("manifest:Object 1/"),
// and the named cell styles the conditional formats apply ("office:styles").
// They are written while a drawn object written back names them.
//
// The workbook keeps too, each standing alone, the automatic styles of its
// content part (a cell's style, a number style, a drawn object's graphic
// style) under "style:" followed by the style's name, the named styles and
// number styles of its styles part under "named:" followed by the name, and
// the font faces of either part under "font:" followed by the font's name.
// A cell whose style names one of them (kept_style) gets it back while the
// cell still shows what the style showed when it was read; the drawn objects
// written back get the styles they name. What a kept style names (its
// parent, its number style) goes with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ods/ods.h"
#include "core/util/kept_form.h"
#include "core/util/number_text.h"
#include "core/util/xml_fragment.h"
#include "core/workbook/model.h"

namespace tavro::odf {

inline constexpr std::string_view kOdsShapes = "table:shapes";
inline constexpr std::string_view kOdsChartFrame = "draw:frame";
inline constexpr std::string_view kOdsChartCell = "table:table-cell";
inline constexpr std::string_view kOdsConditionalFormats = "calcext:conditional-formats";
inline constexpr std::string_view kOdsTableProtection = "loext:table-protection";
inline constexpr std::string_view kOdsProtectionKey = "table:protection-key";
// The sheet's groups of rows ("table:table-row-group"), as text: each group's
// one-based first and last row, "!" after one the file shows collapsed,
// parted by spaces ("2:3 5:9!"), inner groups after the outer ones.
inline constexpr std::string_view kOdsRowGroups = "table:table-row-group";
// The pages the sheet's page style fits it all to ("style:scale-to-pages"),
// as text: written back while the sheet's print setup names no scale.
inline constexpr std::string_view kOdsScaleToPages = "style:scale-to-pages";
// Where a sheet with drawn objects has its columns' and rows' edges, as the
// file gave them (an optimal row height too, and runs of any length), for
// placing a frame the file put at a length from the sheet's corner: as text,
// runs "first+count=cm:size" parted by spaces, `first` zero-based, `size`
// the whole pixels or points the model took ("~" where it took none).
inline constexpr std::string_view kOdsPlacedColumns = "ods-placed:columns";
inline constexpr std::string_view kOdsPlacedRows = "ods-placed:rows";
// A text cell's paragraphs with runs of their own look (rich text), as
// written, under this prefix and the cell's A1 address ("ods-rich:A8"), and the
// text they show under the other: written back while the cell shows that
// text and the sheet keeps its name.
inline constexpr std::string_view kOdsRichTextPrefix = "ods-rich:";
inline constexpr std::string_view kOdsRichShownPrefix = "ods-rich-shown:";
// A note's box (its annotation's place, size, caption point and style
// names, as attributes) under this prefix and the cell's A1 address, and
// the note's text and author it was read with under the others: written
// back while the cell's note and author are those and the sheet keeps its
// name.
inline constexpr std::string_view kOdsNoteBoxPrefix = "ods-note-box:";
inline constexpr std::string_view kOdsNoteBoxNotePrefix = "ods-note-box-note:";
inline constexpr std::string_view kOdsNoteBoxAuthorPrefix = "ods-note-box-author:";
// The rows an outline level is given for, past which the others have none.
inline constexpr size_t kMaxOutlineRows = size_t{1} << 16;
// The outline level of each row the groups hold (one-based rows to their
// depth of groups, at most 7, as grouped rows are in the model); groups are
// records of zero-based `first` and `last` rows.
template <class Groups>
workbook::XlsxSizeMap ods_group_levels(const Groups& groups) {
  workbook::XlsxSizeMap out;
  for (const auto& g : groups) {
    for (uint64_t row = g.first; row <= g.last; ++row) {
      auto [at, fresh] = out.try_emplace(row + 1, 0);
      if (fresh && out.size() > kMaxOutlineRows) {
        out.erase(at);
        break;
      }
      at->second = std::min<uint32_t>(at->second + 1, 7);
    }
  }
  return out;
}
inline constexpr std::string_view kOdsKeptStyles = "office:styles";
inline constexpr std::string_view kOdsManifestPrefix = "manifest:";
inline constexpr std::string_view kOdsPartPrefix = "part:";
inline constexpr std::string_view kOdsAutomaticStylePrefix = "style:";
inline constexpr std::string_view kOdsNamedStylePrefix = "named:";
inline constexpr std::string_view kOdsFontFacePrefix = "font:";
// The drawing definitions of the styles part (line-end markers, dashes,
// gradients, hatches, fill images, opacities) under "drawing:", their
// element's name, ":" and their own name ("drawing:marker:Arrowheads_20_1"):
// written while a kept style written back names them.
inline constexpr std::string_view kOdsDrawingPrefix = "drawing:";
// The package's settings.xml as written (the view: active sheet, cursor,
// zoom, and the printer) and the workbook's database ranges (an autofilter
// is one, "table:database-ranges", standing alone), with the sheets' names
// they were read beside, one a line: they name sheets by name, so they are
// written back while the sheets keep them.
inline constexpr std::string_view kOdsSettings = "settings.xml";
inline constexpr std::string_view kOdsDatabaseRanges = "table:database-ranges";
// The workbook's pivot tables, kept as the database ranges are.
inline constexpr std::string_view kOdsPivotTables = "table:data-pilot-tables";
inline constexpr std::string_view kOdsSettingsSheets = "sheets:";
// The workbook's content validations, read into the sheets' validations
// (validations.h); the name a walk keeps their element under while it reads.
inline constexpr std::string_view kOdsValidations = "table:content-validations";
inline std::string ods_sheet_names(const std::vector<workbook::XlsxSheet>& sheets) {
  std::string out;
  for (const auto& sheet : sheets) out += sheet.name + "\n";
  return out;
}
// The length a file wrote for a column width or a row height the model holds
// rounded, under the name of our style of that size ("size:co_85" ->
// "0.889in"): written for it while it still rounds to that size.
inline constexpr std::string_view kOdsSizePrefix = "size:";
// Our styles of a column's width (whole pixels) and a row's height (whole
// points), one per size, named by it.
inline std::string ods_column_style(uint32_t px) { return "co_" + std::to_string(px); }
inline std::string ods_row_style(uint32_t pt) { return "ro_" + std::to_string(pt); }
// The length our style of a size writes when no kept one holds, in inches.
std::string ods_size_length(uint32_t size, bool row);

// Whether a style name is one this writer gives its own styles: those are
// written anew, never kept.
inline bool ods_own_style_name(std::string_view name) {
  return name.starts_with("ce_") || name.starts_with("N_") || name.starts_with("ta_") ||
         name.starts_with("pm_") || name.starts_with("mp_");
}

// Whether an element of the styles part's office:styles is a drawing
// definition a graphic style may name.
inline bool ods_drawing_kind(std::string_view local) {
  return local == "marker" || local == "stroke-dash" || local == "gradient" || local == "hatch" ||
         local == "fill-image" || local == "opacity";
}
// The drawing definition an attribute of a style's properties names
// (draw:marker-start names a marker), or empty for another attribute.
inline std::string_view ods_drawing_named_by(std::string_view attribute_local) {
  if (attribute_local == "marker-start" || attribute_local == "marker-end") return "marker";
  if (attribute_local == "stroke-dash") return "stroke-dash";
  if (attribute_local == "fill-gradient-name") return "gradient";
  if (attribute_local == "fill-hatch-name") return "hatch";
  if (attribute_local == "fill-image-name") return "fill-image";
  if (attribute_local == "opacity-name") return "opacity";
  return {};
}

// The name a piece of a table is kept under, by its element's name as
// written; empty for an element the model reads or the writer writes.
inline std::string_view ods_sheet_piece_name(std::string_view qname) {
  const std::string_view local = xml::local_name(qname);
  if (local == "shapes") return kOdsShapes;
  if (local == "conditional-formats") return kOdsConditionalFormats;
  if (local == "table-protection") return kOdsTableProtection;
  return {};
}
inline bool ods_sheet_piece(std::string_view qname) { return !ods_sheet_piece_name(qname).empty(); }

// A sheet's name as an OpenFormula reference and a chart's cell range
// address write it: as it is when it is a plain word, else quoted.
std::string ods_reference_sheet(std::string_view name);

// Whether our content.xml root binds `prefix` to `uri`.
inline bool bound_in_our_ods_content(std::string_view prefix, std::string_view uri) {
  static constexpr std::pair<std::string_view, std::string_view> kOurs[] = {
      {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
      {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
      {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
      {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
      {"number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"},
      {"fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
      {"of", "urn:oasis:names:tc:opendocument:xmlns:of:1.2"},
      {"calcext", "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"}};
  for (const auto& [p, u] : kOurs) {
    if (p == prefix && u == uri) return true;
  }
  return false;
}

// Whether our styles.xml root binds `prefix` to `uri`.
inline bool bound_in_our_ods_styles(std::string_view prefix, std::string_view uri) {
  return prefix == "office" && uri == "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
}

// What the sheet's kept pieces that name its cells were read with.
inline std::string ods_sheet_modelled(const workbook::XlsxSheet& sheet) {
  return "name:" + sheet.name;
}

// The kept pages a sheet is fitted to, while its print setup names no scale
// of its own and it keeps its name.
inline std::optional<uint32_t> ods_kept_scale_pages(const workbook::XlsxSheet& sheet) {
  const std::string* kept = kept_xml(sheet.kept, kOdsScaleToPages);
  if (!kept || !kept_form_holds(sheet.kept, ods_sheet_modelled(sheet))) return std::nullopt;
  if (sheet.print && (sheet.print->scale || sheet.print->fit_width || sheet.print->fit_height))
    return std::nullopt;
  const auto pages = parse_u64(*kept);
  if (!pages || *pages == 0 || *pages > 1000) return std::nullopt;
  return static_cast<uint32_t>(*pages);
}

// A drawn object other than a chart that the file anchored in a cell (a
// picture), kept standing alone under this prefix, its order among the
// sheet's and its cell's A1 address ("frame:0001 F2"). Written back, placed
// on the sheet from that cell's corner, while the sheet's kept form holds.
inline constexpr std::string_view kOdsCellFramePrefix = "frame:";
inline std::string ods_cell_frame_key(size_t n, std::string_view cell) {
  std::string number = std::to_string(n);
  if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
  return std::string(kOdsCellFramePrefix) + number + " " + std::string(cell);
}

// Each kept cell frame of a sheet that the writer puts back now, in order,
// with its cell: `take(cell, frame)`.
template <class Take>
void each_kept_cell_frame(const workbook::XlsxSheet& sheet, Take&& take) {
  if (!sheet.kept || !kept_form_holds(sheet.kept, ods_sheet_modelled(sheet))) return;
  const auto& pieces = sheet.kept->xml;
  for (auto it = pieces.lower_bound(kOdsCellFramePrefix);
       it != pieces.end() && it->first.starts_with(kOdsCellFramePrefix); ++it) {
    const size_t space = it->first.find(' ');
    if (space == std::string::npos || !xml::is_one_element(it->second, "frame")) continue;
    take(std::string_view(it->first).substr(space + 1), it->second);
  }
}

// A kept piece of a sheet that the writer puts back now: one well-formed
// element of its name, while what it describes is as it was read.
inline const std::string* ods_kept_piece(const workbook::XlsxSheet& sheet, std::string_view name) {
  const std::string* xml = kept_xml(sheet.kept, name);
  if (!xml) return nullptr;
  if (name == kOdsTableProtection) {
    if (!sheet.protection.value_or(false)) return nullptr;
  } else if (!kept_form_holds(sheet.kept, ods_sheet_modelled(sheet))) {
    return nullptr;
  }
  return xml::is_one_element(*xml, xml::local_name(name)) ? xml : nullptr;
}

// A chart's kept frame that the writer puts back now: one frame element,
// while the chart's fields are as they were read and the sheet keeps the
// name it was read with.
inline const std::string* ods_kept_chart_frame(const workbook::XlsxSheet& sheet,
                                               const workbook::XlsxEmbeddedChart& chart) {
  const std::string* xml = kept_xml(chart.kept, kOdsChartFrame);
  if (!xml || !kept_form_holds(chart.kept, workbook::chart_fields(chart))) return nullptr;
  if (sheet.kept && !kept_form_holds(sheet.kept, ods_sheet_modelled(sheet))) return nullptr;
  return xml::is_one_element(*xml, "frame") ? xml : nullptr;
}

}  // namespace tavro::odf
