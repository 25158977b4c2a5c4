// The package's style sheet ("xl/styles.xml") in both directions, inside the
// XLSX module: the cell formats of a file as the cell styles the model holds,
// and the style sheet of the styles a workbook uses.
//
// What the model holds of a cell format: bold, italic, the font colour, its
// face and size where they are not the default format's, underline and
// strike-through, a solid fill colour, a border drawn alike on all four
// sides, the horizontal and vertical alignment, the text's turn, and its
// number format's code with the kind of format it is. Theme and palette
// colours, wrapping and partial borders are not held: a style sheet that
// shows more than the model holds is kept as the file wrote it, each style
// names its cell format (kept_style), and the writer writes the kept sheet
// back with the formats of the styles that no longer read as they did
// added to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  // The style sheet as the file wrote it, when it is not the one this
  // writer would write for these styles; the styles then name their format.
  std::string kept;
  // The fill colour ("#RRGGBB") of each differential format, by its index.
  std::vector<std::optional<std::string>> dxf_fills;
};
// Fails only past kMaxCellFormats.
Result<CellFormats> read_cell_formats(std::string_view styles_xml);

// The shared strings of a package: each item's text, and the runs of those
// written as rich text (what stands inside their <si>), by the same index;
// `runs` is empty when no item has runs, and shorter than `texts` when the
// last items have none.
struct SharedStrings {
  std::vector<std::string> texts;
  std::vector<std::string> runs;
};

// One worksheet part with the package's cell formats: a cell's s attribute
// picks its format, and the private style attributes of our own writer,
// where present, come first. A text cell written as runs (inline, or a
// shared string with `shared_runs`) keeps them in the sheet's kept form.
// The part is read as far as its XML goes; the error that stopped it goes
// to `xml_error` when one is given, the first reference a text left out (an
// entity only a DTD declares) to `left_out`.
workbook::XlsxSheet read_worksheet_part(std::string_view xml, uint64_t index, std::string_view name,
                                        const std::vector<std::string>& shared_strings,
                                        const CellFormats& formats,
                                        size_t slice_bytes = kWorksheetSliceBytes,
                                        std::string* xml_error = nullptr,
                                        const std::vector<std::string>* shared_runs = nullptr,
                                        std::string* left_out = nullptr);

// The format keyword of a number format, by its id and code (the code is
// empty for the built-in ids): "number", "percent", "currency", "date",
// "time", "datetime", or none for the general and text forms.
std::optional<std::string> number_format_keyword(uint32_t id, std::string_view code);
// The code of a built-in number format that every locale shows alike
// ("0.00E+00" for 11); none for the general one, those a locale decides
// (dates of the system, currencies) and ids that are not built in.
std::optional<std::string_view> builtin_number_format_code(uint32_t id);

// The style sheet of the styles a workbook's cells use, deduplicated, with
// the cell format of each style.
class StyleSheetWriter {
 public:
  // The workbook's kept style sheet, where it has one, with the formats of
  // the styles it no longer holds added; else a sheet of the styles in use.
  explicit StyleSheetWriter(const workbook::XlsxWorkbook& workbook);
  // The text of "xl/styles.xml".
  const std::string& xml() const { return xml_; }
  // The cell format index for a cell's style; 0, which is not written, for
  // a style that the sheet cannot show. Safe to call from several threads.
  uint32_t format_of(const workbook::XlsxStyleRef& style) const;
  // Whether the style's format is the kept sheet's own, which shows every
  // field of the style the format holds.
  bool kept_format(const workbook::XlsxStyleRef& style) const {
    return kept_.contains(style.identity());
  }
  // A conditional rule as its file wrote it, while it still holds (and the
  // differential format it names is in the sheet written); else none.
  const std::string* kept_rule(const workbook::XlsxConditionalRule& rule) const;
  // The differential format that shows a rule of ours in its colour.
  std::optional<uint32_t> dxf_of(const workbook::XlsxConditionalRule& rule) const;
  // The differential format written for a kept rule's own <dxf>.
  std::optional<uint32_t> kept_dxf_of(const workbook::XlsxConditionalRule& rule) const;

 private:
  // The kept sheet with what it lacks added; false when it cannot be read.
  bool build_on_kept(std::string_view kept, const workbook::XlsxWorkbook& workbook);
  // The colours of the rules written in this writer's form, in order.
  std::vector<std::string> rule_colours(const workbook::XlsxWorkbook& workbook) const;
  std::string xml_;
  bool on_kept_ = false;
  std::map<std::string, uint32_t> dxf_of_colour_;
  std::map<std::string, uint32_t, std::less<>> dxf_of_element_;
  std::unordered_map<const void*, uint32_t> by_handle_;
  std::unordered_set<const void*> kept_;
};

}  // namespace tavro::xlsx
