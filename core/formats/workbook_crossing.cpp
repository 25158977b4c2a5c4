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
#include "core/util/number_text.h"
#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/sheet_pieces.h"

namespace tavro::formats {
namespace {

using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

constexpr double kEmuPerCm = 360000.0;
constexpr std::string_view kImageRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// One picture of a sheet, as either format anchors it.
struct SheetPicture {
  workbook::CellCoords cell = {};
  int64_t dx = 0, dy = 0;  // from the cell's corner, in EMU
  int64_t cx = 0, cy = 0;  // its size, in EMU
  std::string name = {};
  std::string file = {};    // the part's last name ("image1.png")
  std::string base64 = {};  // the part's bytes
};

std::optional<int64_t> parse_emu(std::string_view text) {
  auto v = parse_i64(trim_white_space(text));
  if (!v || *v < 0 || *v > (int64_t{1} << 40)) return std::nullopt;
  return v;
}

std::string last_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The part a drawing's relationship names ("../media/image1.png" from
// xl/drawings/).
std::string drawing_target(std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::string folder = "xl/drawings";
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
  const std::string wrapped = "<r>" + std::string(rels) + "</r>";
  xml::for_each_element_at(wrapped, 1, [&](const xml::Event& ev, std::string_view) {
    auto type = xml::resolved_attribute(ev, "Type");
    auto id = xml::resolved_attribute(ev, "Id");
    auto target = xml::resolved_attribute(ev, "Target");
    if (type && id && target && *type == kImageRelType)
      out.emplace(std::move(*id), drawing_target(*target));
  });
  return out;
}

// The size a column and a row take in an XLSX where the sheet gives none:
// 64 pixels, 15 points, in EMU.
int64_t xlsx_column_emu(const XlsxSheet& sheet, uint64_t col) {
  auto it = sheet.col_widths.find(col);
  return int64_t{it == sheet.col_widths.end() ? 64 : it->second} * 9525;
}
int64_t xlsx_row_emu(const XlsxSheet& sheet, uint64_t row) {
  auto it = sheet.row_heights.find(row + 1);
  return int64_t{it == sheet.row_heights.end() ? 15 : it->second} * 12700;
}

// The pictures among a sheet's kept XLSX drawing anchors, with their bytes.
std::vector<SheetPicture> xlsx_pictures(const XlsxWorkbook& workbook, const XlsxSheet& sheet) {
  std::vector<SheetPicture> out;
  const std::string* anchors = kept_xml(sheet.kept, xlsx::kKeptDrawingAnchors);
  const std::string* rels = kept_xml(sheet.kept, xlsx::kKeptDrawingRels);
  if (!anchors || !rels) return out;
  const auto targets = image_targets(*rels);
  const std::string wrapped = "<r>" + *anchors + "</r>";
  xml::for_each_element_at(wrapped, 1, [&](const xml::Event& root, std::string_view anchor) {
    const std::string_view kind = root.local_name();
    if (kind != "oneCellAnchor" && kind != "twoCellAnchor") return;
    xml::Reader reader(anchor);
    std::vector<std::string> path;
    std::optional<int64_t> at[2][4];  // from, to: col, colOff, row, rowOff
    std::optional<int64_t> ext[2], xfrm_ext[2];
    bool pic = false;
    std::string name, embed;
    for (;;) {
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;
      const std::string_view local = ev->local_name();
      if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
        if (local == "pic" && path.size() == 1) pic = true;
        if (local == "ext" && path.size() == 1) {
          ext[0] = parse_emu(xml::resolved_attribute(*ev, "cx").value_or(""));
          ext[1] = parse_emu(xml::resolved_attribute(*ev, "cy").value_or(""));
        }
        if (local == "ext" && !path.empty() && path.back() == "xfrm") {
          xfrm_ext[0] = parse_emu(xml::resolved_attribute(*ev, "cx").value_or(""));
          xfrm_ext[1] = parse_emu(xml::resolved_attribute(*ev, "cy").value_or(""));
        }
        if (local == "cNvPr" && pic) name = xml::resolved_attribute(*ev, "name").value_or("");
        if (local == "blip" && pic) embed = xml::resolved_attribute(*ev, "embed").value_or("");
        if (ev->kind == xml::EventKind::kStart) path.emplace_back(local);
      } else if (ev->kind == xml::EventKind::kEnd) {
        if (!path.empty()) path.pop_back();
      } else if (ev->kind == xml::EventKind::kText && path.size() == 3) {
        const int corner = path[1] == "from" ? 0 : path[1] == "to" ? 1 : -1;
        static constexpr std::string_view kFields[] = {"col", "colOff", "row", "rowOff"};
        for (int f = 0; f < 4 && corner >= 0; ++f) {
          if (path[2] == kFields[f]) at[corner][f] = parse_emu(ev->raw);
        }
      }
    }
    auto target = targets.find(embed);
    if (!pic || target == targets.end() || !at[0][0] || !at[0][2]) return;
    auto bytes = workbook.passthrough_parts.find(target->second);
    if (bytes == workbook.passthrough_parts.end()) return;
    if (*at[0][0] >= int64_t{xlsx::kSheetColumns} || *at[0][2] >= int64_t{xlsx::kSheetRows}) return;
    SheetPicture p;
    p.cell = {static_cast<uint64_t>(*at[0][2]), static_cast<uint64_t>(*at[0][0])};
    p.dx = at[0][1].value_or(0);
    p.dy = at[0][3].value_or(0);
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
      for (int64_t c = *at[0][0]; c < *at[1][0]; ++c)
        cx += xlsx_column_emu(sheet, static_cast<uint64_t>(c));
      for (int64_t r = *at[0][2]; r < *at[1][2]; ++r)
        cy += xlsx_row_emu(sheet, static_cast<uint64_t>(r));
      p.cx = std::max<int64_t>(cx, 0);
      p.cy = std::max<int64_t>(cy, 0);
    } else {
      return;
    }
    p.name = std::move(name);
    p.file = last_name(target->second);
    p.base64 = bytes->second;
    out.push_back(std::move(p));
  });
  return out;
}

std::string centimetres(int64_t emu) {
  return format_fixed(static_cast<double>(emu) / kEmuPerCm, 6) + "cm";
}

std::string media_type_of(std::string_view file) {
  const size_t dot = file.rfind('.');
  const std::string ext = ascii_lower(dot == std::string_view::npos ? "" : file.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "emf") return "image/x-emf";
  if (ext == "wmf") return "image/x-wmf";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  return ext.empty() ? "application/octet-stream" : "image/" + ext;
}

// A picture of an ODS: a frame that shows an image of the package (and no
// embedded object), its position from `corner` (its cell's, or the sheet's
// when `cell` is empty).
std::optional<SheetPicture> ods_picture(const XlsxWorkbook& workbook, const XlsxSheet& sheet,
                                        std::string_view frame, std::string_view cell) {
  std::optional<double> box[4];  // x, y, width, height in centimetres
  std::string name, href;
  bool object = false, first = true;
  xml::for_each_tag_attribute(frame, [&](const xml::Event& ev, const xml::Attribute& a) {
    const std::string_view element = ev.local_name();
    if (element == "object" || element == "object-ole") object = true;
    if (element == "frame" && first) {
      static constexpr std::string_view kNames[] = {"x", "y", "width", "height"};
      for (size_t i = 0; i < 4; ++i) {
        if (a.local_name() == kNames[i]) box[i] = odf::centimetres_of(a.raw_value);
      }
      if (a.local_name() == "name") name = xml::unescape(a.raw_value).value_or("");
    } else if (element != "frame") {
      first = false;
    }
    if (element == "image" && href.empty() && a.local_name() == "href")
      href = xml::unescape(a.raw_value).value_or("");
  });
  if (object || href.empty() || !box[2] || !box[3]) return std::nullopt;
  auto path = odf::ods_linked_path(href);
  if (!path || !workbook.kept) return std::nullopt;
  auto bytes = workbook.kept->xml.find(std::string(odf::kOdsPartPrefix) + *path);
  if (bytes == workbook.kept->xml.end()) return std::nullopt;
  SheetPicture p;
  double dx = box[0].value_or(0), dy = box[1].value_or(0);
  if (auto at = cell.empty() ? std::nullopt : workbook::cell_ref_to_coords(cell)) {
    p.cell = *at;
  } else {
    auto under = odf::ods_cell_under(sheet, dx, dy);
    if (!under) return std::nullopt;
    p.cell = under->cell;
    dx = under->dx;
    dy = under->dy;
  }
  if (!(dx >= 0 && dy >= 0 && *box[2] >= 0 && *box[3] >= 0 && *box[2] < 1e6 && *box[3] < 1e6))
    return std::nullopt;
  p.dx = std::llround(dx * kEmuPerCm);
  p.dy = std::llround(dy * kEmuPerCm);
  p.cx = std::llround(*box[2] * kEmuPerCm);
  p.cy = std::llround(*box[3] * kEmuPerCm);
  p.name = std::move(name);
  p.file = last_name(*path);
  p.base64 = bytes->second;
  return p;
}

// The frames of an ODS sheet that show pictures, in the order written.
std::vector<SheetPicture> ods_pictures(const XlsxWorkbook& workbook, const XlsxSheet& sheet) {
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

void note_workbook_crossing(const XlsxWorkbook& workbook, bool to_ods) {
  if (to_ods) {
    for (const auto& [name, _] : workbook.passthrough_parts) {
      if (!name.starts_with("xl/pivotTables/") || name.find("/_rels/") != std::string::npos)
        continue;
      note_written_otherwise(
          "Tabella pivot lasciata fuori: l'ODS non tiene la tabella pivot dell'XLSX (" + name +
          "); le sue celle restano valori");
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
      if (rule.validation_type != workbook::kValidationOther) continue;
      note_written_otherwise("Convalida lasciata fuori: l'XLSX non tiene la condizione \"" +
                             rule.formula1 + "\" della convalida dell'ODS (\"" + sheet.name +
                             "\" " + rule.sqref + ")");
    }
  }
  for (const XlsxSheet& sheet : workbook.sheets) {
    for (const auto& [key, cell] : sheet.cells) {
      if (cell.style.is_default() || !cell.style->note || !cell.style->note_date) continue;
      note_written_otherwise(
          "Data delle note lasciata fuori: un commento XLSX non tiene la data "
          "della nota (\"" +
          sheet.name + "\" " + std::string(key) + " e le altre)");
      return;
    }
  }
}

void xlsx_pictures_to_ods(XlsxWorkbook& workbook) {
  size_t drawn = 0;
  for (XlsxSheet& sheet : workbook.sheets) {
    if (kept_xml(sheet.kept, odf::kOdsShapes)) continue;
    const std::vector<SheetPicture> pictures = xlsx_pictures(workbook, sheet);
    if (pictures.empty()) continue;
    // The sheet's kept form is an XLSX's, checked by nothing an ODS writes;
    // the frames hold while the sheet keeps its name.
    sheet.kept->digest = kept_digest(odf::ods_sheet_modelled(sheet));
    size_t n = 0;
    for (const SheetPicture& p : pictures) {
      const std::string path = "Pictures/" + p.file;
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
      frame += "</draw:frame>";
      sheet.kept->xml.insert_or_assign(
          odf::ods_cell_frame_key(++n, workbook::coords_to_cell_ref(p.cell.row, p.cell.col)),
          std::move(frame));
      if (!workbook.kept) workbook.kept.emplace();
      workbook.kept->xml.insert_or_assign(std::string(odf::kOdsPartPrefix) + path, p.base64);
      workbook.kept->xml.insert_or_assign(std::string(odf::kOdsManifestPrefix) + path,
                                          media_type_of(p.file));
    }
  }
}

void ods_pictures_to_xlsx(XlsxWorkbook& workbook) {
  for (XlsxSheet& sheet : workbook.sheets) {
    if (kept_xml(sheet.kept, xlsx::kKeptDrawingAnchors)) continue;
    const std::vector<SheetPicture> pictures = ods_pictures(workbook, sheet);
    if (pictures.empty()) continue;
    std::string anchors, rels;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const SheetPicture& p = pictures[i];
      const std::string id = "rIdPicture" + std::to_string(i + 1);
      const std::string ext =
          "<a:ext cx=\"" + std::to_string(p.cx) + "\" cy=\"" + std::to_string(p.cy) + "\"/>";
      anchors += "<xdr:oneCellAnchor><xdr:from><xdr:col>" + std::to_string(p.cell.col) +
                 "</xdr:col><xdr:colOff>" + std::to_string(p.dx) + "</xdr:colOff><xdr:row>" +
                 std::to_string(p.cell.row) + "</xdr:row><xdr:rowOff>" + std::to_string(p.dy) +
                 "</xdr:rowOff></xdr:from><xdr:ext cx=\"" + std::to_string(p.cx) + "\" cy=\"" +
                 std::to_string(p.cy) + "\"/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" +
                 std::to_string(i + 2) + "\" name=\"" +
                 xml::escape(p.name.empty() ? "Picture " + std::to_string(i + 1) : p.name) +
                 "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr>"
                 "</xdr:nvPicPr><xdr:blipFill><a:blip xmlns:r=\"http://schemas.openxmlformats.org/"
                 "officeDocument/2006/relationships\" r:embed=\"" +
                 id +
                 "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm>"
                 "<a:off x=\"0\" y=\"0\"/>" +
                 ext +
                 "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>"
                 "</xdr:pic><xdr:clientData/></xdr:oneCellAnchor>";
      const std::string part = "xl/media/" + p.file;
      rels += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kImageRelType) +
              "\" Target=\"../media/" + xml::escape(p.file) + "\"/>";
      workbook.passthrough_parts.insert_or_assign(part, p.base64);
    }
    if (!sheet.kept) sheet.kept.emplace();
    sheet.kept->xml.insert_or_assign(std::string(xlsx::kKeptDrawingAnchors), std::move(anchors));
    sheet.kept->xml.insert_or_assign(std::string(xlsx::kKeptDrawingRels), std::move(rels));
  }
}

}  // namespace tavro::formats
