// The package's style sheet ("xl/styles.xml") in both directions, inside the
// XLSX module: the cell formats of a file as the cell styles the model holds,
// and the style sheet of the styles a workbook uses.
//
// What the model holds of a cell format: bold, italic, the font colour, a
// solid fill colour, a border drawn alike on all four sides, the horizontal
// alignment and the kind of its number format as a format keyword. Font
// names and sizes, theme and palette colours, wrapping, vertical alignment,
// partial borders and the number format's own code are not held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/util/result.h"
#include "core/workbook/model.h"
#include "core/xlsx/xlsx.h"

namespace tavro::xlsx {

// The style sheet every workbook without styles gets: a default format and a
// bold one (format 1), which older packages of ours point bold cells at.
std::string_view fixed_style_sheet();

// Cell formats of a package, by the index a cell's s attribute gives.
struct CellFormats {
  // False when the package has no style sheet of its own (none, or the fixed
  // one): then s="1" stands for bold and nothing else is taken.
  bool present = false;
  std::vector<workbook::XlsxCellStyle> styles;
};
// Fails only past kMaxCellFormats.
Result<CellFormats> read_cell_formats(std::string_view styles_xml);

// One worksheet part with the package's cell formats: a cell's s attribute
// picks its format, and the private style attributes of our own writer,
// where present, come first. The part is read as far as its XML goes; the
// error that stopped it goes to `xml_error` when one is given.
workbook::XlsxSheet read_worksheet_part(std::string_view xml, uint64_t index, std::string_view name,
                                        const std::vector<std::string>& shared_strings,
                                        const CellFormats& formats,
                                        size_t slice_bytes = kWorksheetSliceBytes,
                                        std::string* xml_error = nullptr);

// The format keyword of a number format, by its id and code (the code is
// empty for the built-in ids): "number", "percent", "currency", "date",
// "time", "datetime", or none for the general and text forms.
std::optional<std::string> number_format_keyword(uint32_t id, std::string_view code);

// The style sheet of the styles a workbook's cells use, deduplicated, with
// the cell format of each style.
class StyleSheetWriter {
 public:
  explicit StyleSheetWriter(const workbook::XlsxWorkbook& workbook);
  // The text of "xl/styles.xml".
  const std::string& xml() const { return xml_; }
  // The cell format index for a cell's style; 0, which is not written, for
  // a style that the sheet cannot show. Safe to call from several threads.
  uint32_t format_of(const workbook::XlsxStyleRef& style) const;

 private:
  std::string xml_;
  std::unordered_map<const void*, uint32_t> by_handle_;
};

}  // namespace tavro::xlsx
