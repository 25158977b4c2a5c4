// The styles of another program's spreadsheet that an ODS save writes back
// (kept_pieces.h says which and while when); private to the ods module.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ods/kept_pieces.h"

namespace tavro::odf {

// The kept styles a save writes: the cells' styles that still show as they
// did, by the cell style's identity (XlsxStyleRef::identity), with every
// style these and the drawn objects written back name, for the content's
// automatic styles and for the styles part's named ones (each on a line),
// the drawing definitions and the font faces they name.
struct OdsKeptStyles {
  std::unordered_map<const void*, std::string> cells;
  std::string automatic;
  std::string named;
  std::string fonts;
  // The drawing definitions (markers, dashes, gradients...) the kept styles
  // name, for the styles part's office:styles.
  std::string drawings;
  // By sheet, the charts' frames its table:shapes gains (OdsCharts::frames).
  std::vector<std::string> chart_frames;
  // By sheet, the conditional formats of its model's rules (OdsRuleFormats).
  std::vector<std::string> rule_formats;
  // The workbook's kept form these are of, for the lengths of its sizes.
  const KeptForm* form = nullptr;
  // The kept style a cell is written with, or none for one of ours.
  const std::string* of(const workbook::XlsxStyleRef& style) const {
    if (cells.empty() || style.is_default()) return nullptr;
    auto it = cells.find(style.identity());
    return it == cells.end() ? nullptr : &it->second;
  }
};
OdsKeptStyles ods_kept_styles(const std::vector<workbook::XlsxSheet>& sheets,
                              const std::optional<KeptForm>& kept);
// The content.xml of a calculated workbook with these kept styles.
std::string build_ods_content_xml(const workbook::XlsxWorkbook& workbook,
                                  const OdsKeptStyles& kept);

}  // namespace tavro::odf
