/*
 * Carries pictures and rich text of a workbook between XLSX and ODS by rewriting the XML kept from
 * one format as the XML the other keeps, inside the same XlsxWorkbook. Pictures pass through
 * SheetPicture, a neutral form measured in EMU, and rich text through lists of TextRun; a reader
 * for the source format fills these and a writer for the target turns them into markup. The
 * results go into sheet.kept, workbook.kept and passthrough_parts beside the source's own pieces,
 * which are not removed. Cells cross as runs just while their text matches what the runs say.
 * note_workbook_crossing alters nothing and reports what stays behind.
 */
#include "core/formats/workbook_crossing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/odf/odf.h"
#include "core/ods/chart_writer.h"
#include "core/ods/kept_pieces.h"
#include "core/util/base64.h"
#include "core/util/colour.h"
#include "core/util/number_text.h"
#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/sheet_pieces.h"
#include "core/xlsx/xlsx.h"
#include "core/xlsx/xstring.h"

namespace tavro::formats {
namespace {

using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

// An inch is 914400 EMU and 2.54 cm, which makes 360000 EMU to the centimetre. ODS lengths are in
// centimetres here and XLSX ones in EMU, so both directions go through this factor.
constexpr double kEmuPerCm = 360000.0;
constexpr std::string_view kImageRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// One picture of a sheet, as either format anchors it.
struct SheetPicture {
  workbook::CellCoords cell = {};
  int64_t dx = 0, dy = 0;  // from the cell's corner, in EMU
  int64_t cx = 0, cy = 0;  // its size, in EMU
  std::string name = {};
  std::string title = {}, description = {};  // what the picture shows, for readers
  std::string file = {};                     // the part's last name ("image1.png")
  std::string base64 = {};                   // the part's bytes
};

// Also reads the column and row numbers of an anchor, not just lengths. Negative values are
// refused, and the ceiling of 2^40 (about 30 km in EMU) keeps later sums of offsets and cell sizes
// far from the limits of int64_t.
std::optional<int64_t> parse_emu(std::string_view text) {
  auto v = parse_i64(trim_white_space(text));
  if (!v || *v < 0 || *v > (int64_t{1} << 40)) return std::nullopt;
  return v;
}

// A path with no slash is its own last name, so the result is empty just when the path is empty or
// ends in a slash.
std::string last_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The part a drawing's relationship names ("../media/image1.png" from
// xl/drawings/).
std::string drawing_target(std::string_view target) {
  // A target with a leading slash is counted from the package's root; part names are stored
  // without that slash, so it is dropped and the drawings folder plays no part.
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::string folder = "xl/drawings";
  // Each "../" takes one folder off "xl/drawings": "../media/image1.png" leaves "xl" and gives
  // "xl/media/image1.png", and "../../a.png" leaves nothing and gives "a.png". Further "../" find
  // the folder already empty and change nothing more.
  while (target.starts_with("../")) {
    target.remove_prefix(3);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  }
  return folder.empty() ? std::string(target) : folder + "/" + std::string(target);
}

// Of a sheet's kept drawing relationships, the part each image id names.
std::map<std::string, std::string, std::less<>> image_targets(std::string_view rels) {
  std::map<std::string, std::string, std::less<>> out;
  // The kept relationships are a row of sibling elements without a root, so they are wrapped in
  // one and visited one level down.
  const std::string wrapped = "<r>" + std::string(rels) + "</r>";
  xml::for_each_element_at(wrapped, 1, [&](const xml::Event& ev, std::string_view) {
    auto type = xml::resolved_attribute(ev, "Type");
    auto id = xml::resolved_attribute(ev, "Id");
    auto target = xml::resolved_attribute(ev, "Target");
    // Relationships of other types, such as charts, are passed over, so a blip that names one of
    // them finds no target. Where two share an id, emplace keeps the first.
    if (type && id && target && *type == kImageRelType)
      out.emplace(std::move(*id), drawing_target(*target));
  });
  return out;
}

// The size a column and a row take in an XLSX where the sheet gives none:
// 64 pixels, 15 points, in EMU.
int64_t xlsx_column_emu(const XlsxSheet& sheet, uint64_t col) {
  // col_widths is keyed by the column counted from 0 and holds pixels, at 9525 EMU each (96 to the
  // inch). A column without a width gives 64 * 9525 = 609600 EMU.
  auto it = sheet.col_widths.find(col);
  return int64_t{it == sheet.col_widths.end() ? 64 : it->second} * 9525;
}
int64_t xlsx_row_emu(const XlsxSheet& sheet, uint64_t row) {
  // Unlike the columns, row_heights is keyed by the row counted from 1, hence row + 1 for a row
  // counted from 0. Heights are in points of 12700 EMU, so a row without one gives 15 * 12700 =
  // 190500 EMU.
  auto it = sheet.row_heights.find(row + 1);
  return int64_t{it == sheet.row_heights.end() ? 15 : it->second} * 12700;
}

// The cell a point of the sheet (in EMU from its corner) falls in, as an
// XLSX shows the sheet, with the point's distance from the cell's corner;
// hidden columns and rows take no room.
std::optional<SheetPicture> xlsx_cell_under(const XlsxSheet& sheet, int64_t x, int64_t y) {
  // The column, or row, a length from the sheet's edge falls in, and what
  // is left of the length there.
  auto walk = [&](int64_t left, bool rows, uint64_t& at, int64_t& rest) {
    // One walk serves both directions; `rows` chooses the limit, the hidden list and the size
    // function together, and these must stay matched because the two lists count differently.
    const uint64_t limit = rows ? xlsx::kSheetRows : xlsx::kSheetColumns;
    const std::vector<uint64_t>& hidden = rows ? sheet.hidden_rows : sheet.hidden_cols;
    for (at = 0; at + 1 < limit; ++at) {
      // hidden_rows counts from 1 and hidden_cols from 0, so just the row is shifted before the
      // lookup. The binary search needs both lists in ascending order.
      const int64_t size = std::binary_search(hidden.begin(), hidden.end(), rows ? at + 1 : at) ? 0
                           : rows ? xlsx_row_emu(sheet, at)
                                  : xlsx_column_emu(sheet, at);
      // With default widths, x = 700000 passes column 0 (609600) and stops in column 1 with 90400
      // left over. A hidden column has size 0, so it neither holds the point nor uses up any of
      // the length.
      if (size > 0 && left < size) {
        rest = left;
        return true;
      }
      left -= size;
    }
    return false;
  };
  // SheetPicture serves here as a carrier of the cell and the offsets in it; its size, names and
  // bytes are left for the caller to fill.
  SheetPicture p;
  if (!walk(x, false, p.cell.col, p.dx) || !walk(y, true, p.cell.row, p.dy)) return std::nullopt;
  return p;
}

// The pictures among a sheet's kept XLSX drawing anchors, with their bytes.
std::vector<SheetPicture> xlsx_pictures(const XlsxWorkbook& workbook, const XlsxSheet& sheet) {
  // Walks each anchor with its own reader, gathers position, size, names and the embed id, and
  // then decides whether it is a picture that can cross. An anchor that lacks its part, its place
  // or its size is left out without stopping the others.
  std::vector<SheetPicture> out;
  // The anchors name their images by id and just the relationships say which part an id means, so
  // one without the other yields no pictures.
  const std::string* anchors = kept_xml(sheet.kept, xlsx::kKeptDrawingAnchors);
  const std::string* rels = kept_xml(sheet.kept, xlsx::kKeptDrawingRels);
  if (!anchors || !rels) return out;
  const auto targets = image_targets(*rels);
  const std::string wrapped = "<r>" + *anchors + "</r>";
  xml::for_each_element_at(wrapped, 1, [&](const xml::Event& root, std::string_view anchor) {
    const std::string_view kind = root.local_name();
    if (kind != "oneCellAnchor" && kind != "twoCellAnchor" && kind != "absoluteAnchor") return;
    xml::Reader reader(anchor);
    // The names of the open elements, outermost first: path[0] is the anchor itself, so a size of
    // 1 means that the element being read is the anchor's direct child.
    std::vector<std::string> path;
    std::optional<int64_t> at[2][4];  // from, to: col, colOff, row, rowOff
    std::optional<int64_t> ext[2], xfrm_ext[2], pos[2];
    // Set just by a pic that is the anchor's direct child. A picture inside a group sits deeper
    // and leaves this false, so a group is not taken for a single picture.
    bool pic = false;
    std::string name, title, description, embed;
    for (;;) {
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;
      const std::string_view local = ev->local_name();
      if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
        if (local == "pic" && path.size() == 1) pic = true;
        // The name "ext" occurs in several places with different meanings, so its parent decides:
        // directly under the anchor it is the anchor's size, under xfrm it is the picture's own.
        // An ext of an extension list matches neither.
        if (local == "ext" && path.size() == 1) {
          ext[0] = parse_emu(xml::resolved_attribute(*ev, "cx").value_or(""));
          ext[1] = parse_emu(xml::resolved_attribute(*ev, "cy").value_or(""));
        }
        if (local == "ext" && !path.empty() && path.back() == "xfrm") {
          xfrm_ext[0] = parse_emu(xml::resolved_attribute(*ev, "cx").value_or(""));
          xfrm_ext[1] = parse_emu(xml::resolved_attribute(*ev, "cy").value_or(""));
        }
        if (local == "pos" && path.size() == 1) {
          pos[0] = parse_emu(xml::resolved_attribute(*ev, "x").value_or(""));
          pos[1] = parse_emu(xml::resolved_attribute(*ev, "y").value_or(""));
        }
        if (local == "cNvPr" && pic) {
          name = xml::resolved_attribute(*ev, "name").value_or("");
          title = xml::resolved_attribute(*ev, "title").value_or("");
          description = xml::resolved_attribute(*ev, "descr").value_or("");
        }
        if (local == "blip" && pic) embed = xml::resolved_attribute(*ev, "embed").value_or("");
        // Just a start tag is pushed, since the path is popped by end tags; pushing an empty
        // element would leave its name on the path and shift the depth tests for the rest of the
        // anchor.
        if (ev->kind == xml::EventKind::kStart) path.emplace_back(local);
      } else if (ev->kind == xml::EventKind::kEnd) {
        if (!path.empty()) path.pop_back();
      } else if (ev->kind == xml::EventKind::kText && path.size() == 3) {
        // A path of three is anchor, corner, field, as in oneCellAnchor, from, col. Text under
        // another second element gets corner -1, which ends the loop below before it can index
        // `at`.
        const int corner = path[1] == "from" ? 0 : path[1] == "to" ? 1 : -1;
        static constexpr std::string_view kFields[] = {"col", "colOff", "row", "rowOff"};
        for (int f = 0; f < 4 && corner >= 0; ++f) {
          if (path[2] == kFields[f]) at[corner][f] = parse_emu(ev->raw);
        }
      }
    }
    // Both lookups must succeed, first the id among the relationships and then the part among the
    // workbook's bytes; a picture whose bytes the workbook does not hold would cross as an empty
    // frame.
    auto target = targets.find(embed);
    if (!pic || target == targets.end()) return;
    auto bytes = workbook.passthrough_parts.find(target->second);
    if (bytes == workbook.passthrough_parts.end()) return;
    SheetPicture p;
    if (kind == "absoluteAnchor") {
      // Placed on the sheet: in the cell under its corner.
      if (!pos[0] || !pos[1]) return;
      auto under = xlsx_cell_under(sheet, *pos[0], *pos[1]);
      if (!under) return;
      p = std::move(*under);
    } else {
      // The starting column and row are required, while a missing offset counts as 0. The bounds
      // are checked before the cast, so a cell outside an XLSX sheet is never stored.
      if (!at[0][0] || !at[0][2]) return;
      if (*at[0][0] >= int64_t{xlsx::kSheetColumns} || *at[0][2] >= int64_t{xlsx::kSheetRows})
        return;
      // CellCoords takes the row first, whereas the anchor's fields are kept column first; index 2
      // is the row and index 0 the column.
      p.cell = {static_cast<uint64_t>(*at[0][2]), static_cast<uint64_t>(*at[0][0])};
      p.dx = at[0][1].value_or(0);
      p.dy = at[0][3].value_or(0);
    }
    // The size is looked for in three places, the nearest to the picture first: its own transform,
    // the anchor's ext, and last the cells a two-cell anchor spans. Both width and height must be
    // there for a source to count.
    if (xfrm_ext[0] && xfrm_ext[1]) {
      p.cx = *xfrm_ext[0];
      p.cy = *xfrm_ext[1];
    } else if (ext[0] && ext[1]) {
      p.cx = *ext[0];
      p.cy = *ext[1];
    } else if (at[1][0] && at[1][2] && *at[1][0] >= *at[0][0] && *at[1][2] >= *at[0][2] &&
               *at[1][0] < int64_t{xlsx::kSheetColumns} && *at[1][2] < int64_t{xlsx::kSheetRows}) {
      // A two-cell anchor without its size: the cells between its corners.
      int64_t cx = at[1][1].value_or(0) - p.dx, cy = at[1][3].value_or(0) - p.dy;
      // The sum starts from the difference of the two offsets and adds the columns from the first
      // up to, but not including, the last. From column 1 at 100000 to column 3 at 50000 with
      // default widths gives 50000 - 100000 + 2 * 609600 = 1169200 EMU.
      for (int64_t c = *at[0][0]; c < *at[1][0]; ++c)
        cx += xlsx_column_emu(sheet, static_cast<uint64_t>(c));
      for (int64_t r = *at[0][2]; r < *at[1][2]; ++r)
        cy += xlsx_row_emu(sheet, static_cast<uint64_t>(r));
      // When both corners lie in the same column or row, the end offset can be less than the start
      // offset; the size is then held at 0 instead of going negative.
      p.cx = std::max<int64_t>(cx, 0);
      p.cy = std::max<int64_t>(cy, 0);
    } else {
      return;
    }
    p.name = std::move(name);
    p.title = std::move(title);
    p.description = std::move(description);
    p.file = last_name(target->second);
    p.base64 = bytes->second;
    out.push_back(std::move(p));
  });
  return out;
}

// Six decimals make steps of 0.36 EMU, finer than one EMU, so a length written here and rounded by
// ods_picture comes back as the same whole number.
std::string centimetres(int64_t emu) {
  return format_fixed(static_cast<double>(emu) / kEmuPerCm, 6) + "cm";
}

// A picture's media type, as an XLSX save declares it; an image of its
// extension where that declares none.
std::string media_type_of(std::string_view file) {
  // The fallback builds the type from the lower-cased extension, so an undeclared "scan.ABC"
  // becomes "image/abc". A name with no dot, or one ending in a dot, has no extension and is given
  // the general binary type.
  if (auto known = xlsx::media_content_type(file)) return std::string(*known);
  const size_t dot = file.rfind('.');
  const std::string ext = ascii_lower(dot == std::string_view::npos ? "" : file.substr(dot + 1));
  return ext.empty() ? "application/octet-stream" : "image/" + ext;
}

// A picture of an ODS: a frame that shows an image of the package (and no
// embedded object), its position from `corner` (its cell's, or the sheet's
// when `cell` is empty).
std::optional<SheetPicture> ods_picture(const XlsxWorkbook& workbook, const XlsxSheet& sheet,
                                        std::string_view frame, std::string_view cell) {
  // Filled in the order of kNames below: box[0] and box[1] are the position, which may be missing,
  // and box[2] and box[3] the size, which may not.
  std::optional<double> box[4];  // x, y, width, height in centimetres
  std::string name, href;
  bool object = false, first = true;
  xml::for_each_tag_attribute(frame, [&](const xml::Event& ev, const xml::Attribute& a) {
    const std::string_view element = ev.local_name();
    if (element == "object" || element == "object-ole") object = true;
    // The outer frame's attributes come first. Once an attribute of some other element has been
    // seen, `first` goes false, so a frame nested deeper cannot overwrite the position, size or
    // name.
    if (element == "frame" && first) {
      static constexpr std::string_view kNames[] = {"x", "y", "width", "height"};
      for (size_t i = 0; i < 4; ++i) {
        if (a.local_name() == kNames[i]) box[i] = odf::centimetres_of(a.raw_value);
      }
      if (a.local_name() == "name") name = xml::unescape(a.raw_value).value_or("");
    } else if (element != "frame") {
      first = false;
    }
    // A frame may offer several images of the same picture; the first one with a link is kept.
    if (element == "image" && href.empty() && a.local_name() == "href")
      href = xml::unescape(a.raw_value).value_or("");
  });
  if (object || href.empty() || !box[2] || !box[3]) return std::nullopt;
  // Its title and description, the frame's own children.
  std::string title, description;
  {
    xml::Reader reader(frame);
    // The frame is at depth 1 and its own children at depth 2. Titles and descriptions are
    // collected at depth 2 alone, so those of something nested inside the frame are not mixed in.
    int depth = 0;
    std::string* into = nullptr;
    for (;;) {
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;
      if (ev->kind == xml::EventKind::kStart) {
        ++depth;
        if (depth == 2 && ev->prefix() == "svg")
          into = ev->local_name() == "title"  ? &title
                 : ev->local_name() == "desc" ? &description
                                              : nullptr;
      } else if (ev->kind == xml::EventKind::kEnd) {
        // The comparison uses the depth before it is lowered, so the target is cleared exactly
        // when a direct child of the frame closes.
        if (depth-- == 2) into = nullptr;
      } else if (ev->kind == xml::EventKind::kText && into && depth == 2) {
        (void)xml::unescape_append(ev->raw, *into);
      }
    }
  }
  // The link is turned into a path in the package, under which the bytes were kept with the ODS
  // part prefix. A link that yields no path, or a path with no kept bytes, gives no picture.
  auto path = odf::ods_linked_path(href);
  if (!path || !workbook.kept) return std::nullopt;
  auto bytes = workbook.kept->xml.find(std::string(odf::kOdsPartPrefix) + *path);
  if (bytes == workbook.kept->xml.end()) return std::nullopt;
  SheetPicture p;
  double dx = box[0].value_or(0), dy = box[1].value_or(0);
  // For a frame kept with a cell, x and y are already distances from that cell's corner. Without a
  // cell they are measured from the sheet's corner, and ods_cell_under finds the cell below the
  // point and what is left of the distances inside it.
  if (auto at = cell.empty() ? std::nullopt : workbook::cell_ref_to_coords(cell)) {
    p.cell = *at;
  } else {
    auto under = odf::ods_cell_under(sheet, dx, dy);
    if (!under) return std::nullopt;
    p.cell = under->cell;
    dx = under->dx;
    dy = under->dy;
  }
  // Written as the negation of what must hold, so that a NaN, for which every comparison is false,
  // is refused as well. The limit on the size also keeps it well within int64_t after the
  // conversion to EMU.
  if (!(dx >= 0 && dy >= 0 && *box[2] >= 0 && *box[3] >= 0 && *box[2] < 1e6 && *box[3] < 1e6))
    return std::nullopt;
  // Rounded, not cut off: 2.54 cm becomes 914400 EMU even where the product in floating point
  // falls a hair short of it.
  p.dx = std::llround(dx * kEmuPerCm);
  p.dy = std::llround(dy * kEmuPerCm);
  p.cx = std::llround(*box[2] * kEmuPerCm);
  p.cy = std::llround(*box[3] * kEmuPerCm);
  p.name = std::move(name);
  p.title = std::move(title);
  p.description = std::move(description);
  p.file = last_name(*path);
  p.base64 = bytes->second;
  return p;
}

// The frames of an ODS sheet that show pictures, in the order written.
std::vector<SheetPicture> ods_pictures(const XlsxWorkbook& workbook, const XlsxSheet& sheet) {
  // The sheet's own shapes come first and the frames kept with cells after them.
  // ods_pictures_to_xlsx numbers its pictures in this order, so changing it changes the ids and
  // default names written.
  std::vector<SheetPicture> out;
  if (const std::string* shapes = odf::ods_kept_piece(sheet, odf::kOdsShapes)) {
    xml::for_each_element_at(*shapes, 1, [&](const xml::Event& ev, std::string_view frame) {
      if (ev.local_name() != "frame") return;
      if (auto p = ods_picture(workbook, sheet, frame, {})) out.push_back(std::move(*p));
    });
  }
  odf::each_kept_cell_frame(sheet, [&](std::string_view cell, const std::string& frame) {
    if (auto p = ods_picture(workbook, sheet, frame, cell)) out.push_back(std::move(*p));
  });
  return out;
}

}  // namespace

// Reports through note_written_otherwise and leaves the workbook as it is. Some losses are
// reported one by one, such as pivot tables and validations; others are reported once for the
// whole workbook, with the first cell as the example.
void note_workbook_crossing(const XlsxWorkbook& workbook, bool to_ods) {
  if (to_ods) {
    // A pivot table's relationships lie under the same folder, so they are skipped; otherwise one
    // table would be reported twice.
    for (const auto& [name, _] : workbook.passthrough_parts) {
      if (!name.starts_with("xl/pivotTables/") || name.find("/_rels/") != std::string::npos)
        continue;
      note_written_otherwise(
          "Tabella pivot lasciata fuori: l'ODS non tiene la tabella pivot dell'XLSX (" + name +
          "); le sue celle restano valori");
    }
    // An ODS's annotation is one note: a thread's replies stay behind.
    for (const XlsxSheet& sheet : workbook.sheets) {
      if (auto cell = xlsx::first_note_reply(workbook, sheet)) {
        note_written_otherwise(
            "Risposte delle note lasciate fuori: l'ODS non tiene le risposte ai commenti "
            "dell'XLSX (\"" +
            sheet.name + "\" " + *cell + " e le altre)");
        break;
      }
    }
    // An ODS's text has no reading aid: a cell keeps its text and its
    // look, without its phonetic runs.
    for (const XlsxSheet& sheet : workbook.sheets) {
      if (!sheet.kept) continue;
      const auto& pieces = sheet.kept->xml;
      // The keys are sorted, so those with the rich text prefix stand together: lower_bound finds
      // the first, and the walk ends at the first key without the prefix. The rest of such a key
      // is the cell's reference.
      for (auto it = pieces.lower_bound(xlsx::kKeptRichTextPrefix);
           it != pieces.end() && it->first.starts_with(xlsx::kKeptRichTextPrefix); ++it) {
        if (it->second.find("<rPh") == std::string::npos) continue;
        note_written_otherwise(
            "Guida fonetica lasciata fuori: l'ODS non tiene la lettura fonetica del testo (\"" +
            sheet.name + "\" " + it->first.substr(xlsx::kKeptRichTextPrefix.size()) +
            " e gli altri)");
        // One note covers the workbook, and this return leaves the whole function, not just the
        // loop. A check added after this loop for the way to ODS would be missed whenever a
        // phonetic run is found.
        return;
      }
    }
    return;
  }
  if (const std::string* pivots = kept_xml(workbook.kept, odf::kOdsPivotTables)) {
    xml::for_each_element_at(*pivots, 1, [](const xml::Event& start, std::string_view) {
      if (start.local_name() != "data-pilot-table") return;
      note_written_otherwise("Tabella pivot lasciata fuori: l'XLSX non tiene la tabella pivot \"" +
                             xml::resolved_attribute(start, "name").value_or("") +
                             "\" dell'ODS; le sue celle restano valori");
    });
  }
  for (const XlsxSheet& sheet : workbook.sheets) {
    for (const auto& rule : sheet.validations) {
      // Just validations of the "other" kind are reported, with their condition, sheet and range,
      // since a single note could not tell the reader which rules to set again.
      if (rule.validation_type != workbook::kValidationOther) continue;
      note_written_otherwise("Convalida lasciata fuori: l'XLSX non tiene la condizione \"" +
                             rule.formula1 + "\" della convalida dell'ODS (\"" + sheet.name +
                             "\" " + rule.sqref + ")");
    }
  }
  // A note's date goes into its threaded comment; what none holds is named.
  for (const XlsxSheet& sheet : workbook.sheets) {
    if (auto cell = xlsx::first_note_date_left_out(workbook, sheet)) {
      note_written_otherwise(
          "Data delle note lasciata fuori: un commento XLSX non tiene la data "
          "della nota (\"" +
          sheet.name + "\" " + *cell + " e le altre)");
      return;
    }
  }
}

// Rewrites the pictures found by xlsx_pictures as ODS frames kept with their cells, and stores the
// bytes and media types at workbook level. A sheet that already keeps ODS shapes is left as it is,
// so its own drawings are not doubled.
void xlsx_pictures_to_ods(XlsxWorkbook& workbook) {
  // The stacking order runs on across the sheets: if the first sheet has two pictures they get
  // z-index 0 and 1, and the next sheet's first gets 2.
  size_t drawn = 0;
  for (XlsxSheet& sheet : workbook.sheets) {
    if (kept_xml(sheet.kept, odf::kOdsShapes)) continue;
    const std::vector<SheetPicture> pictures = xlsx_pictures(workbook, sheet);
    // Pictures are found just by way of the sheet's kept XLSX pieces, so past this line sheet.kept
    // is known to hold a value and can be used without a check.
    if (pictures.empty()) continue;
    // The sheet's kept form is an XLSX's, checked by nothing an ODS writes;
    // the frames hold while the sheet keeps its name.
    sheet.kept->digest = kept_digest(odf::ods_sheet_modelled(sheet));
    // Part of each frame's key, counted anew for each sheet. Without it two pictures anchored in
    // the same cell would have the same key and the second would replace the first.
    size_t n = 0;
    for (const SheetPicture& p : pictures) {
      const std::string path = "Pictures/" + p.file;
      // The frame declares the draw, svg and xlink prefixes itself, so the kept piece does not
      // lean on the declarations of the document it is later put into.
      std::string frame =
          "<draw:frame xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
          "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
          "xmlns:xlink=\"http://www.w3.org/1999/xlink\" draw:z-index=\"" +
          std::to_string(drawn++) + "\"";
      if (!p.name.empty()) frame += " draw:name=\"" + xml::escape(p.name) + "\"";
      frame += " svg:width=\"" + centimetres(p.cx) + "\" svg:height=\"" + centimetres(p.cy) +
               "\" svg:x=\"" + centimetres(p.dx) + "\" svg:y=\"" + centimetres(p.dy) + "\">";
      frame += "<draw:image xlink:href=\"" + xml::escape(path) +
               "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/>";
      if (!p.title.empty()) frame += "<svg:title>" + xml::escape(p.title) + "</svg:title>";
      if (!p.description.empty())
        frame += "<svg:desc>" + xml::escape(p.description) + "</svg:desc>";
      frame += "</draw:frame>";
      sheet.kept->xml.insert_or_assign(
          odf::ods_cell_frame_key(++n, workbook::coords_to_cell_ref(p.cell.row, p.cell.col)),
          std::move(frame));
      if (!workbook.kept) workbook.kept.emplace();
      // The bytes and the manifest entry are stored under the same path that the frame's link
      // names; all three must agree for the picture to be found and declared. A part shown by
      // several frames is simply stored again under its one key.
      workbook.kept->xml.insert_or_assign(std::string(odf::kOdsPartPrefix) + path, p.base64);
      workbook.kept->xml.insert_or_assign(std::string(odf::kOdsManifestPrefix) + path,
                                          media_type_of(p.file));
    }
  }
}

// The reverse of xlsx_pictures_to_ods: each picture becomes a one-cell anchor with its size, so
// resizing columns later does not stretch it. A sheet that already keeps XLSX anchors is skipped,
// since the two strings below would replace them.
void ods_pictures_to_xlsx(XlsxWorkbook& workbook) {
  for (XlsxSheet& sheet : workbook.sheets) {
    if (kept_xml(sheet.kept, xlsx::kKeptDrawingAnchors)) continue;
    const std::vector<SheetPicture> pictures = ods_pictures(workbook, sheet);
    if (pictures.empty()) continue;
    std::string anchors, rels;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const SheetPicture& p = pictures[i];
      // Ties the anchor's r:embed to the Relationship of the same number. The first picture gets
      // "rIdPicture1", shape id 2 and, if it has no name, the name "Picture 1".
      const std::string id = "rIdPicture" + std::to_string(i + 1);
      const std::string ext =
          "<a:ext cx=\"" + std::to_string(p.cx) + "\" cy=\"" + std::to_string(p.cy) + "\"/>";
      // The size is written twice, in the anchor's ext and in the picture's own transform, from
      // the same numbers; xlsx_pictures prefers the second when it reads such an anchor. The xdr
      // and a prefixes are not declared here, so the drawing around the anchors has to declare
      // them.
      anchors += "<xdr:oneCellAnchor><xdr:from><xdr:col>" + std::to_string(p.cell.col) +
                 "</xdr:col><xdr:colOff>" + std::to_string(p.dx) + "</xdr:colOff><xdr:row>" +
                 std::to_string(p.cell.row) + "</xdr:row><xdr:rowOff>" + std::to_string(p.dy) +
                 "</xdr:rowOff></xdr:from><xdr:ext cx=\"" + std::to_string(p.cx) + "\" cy=\"" +
                 std::to_string(p.cy) + "\"/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" +
                 std::to_string(i + 2) + "\" name=\"" +
                 xml::escape(p.name.empty() ? "Picture " + std::to_string(i + 1) : p.name) + "\"" +
                 (p.description.empty() ? "" : " descr=\"" + xml::escape(p.description) + "\"") +
                 (p.title.empty() ? "" : " title=\"" + xml::escape(p.title) + "\"") +
                 "/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr>"
                 "</xdr:nvPicPr><xdr:blipFill><a:blip xmlns:r=\"http://schemas.openxmlformats.org/"
                 "officeDocument/2006/relationships\" r:embed=\"" +
                 id +
                 "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm>"
                 "<a:off x=\"0\" y=\"0\"/>" +
                 ext +
                 "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>"
                 "</xdr:pic><xdr:clientData/></xdr:oneCellAnchor>";
      // The part's name is full while the relationship's Target is relative to xl/drawings:
      // "xl/media/a.png" is written as "../media/a.png", which drawing_target turns back into the
      // same name.
      const std::string part = "xl/media/" + p.file;
      rels += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kImageRelType) +
              "\" Target=\"../media/" + xml::escape(p.file) + "\"/>";
      workbook.passthrough_parts.insert_or_assign(part, p.base64);
    }
    if (!sheet.kept) sheet.kept.emplace();
    // Anchors and relationships are stored as a pair, because the ids in the one mean nothing
    // without the other.
    sheet.kept->xml.insert_or_assign(std::string(xlsx::kKeptDrawingAnchors), std::move(anchors));
    sheet.kept->xml.insert_or_assign(std::string(xlsx::kKeptDrawingRels), std::move(rels));
  }
}

namespace {

// The look of a run of rich text, as both formats' runs hold it.
struct RunLook {
  bool bold = false, italic = false, strike = false;
  std::string underline = {};  // "single" or "double"; empty for none
  std::string color = {};      // "RRGGBB"
  std::string size = {};       // in points ("12", "10.5")
  std::string font = {};       // the family
  std::string position = {};   // "superscript" or "subscript"; empty for the line's
  // In an ODS a span takes what its cell's style gives unless it says
  // otherwise: a run of a bold cell that is not bold says so.
  bool regular = false, upright = false, not_underlined = false, unstruck = false;
  // The ordering lets a look be a map key, and the equality that comes with it decides which runs
  // are joined and whether a look is the empty one. A field added to this struct therefore splits
  // runs and text styles wherever it differs.
  auto operator<=>(const RunLook&) const = default;
};

struct TextRun {
  RunLook look = {};
  std::string text = {};
};

// Adds text to the runs, joined to the last one where it has the same look.
void add_run_text(std::vector<TextRun>& runs, const RunLook& look, std::string_view text) {
  // Empty text adds no run, and neighbours never have equal looks: "ab" then "cd" in the same look
  // becomes one run "abcd". This keeps the markup short where the source splits a text for no
  // visible reason.
  if (text.empty()) return;
  if (runs.empty() || runs.back().look != look) runs.push_back({look, {}});
  runs.back().text += text;
}

// Used to check the runs against the text a cell shows before they are written; a mismatch means
// they no longer speak for the cell.
std::string joined_text(const std::vector<TextRun>& runs) {
  std::string out;
  for (const TextRun& r : runs) out += r.text;
  return out;
}

bool is_hex_colour(std::string_view v) {
  return v.size() == 6 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

// Whether a size in points is one both formats write as such.
bool is_point_size(std::string_view v) {
  // The size stays the text it was ("10.5") and the number is parsed just for the check, so no
  // digits change in the crossing. Zero, negative and unparsable sizes fail.
  auto n = parse_f64(v);
  return n && *n > 0 && *n < 4096;
}

// The colours an XLSX's runs may name by number, as "RRGGBB": its theme's
// (by the number a cell's colour gives: light 1 and dark 1 first, then
// light 2, dark 2, the six accents and the two links) and the indexed
// palette, the style sheet's own where it has one.
struct XlsxPalette {
  std::vector<std::string> theme = {};
  std::vector<std::string> indexed = {};
};

// The indexed palette an XLSX means where its style sheet gives none; 64
// and 65 are the system's text and background.
constexpr std::string_view kIndexedColours[] = {
    "000000", "FFFFFF", "FF0000", "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF", "000000",
    "FFFFFF", "FF0000", "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF", "800000", "008000",
    "000080", "808000", "800080", "008080", "C0C0C0", "808080", "9999FF", "993366", "FFFFCC",
    "CCFFFF", "660066", "FF8080", "0066CC", "CCCCFF", "000080", "FF00FF", "FFFF00", "00FFFF",
    "800080", "800000", "008080", "0000FF", "00CCFF", "CCFFFF", "CCFFCC", "FFFF99", "99CCFF",
    "FF99CC", "CC99FF", "FFCC99", "3366FF", "33CCCC", "99CC00", "FFCC00", "FF9900", "FF6600",
    "666699", "969696", "003366", "339966", "003300", "333300", "993300", "993366", "333399",
    "333333", "000000", "FFFFFF"};

// "FFRRGGBB" or "RRGGBB" as "RRGGBB"; empty for anything else.
std::string rgb_of(std::string_view argb) {
  // Eight digits carry the opacity in the first two, which is dropped whatever it says: "FF1f4e79"
  // gives "1F4E79". Upper case makes equal colours compare equal in RunLook.
  const std::string_view hex = argb.size() == 8 ? argb.substr(2) : argb;
  return is_hex_colour(hex) ? ascii_upper(hex) : std::string();
}

XlsxPalette xlsx_palette(const XlsxWorkbook& workbook) {
  XlsxPalette out;
  // The default colours go in first and the workbook's own then replace them by position, so a
  // shorter list of its own leaves the remaining defaults standing, and entries past the end of
  // the default table are ignored.
  for (std::string_view c : kIndexedColours) out.indexed.emplace_back(c);
  if (const std::string* styles = kept_xml(workbook.kept, xlsx::kKeptStyleSheet)) {
    std::vector<std::string> own;
    bool inside = false;
    xml::Reader reader(*styles);
    for (;;) {
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;
      const std::string_view local = ev->local_name();
      // True between the start and end tags of the list. An empty element has no end tag to turn
      // it off again, so it counts as not inside.
      if (local == "indexedColors") inside = ev->kind == xml::EventKind::kStart;
      if (inside && local == "rgbColor" && ev->kind != xml::EventKind::kEnd)
        own.push_back(rgb_of(xml::resolved_attribute(*ev, "rgb").value_or("")));
    }
    for (size_t i = 0; i < own.size() && i < out.indexed.size(); ++i) out.indexed[i] = own[i];
  }
  // The workbook's theme, its first colour scheme.
  for (const auto& [name, encoded] : workbook.passthrough_parts) {
    if (!name.starts_with("xl/theme/") || !name.ends_with(".xml") ||
        name.find("/_rels/") != std::string::npos)
      continue;
    auto text = base64_decode(encoded);
    if (!text) continue;
    std::map<std::string, std::string, std::less<>> scheme;
    std::string slot;
    // For a slot dk1 holding a sysClr: the scheme's start sets 1, the slot's start is noted and
    // raises it to 2, and the colour is read there. The slot's end brings it back to 1, where the
    // scheme's end stops the reading. Children of a colour sit at 3 and are ignored.
    int depth = 0;  // inside the scheme: 1 for its slots, 2 for their colours
    xml::Reader reader(*text);
    for (;;) {
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;
      const std::string_view local = ev->local_name();
      if (ev->kind == xml::EventKind::kEnd) {
        if (depth == 1 && local == "clrScheme") break;
        if (depth > 0) --depth;
        continue;
      }
      if (ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty) continue;
      if (depth == 0 && local == "clrScheme") {
        if (ev->kind == xml::EventKind::kStart) depth = 1;
        continue;
      }
      if (depth == 0) continue;
      if (depth == 1) slot = local;
      // A system colour is named, not given, so the value it last had (lastClr) is taken.
      // try_emplace keeps the first colour of a slot.
      if (depth == 2 && (local == "srgbClr" || local == "sysClr"))
        scheme.try_emplace(
            slot,
            rgb_of(
                xml::resolved_attribute(*ev, local == "srgbClr" ? "val" : "lastClr").value_or("")));
      if (ev->kind == xml::EventKind::kStart) ++depth;
    }
    // The position in this list is the number that a colour's theme attribute gives, so 0 is lt1
    // and 4 is accent1. A slot that the scheme lacks still adds an empty string, or the later
    // numbers would point at the wrong colours.
    for (std::string_view slot_name : {"lt1", "dk1", "lt2", "dk2", "accent1", "accent2", "accent3",
                                       "accent4", "accent5", "accent6", "hlink", "folHlink"}) {
      auto it = scheme.find(slot_name);
      out.theme.push_back(it == scheme.end() ? std::string() : it->second);
    }
    // Stops after the first theme part that could be decoded; a second one would append twelve
    // more colours after the first's.
    break;
  }
  return out;
}

// Expects a hexadecimal digit and does not check for one; the colours it is given have already
// passed through rgb_of.
int hex_value(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
}

// A colour lightened or darkened by a tint (-1 to 1), as a spreadsheet
// shows it: the tint moves its lightness towards white or black.
std::string tinted(std::string_view rgb, double tint) {
  // A tint out of range, a NaN or 0 returns the colour unchanged. Otherwise `rgb` must have its
  // six digits, since they are read by index below.
  if (!(tint >= -1 && tint <= 1) || tint == 0) return std::string(rgb);
  auto byte_at = [&](int i) {
    return static_cast<double>(hex_value(rgb[2 * i]) * 16 + hex_value(rgb[2 * i + 1])) / 255;
  };
  HslChannels hsl = hsl_of_rgb({byte_at(0), byte_at(1), byte_at(2)});
  // A negative tint scales the lightness down: 0.8 with -0.25 gives 0.6. A positive one shrinks it
  // and adds the tint: 0.5 with 0.4 gives 0.5 * 0.6 + 0.4 = 0.7, and a tint of 1 gives white.
  hsl.l = tint < 0 ? hsl.l * (1 + tint) : hsl.l * (1 - tint) + tint;
  const RgbChannels shown = rgb_of_hsl(hsl);
  const double out[3] = {shown.r, shown.g, shown.b};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (double v : out) {
    // Rounded to the nearest of 256 steps and clamped, so that a channel slightly outside 0 to 1
    // after the conversion still gives two digits: 0.5 becomes 128, written "80".
    const long n = std::clamp(std::lround(v * 255), 0L, 255L);
    hex += kHex[n / 16];
    hex += kHex[n % 16];
  }
  return hex;
}

// The colour a run's <color> shows: its own, its theme's or its palette's;
// empty for the automatic colour or one the workbook does not define.
std::string xlsx_run_colour(const xml::Event& ev, const XlsxPalette& palette) {
  std::string rgb;
  // The first attribute present decides, even when its value is no use: an unreadable rgb gives no
  // colour and does not fall through to the theme. Numbers outside the palette also give none.
  if (auto own = xml::resolved_attribute(ev, "rgb")) {
    rgb = rgb_of(*own);
  } else if (auto theme = parse_i64(xml::resolved_attribute(ev, "theme").value_or(""))) {
    if (*theme >= 0 && static_cast<size_t>(*theme) < palette.theme.size())
      rgb = palette.theme[static_cast<size_t>(*theme)];
  } else if (auto index = parse_i64(xml::resolved_attribute(ev, "indexed").value_or(""))) {
    if (*index >= 0 && static_cast<size_t>(*index) < palette.indexed.size())
      rgb = palette.indexed[static_cast<size_t>(*index)];
  }
  // Must come before the tint, because tinted reads six digits and an empty string has none. The
  // caller then treats the run as having the automatic colour.
  if (rgb.empty()) return rgb;
  return tinted(rgb, parse_f64(xml::resolved_attribute(ev, "tint").value_or("0")).value_or(0));
}

// An XLSX string item's runs ("<r><rPr><b/></rPr><t>Bold</t></r>..."), a
// leading plain <t> as a run of no look; phonetic runs are not its text.
std::vector<TextRun> xlsx_runs(std::string_view items, const XlsxPalette& palette) {
  std::vector<TextRun> out;
  xml::Reader reader(items);
  RunLook look;
  std::vector<std::string_view> path;
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const std::string_view local = ev->local_name();
    if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
      // Reset at the start of a run, since a run without an rPr would otherwise keep the look of
      // the one before it.
      if (local == "r" && path.empty()) look = {};
      // Just children of an rPr directly inside a run are read, so properties kept elsewhere in
      // the item do not leak into the look.
      if (path.size() == 2 && path[0] == "r" && path[1] == "rPr") {
        const std::string val = xml::resolved_attribute(*ev, "val").value_or("");
        // An element without val means on, so `<b/>` is bold, while val="0" or "false" turns it
        // off.
        const bool on = val != "0" && val != "false";
        if (local == "b") look.bold = on;
        if (local == "i") look.italic = on;
        if (local == "strike") look.strike = on;
        // The accounting kinds have no counterpart in RunLook: "doubleAccounting" counts as double
        // by its beginning, and "singleAccounting" falls to the last case as single.
        if (local == "u")
          look.underline = val.empty()                 ? "single"
                           : val.starts_with("double") ? "double"
                           : val == "none"             ? ""
                                                       : "single";
        if (local == "vertAlign")
          look.position = val == "superscript" || val == "subscript" ? val : "";
        if (local == "sz" && is_point_size(val)) look.size = val;
        if (local == "rFont") look.font = val;
        if (local == "color") look.color = xlsx_run_colour(*ev, palette);
      }
      if (ev->kind == xml::EventKind::kStart) path.push_back(local);
    } else if (ev->kind == xml::EventKind::kEnd) {
      if (!path.empty()) path.pop_back();
    } else if (ev->kind == xml::EventKind::kText && !path.empty() && path.back() == "t") {
      // Text counts in a top-level t or in the t of a run. A phonetic run's t has the path rPh, t,
      // which is neither, so the reading aid stays out of the text.
      const bool plain = path.size() == 1;
      const bool in_run = path.size() == 2 && path[0] == "r";
      if (!plain && !in_run) continue;
      std::string text;
      (void)xml::unescape_append(ev->raw, text);
      // The XML entities are undone first and the string escapes such as "_x000D_" second, on the
      // resulting text; the cell's text, with which the runs are compared, is what such escapes
      // stand for.
      if (xlsx::has_xstring_escape(text)) text = xlsx::unescape_xstring(text);
      add_run_text(out, plain ? RunLook{} : look, text);
    }
  }
  return out;
}

// Appends a paragraph's text as ODS text: a space after a space (or first
// in the paragraph) as text:s, a tab as text:tab.
void append_ods_text(std::string& out, std::string_view text, bool& after_space) {
  // Collapsed white space would lose repeated spaces, so they are counted and written as elements:
  // "a", three spaces and "b" give one plain space, `<text:s text:c="2"/>` and "b". after_space is
  // the caller's and carries over from span to span, so two spaces split between two runs are
  // still seen as a pair.
  size_t spaces = 0;
  auto flush = [&] {
    if (spaces == 1) out += "<text:s/>";
    if (spaces > 1) out += "<text:s text:c=\"" + std::to_string(spaces) + "\"/>";
    spaces = 0;
  };
  for (char c : text) {
    if (c == ' ' && after_space) {
      ++spaces;
      continue;
    }
    // The waiting spaces go out before the next character, or they would land after it.
    flush();
    if (c == '\t') {
      out += "<text:tab/>";
      // A space right after a tab is written as an element too, and so cannot be collapsed.
      after_space = true;
      continue;
    }
    after_space = c == ' ';
    if (c == '&' || c == '<' || c == '>')
      out += xml::escape(std::string_view(&c, 1));
    else
      out += c;
  }
  // Spaces at the end of the text are written before returning, because the caller closes the span
  // next and they belong inside it.
  flush();
}

// A family name with a space is put in single quotes, as the value of svg:font-family is written
// in the manner of CSS; ods_style_look takes them off again.
std::string quoted_family(std::string_view font) {
  return font.find(' ') == std::string_view::npos ? std::string(font)
                                                  : "'" + std::string(font) + "'";
}

// An automatic text style of the look ("fo:font-weight" and the rest).
std::string ods_text_style(std::string_view name, const RunLook& look) {
  std::string p;
  // Three states are told apart: bold, expressly not bold, and nothing said. In the last no
  // attribute is written and the span takes its cell's weight. The slant below works the same way.
  if (look.bold || look.regular) {
    const std::string w = look.bold ? "bold" : "normal";
    p += " fo:font-weight=\"" + w + "\" style:font-weight-asian=\"" + w +
         "\" style:font-weight-complex=\"" + w + "\"";
  }
  if (look.italic || look.upright) {
    const std::string w = look.italic ? "italic" : "normal";
    p += " fo:font-style=\"" + w + "\" style:font-style-asian=\"" + w +
         "\" style:font-style-complex=\"" + w + "\"";
  }
  // The caller sets not_underlined just when the run has no underline, and unstruck just when it
  // has no strike, so an attribute is not written a second time further down.
  if (look.not_underlined) p += " style:text-underline-style=\"none\"";
  if (look.unstruck) p += " style:text-line-through-style=\"none\"";
  if (!look.underline.empty()) {
    p += " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" "
         "style:text-underline-color=\"font-color\"";
    if (look.underline == "double") p += " style:text-underline-type=\"double\"";
  }
  if (look.strike)
    p += " style:text-line-through-style=\"solid\" style:text-line-through-type=\"single\"";
  if (!look.color.empty()) p += " fo:color=\"#" + ascii_lower(look.color) + "\"";
  if (!look.size.empty())
    p += " fo:font-size=\"" + look.size + "pt\" style:font-size-asian=\"" + look.size +
         "pt\" style:font-size-complex=\"" + look.size + "pt\"";
  // Names a font face, not a family, so the style depends on a face entry of that name;
  // xlsx_rich_text_to_ods adds it where the workbook keeps none.
  if (!look.font.empty()) p += " style:font-name=\"" + xml::escape(look.font) + "\"";
  if (look.position == "superscript") p += " style:text-position=\"super 58%\"";
  if (look.position == "subscript") p += " style:text-position=\"sub 58%\"";
  return "<style:style style:name=\"" + std::string(name) +
         "\" style:family=\"text\"><style:text-properties" + p + "/></style:style>";
}

// How many parents a style's look is looked for through; a loop of
// parents ends there.
constexpr int kMostStyleParents = 16;

// The look an ODS text style gives, from its text properties over its
// parent's (a named style); a font by the family its face declares.
RunLook ods_style_look(const XlsxWorkbook& workbook, std::string_view name, bool named = false,
                       int depth = 0) {
  RunLook look;
  // An automatic style is looked for first and a named one second. A parent is looked for among
  // the named ones alone, since an automatic style could bear the same name. An unknown name gives
  // a look that says nothing.
  const std::string* style =
      named
          ? nullptr
          : kept_xml(workbook.kept, std::string(odf::kOdsAutomaticStylePrefix) + std::string(name));
  if (!style)
    style = kept_xml(workbook.kept, std::string(odf::kOdsNamedStylePrefix) + std::string(name));
  if (!style) return look;
  bool root = true;
  xml::for_each_tag_attribute(*style, [&](const xml::Event& ev, const xml::Attribute& a) {
    // The parent's look replaces the whole look, which works because the attributes of the style's
    // own tag are met before those of the text-properties inside it; what the style says itself
    // then goes over what it inherits.
    if (root && ev.local_name() == "style" && a.local_name() == "parent-style-name" &&
        depth < kMostStyleParents) {
      look = ods_style_look(workbook, xml::unescape(a.raw_value).value_or(""), true, depth + 1);
      return;
    }
    if (ev.local_name() != "style") root = false;
    if (ev.local_name() != "text-properties") return;
    const std::string v = xml::unescape(a.raw_value).value_or("");
    const std::string_view local = a.local_name();
    if (local == "font-weight" && a.qname.starts_with("fo:")) {
      // Weights may be numbers: 600 and above count as bold, so "700" is bold and "400" is
      // expressly regular. Setting both flags lets the caller tell a style that says "not bold"
      // from one that is silent.
      auto n = parse_i64(v);
      look.bold = v == "bold" || (n && *n >= 600);
      look.regular = !look.bold;
    } else if (local == "font-style" && a.qname.starts_with("fo:")) {
      look.italic = v == "italic" || v == "oblique";
      look.upright = !look.italic;
    } else if (local == "text-underline-style") {
      look.not_underlined = v == "none";
      if (v == "none")
        look.underline.clear();
      else if (look.underline.empty())
        look.underline = "single";
    } else if (local == "text-underline-type") {
      if (v == "double" && !look.underline.empty()) look.underline = "double";
    } else if (local == "text-line-through-style") {
      look.strike = v != "none";
      look.unstruck = !look.strike;
    } else if (local == "color" && v.size() == 7 && v[0] == '#' &&
               is_hex_colour(std::string_view(v).substr(1))) {
      look.color = ascii_upper(std::string_view(v).substr(1));
    } else if (local == "font-size" && a.qname.starts_with("fo:") && v.ends_with("pt") &&
               is_point_size(std::string_view(v).substr(0, v.size() - 2))) {
      look.size = v.substr(0, v.size() - 2);
    } else if (local == "font-name") {
      // The face's name stands in until a declared family replaces it, so a style that names an
      // undeclared face still gives a font.
      look.font = v;
      if (const std::string* face =
              kept_xml(workbook.kept, std::string(odf::kOdsFontFacePrefix) + v)) {
        xml::for_each_tag_attribute(*face, [&](const xml::Event&, const xml::Attribute& f) {
          if (f.local_name() != "font-family") return;
          std::string family = xml::unescape(f.raw_value).value_or("");
          if (family.size() >= 2 && (family.front() == '\'' || family.front() == '"') &&
              family.back() == family.front())
            family = family.substr(1, family.size() - 2);
          if (!family.empty()) look.font = std::move(family);
        });
      }
    } else if (local == "text-position") {
      // The first word decides: "super 58%" and "33% 58%" are superscript, "sub 58%" and "-33%
      // 58%" subscript, and "0% 100%" sets the text back on the line, undoing a parent's position.
      const std::string_view first = std::string_view(v).substr(0, v.find(' '));
      if (first == "super" ||
          (!first.starts_with('-') && first != "0%" && !first.empty() && first != "sub"))
        look.position = "superscript";
      if (first == "sub" || first.starts_with('-')) look.position = "subscript";
      if (first == "0%") look.position.clear();
    }
  });
  return look;
}

// An ODS cell's paragraphs as runs: each span's look over its parent's,
// paragraphs and line breaks as "\n", text:s and text:tab as the spaces
// and tab they stand for. None past `most` bytes of text (the text the cell
// shows), whatever its spaces' counts ask for.
std::vector<TextRun> ods_runs(const XlsxWorkbook& workbook, const workbook::XlsxCellStyle& cell,
                              std::string_view paragraphs, size_t most) {
  std::vector<TextRun> out;
  // Counts the bytes added so far. A few characters of markup can ask for many spaces, so the
  // total is tested before each event and the runs are given up once it passes `most`.
  size_t total = 0;
  auto add = [&](const RunLook& look, std::string_view text) {
    total += text.size();
    add_run_text(out, look, text);
  };
  const std::string wrapped = "<k>" + std::string(paragraphs) + "</k>";
  xml::Reader reader(wrapped);
  // A span of no weight of its own has its cell's; an XLSX run has its own.
  RunLook base;
  base.bold = cell.bold;
  base.italic = cell.italic;
  base.underline = cell.underline.value_or("");
  base.strike = cell.strike.value_or(false);
  // looks[0] is the cell's look, and each open element adds one, so back() is the look of the
  // innermost element and the stack is always one longer than the elements open.
  std::vector<RunLook> looks = {base};
  std::vector<std::string_view> path;
  size_t paragraph_count = 0;
  int skipped = 0;  // inside an annotation, not the cell's text
  for (;;) {
    if (total > most) return {};
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const std::string_view local = ev->local_name();
    const bool start = ev->kind == xml::EventKind::kStart;
    if (start || ev->kind == xml::EventKind::kEmpty) {
      // Counts the open elements from the annotation inwards. Starts add and ends take away until
      // it is 0 again, so the note's own paragraphs add neither text nor line breaks.
      if (local == "annotation" || skipped) {
        if (start) ++skipped;
        continue;
      }
      if (local == "p" || local == "h") {
        // A paragraph's break goes with the run before it.
        if (path.size() == 1 && paragraph_count++ > 0) {
          // Paragraphs "a" and "b" give "a\nb", with the break in the look of "a". When the first
          // paragraphs are empty there is no run to join, and the cell's own look is used.
          if (out.empty())
            add(looks.front(), "\n");
          else
            add(out.back().look, "\n");
        }
      } else if (local == "s") {
        // A missing or unreadable count means one space, and a single element gives at most 1024,
        // so one huge number cannot fill memory before the total is tested.
        auto n = parse_i64(xml::resolved_attribute(*ev, "c").value_or("1"));
        add(looks.back(), std::string(std::clamp<int64_t>(n.value_or(1), 1, 1024), ' '));
      } else if (local == "tab") {
        add(looks.back(), "\t");
      } else if (local == "line-break") {
        add(looks.back(), "\n");
      }
      if (start) {
        // An element that is not a span pushes a copy of the look around it. That keeps the two
        // stacks in step, so an end tag can pop both without asking what it closes.
        RunLook look = looks.back();
        if (local == "span") {
          if (auto name = xml::resolved_attribute(*ev, "style-name")) {
            const RunLook own = ods_style_look(workbook, *name);
            // The span's style wins where it says something either way; where it is silent, the
            // look of the enclosing span or cell stays. Testing own.bold alone would make a
            // "normal" span in a bold cell stay bold.
            if (own.bold || own.regular) look.bold = own.bold;
            if (own.italic || own.upright) look.italic = own.italic;
            if (own.strike || own.unstruck) look.strike = own.strike;
            if (!own.underline.empty() || own.not_underlined) look.underline = own.underline;
            if (!own.color.empty()) look.color = own.color;
            if (!own.size.empty()) look.size = own.size;
            if (!own.font.empty()) look.font = own.font;
            if (!own.position.empty()) look.position = own.position;
          }
        }
        looks.push_back(std::move(look));
        path.push_back(local);
      }
    } else if (ev->kind == xml::EventKind::kEnd) {
      if (skipped) {
        --skipped;
        continue;
      }
      if (!path.empty()) path.pop_back();
      // The cell's look at the bottom is not popped, so back() and front() stay valid even with an
      // end tag too many.
      if (looks.size() > 1) looks.pop_back();
    } else if (ev->kind == xml::EventKind::kText && !skipped && path.size() >= 2) {
      std::string text;
      (void)xml::unescape_append(ev->raw, text);
      add(looks.back(), text);
    }
  }
  return out;
}

// A run as an XLSX writes it: its look in rPr, its text kept as written.
void append_xlsx_run(std::string& out, const TextRun& run) {
  const RunLook& l = run.look;
  out += "<r>";
  // A run of no look gets no rPr at all. Runs from ods_runs do not have the regular, upright,
  // not_underlined or unstruck flags set, so this test is about the visible look alone.
  if (l != RunLook{}) {
    out += "<rPr>";
    if (l.bold) out += "<b/>";
    if (l.italic) out += "<i/>";
    if (l.strike) out += "<strike/>";
    if (l.underline == "single") out += "<u/>";
    if (l.underline == "double") out += "<u val=\"double\"/>";
    if (!l.position.empty()) out += "<vertAlign val=\"" + l.position + "\"/>";
    if (!l.size.empty()) out += "<sz val=\"" + l.size + "\"/>";
    // RunLook keeps six digits and the attribute takes eight, so "FF" is put in front for a fully
    // opaque colour; rgb_of drops it again on reading.
    if (!l.color.empty()) out += "<color rgb=\"FF" + l.color + "\"/>";
    if (!l.font.empty()) out += "<rFont val=\"" + xml::escape(l.font) + "\"/>";
    out += "</rPr>";
  }
  // Without xml:space a reader may trim the spaces at a run's ends, and the words of neighbouring
  // runs would close up.
  out += "<t xml:space=\"preserve\">";
  xlsx::append_xstring(out, run.text);
  out += "</t></r>";
}

// A cell whose text its kept runs may stand for: a text, not a formula's.
const workbook::XlsxCell* text_cell(const XlsxSheet& sheet, std::string_view ref) {
  // Null for a cell that is gone as well as for a formula, whose shown text comes from its result.
  // The callers still compare the text, as this does not look at it.
  auto it = sheet.cells.find(ref);
  if (it == sheet.cells.end()) return nullptr;
  const workbook::XlsxCell& cell = it->second;
  return cell.formula ? nullptr : &cell;
}

}  // namespace

void xlsx_rich_text_to_ods(XlsxWorkbook& workbook) {
  // Shared by all the sheets, so two runs of the same look use one style wherever they stand. The
  // names are settled during the walk, and the styles themselves are written at the end.
  std::map<RunLook, std::string> styles;  // each look's text style, by name
  size_t next = 0;
  std::optional<XlsxPalette> palette;  // read once a cell has runs
  for (XlsxSheet& sheet : workbook.sheets) {
    if (!sheet.kept) continue;
    // Collected during the walk and stored after it, so the map is not changed while it is read,
    // and a sheet without a cell to cross keeps its digest.
    std::vector<std::pair<std::string, std::string>> cells;  // ref, paragraphs
    std::vector<std::string> shown;
    const auto& pieces = sheet.kept->xml;
    for (auto it = pieces.lower_bound(xlsx::kKeptRichTextPrefix);
         it != pieces.end() && it->first.starts_with(xlsx::kKeptRichTextPrefix); ++it) {
      const std::string ref = it->first.substr(xlsx::kKeptRichTextPrefix.size());
      const workbook::XlsxCell* cell = text_cell(sheet, ref);
      if (!cell) continue;
      const std::string_view text = workbook::text_of_raw(cell->raw);
      if (!palette) palette = xlsx_palette(workbook);
      std::vector<TextRun> runs = xlsx_runs(it->second, *palette);
      // Only while the cell shows the runs' text, as a save of the XLSX does.
      if (runs.empty() || xlsx::runs_text(it->second) != text || joined_text(runs) != text)
        continue;
      const workbook::XlsxCellStyle& own = cell->style.get();
      for (TextRun& run : runs) {
        // These flags are set just where the cell's style would otherwise show through: in a bold
        // cell a run that is not bold gets "normal", while in a plain cell it needs nothing and
        // can stay without a span.
        run.look.regular = own.bold && !run.look.bold;
        run.look.upright = own.italic && !run.look.italic;
        run.look.not_underlined = own.underline && run.look.underline.empty();
        run.look.unstruck = own.strike.value_or(false) && !run.look.strike;
      }
      std::string paragraphs = "<text:p>";
      // True at the start of a paragraph, where a leading space would be dropped, and set again
      // below after each break.
      bool after_space = true;
      for (const TextRun& run : runs) {
        std::string_view rest = run.text;
        // Splits the run at its line breaks, closing the span before the paragraph ends: "a\nb" in
        // one bold run gives two paragraphs, each with a span of its own. An empty piece adds no
        // span, so a blank line is an empty paragraph.
        while (true) {
          const size_t br = rest.find('\n');
          const std::string_view piece = rest.substr(0, br);
          if (!piece.empty()) {
            if (run.look == RunLook{}) {
              append_ods_text(paragraphs, piece, after_space);
            } else {
              auto [at, fresh] = styles.try_emplace(run.look);
              // A new look takes the next free "TR" number, skipping names that the workbook
              // already keeps as automatic styles; reusing one would change the look of whatever
              // names it.
              if (fresh) {
                do {
                  at->second = "TR" + std::to_string(++next);
                } while (kept_xml(workbook.kept,
                                  std::string(odf::kOdsAutomaticStylePrefix) + at->second));
              }
              paragraphs += "<text:span text:style-name=\"" + at->second + "\">";
              append_ods_text(paragraphs, piece, after_space);
              paragraphs += "</text:span>";
            }
          }
          if (br == std::string_view::npos) break;
          paragraphs += "</text:p><text:p>";
          after_space = true;
          rest.remove_prefix(br + 1);
        }
      }
      paragraphs += "</text:p>";
      // The text as shown now is kept beside the paragraphs, so that they can later be compared
      // with the cell; ods_rich_text_to_xlsx makes that comparison before it uses them.
      shown.emplace_back(text);
      cells.emplace_back(ref, std::move(paragraphs));
    }
    if (cells.empty()) continue;
    // The sheet's kept form is an XLSX's, checked by nothing an ODS writes;
    // the paragraphs hold while the sheet keeps its name.
    sheet.kept->digest = kept_digest(odf::ods_sheet_modelled(sheet));
    for (size_t i = 0; i < cells.size(); ++i) {
      sheet.kept->xml.insert_or_assign(std::string(odf::kOdsRichTextPrefix) + cells[i].first,
                                       std::move(cells[i].second));
      sheet.kept->xml.insert_or_assign(std::string(odf::kOdsRichShownPrefix) + cells[i].first,
                                       std::move(shown[i]));
    }
  }
  // Paragraphs made of plain runs alone need no style, and then the workbook's kept form is not
  // touched or created.
  if (styles.empty()) return;
  if (!workbook.kept) workbook.kept.emplace();
  for (const auto& [look, name] : styles) {
    workbook.kept->xml.insert_or_assign(std::string(odf::kOdsAutomaticStylePrefix) + name,
                                        ods_text_style(name, look));
    const std::string face = std::string(odf::kOdsFontFacePrefix) + look.font;
    // A face already kept under this name is left alone, because other styles may depend on what
    // it declares. The same font in several looks is added once.
    if (!look.font.empty() && !workbook.kept->xml.contains(face))
      workbook.kept->xml.emplace(
          face,
          "<style:font-face xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:"
          "svg-compatible:1.0\" style:name=\"" +
              xml::escape(look.font) + "\" svg:font-family=\"" +
              xml::escape(quoted_family(look.font)) + "\"/>");
  }
}

// Turns kept ODS paragraphs into XLSX runs, cell by cell. A cell that fails a check below gets no
// runs and crosses with its plain text.
void ods_rich_text_to_xlsx(XlsxWorkbook& workbook) {
  for (XlsxSheet& sheet : workbook.sheets) {
    // The kept pieces count just while their digest matches the sheet; after a change that breaks
    // the match, the paragraphs may belong to other cells.
    if (!sheet.kept || !kept_form_holds(sheet.kept, odf::ods_sheet_modelled(sheet))) continue;
    std::vector<std::pair<std::string, std::string>> cells;  // ref, runs
    const auto& pieces = sheet.kept->xml;
    for (auto it = pieces.lower_bound(odf::kOdsRichTextPrefix);
         it != pieces.end() && it->first.starts_with(odf::kOdsRichTextPrefix); ++it) {
      const std::string ref = it->first.substr(odf::kOdsRichTextPrefix.size());
      // The paragraphs stand for the cell just while it shows the text kept with them, so a cell
      // edited since then is left out. Runs already kept in the XLSX form are not replaced.
      const std::string* shown = kept_xml(sheet.kept, std::string(odf::kOdsRichShownPrefix) + ref);
      const workbook::XlsxCell* cell = text_cell(sheet, ref);
      if (!shown || !cell || workbook::text_of_raw(cell->raw) != *shown ||
          pieces.contains(std::string(xlsx::kKeptRichTextPrefix) + ref))
        continue;
      const std::vector<TextRun> runs =
          ods_runs(workbook, cell->style.get(), it->second, shown->size());
      // Catches what the reading could not follow, including a text given up as too long, which
      // comes back empty. Runs that spell another text would change what the cell says.
      if (runs.empty() || joined_text(runs) != *shown) continue;
      std::string items;
      for (const TextRun& run : runs) append_xlsx_run(items, run);
      cells.emplace_back(ref, std::move(items));
    }
    for (auto& [ref, items] : cells)
      sheet.kept->xml.insert_or_assign(std::string(xlsx::kKeptRichTextPrefix) + ref,
                                       std::move(items));
  }
}

}  // namespace tavro::formats
