// The styles of a spreadsheet as the workbook model reads them, inside the
// ODF module: cell styles with their parents and number styles, table
// styles (a hidden sheet, its tab colour, its page style), and page styles
// with their layout, header and footer. The reader feeds it the events of
// styles.xml and of content.xml's styles; the writer reads a kept workbook's
// styles again to tell which cells still show their kept style.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ods/number_styles.h"
#include "core/util/xml.h"
#include "core/workbook/model.h"

namespace tavro::odf {

// The kinds of number format the model holds, as a cell style shows them.
enum class OdsFormat : uint8_t { kNone, kNumber, kPercent, kCurrency, kDate, kTime, kDateTime };
inline constexpr size_t kOdsFormats = 7;
std::optional<std::string> ods_format_keyword(OdsFormat f);
OdsFormat ods_format_of_keyword(const std::optional<std::string>& keyword);

// A page style of a sheet's page setup, as the writer writes it: the page
// layout (`layout_name`: paper, orientation, scale or fitting, margins) for the
// styles part's automatic styles, and the master page (`master_name`: the
// header and footer, their codes as regions with their fields).
struct OdsPageStyle {
  std::string layout;
  std::string master;
};
// `scale_pages`: the pages the whole sheet is fitted to where the setup
// names no scale of its own.
OdsPageStyle ods_page_style_xml(std::string_view layout_name, std::string_view master_name,
                                const workbook::XlsxPrintSetup& setup,
                                std::optional<uint32_t> scale_pages = std::nullopt);
// Whether a page setup says more than its print area and titles.
bool ods_has_page_style(const workbook::XlsxPrintSetup& setup);

// Whether a cell style shows more than bold and a number format: italic, an
// alignment, a fill, a text colour, a border, its text turned or stacked, a
// font face or size, an underline or a strike-through.
bool ods_has_look(const workbook::XlsxCellStyle& style);
// The properties of a cell style of ours that shows all of a style's looks
// but its number format (bold among them), as the children of its element:
// the cell's, the paragraph's and the text's properties, in that order; the
// reader reads them back into the same fields.
// A font face is named by its family, declared by ods_font_face_xml.
std::string ods_look_properties_xml(const workbook::XlsxCellStyle& style);
// The declaration of a font face of the family's own name, for
// office:font-face-decls.
std::string ods_font_face_xml(std::string_view family);

// The line (width and style, "0.74pt solid") a cell style of ours draws for
// a border keyword of the model's ("thin"); none for a keyword it lacks.
std::optional<std::string_view> ods_border_line(std::string_view keyword);
// A border ("0.06pt solid #000000") as the model's keyword; none when it
// draws no line.
std::optional<std::string> ods_border_keyword(std::string_view text);

// What a cell takes of its style.
struct OdsCellLook {
  workbook::XlsxCellStyle style;  // its fields; format as the style's number style says
  OdsFormat format = OdsFormat::kNone;
};

struct OdsTableLook {
  bool hidden = false;
  std::optional<std::string> tab_color;  // "#RRGGBB"
  std::optional<std::string> master_page;
};

class OdsStyleBook {
 public:
  // One event of styles.xml, or of content.xml before its body.
  void on_event(const xml::Event& ev);
  // Whether cell looks name their style (kept_style): a file of another
  // program's keeps its styles. This writer's own styles are never named.
  void name_styles(bool on) {
    name_styles_ = on;
    resolved_ = false;
  }
  // Number styles that stand for a format keyword alone (this writer's own).
  void set_keyword_styles(std::vector<std::string> names) {
    keyword_styles_ = std::move(names);
    resolved_ = false;
  }
  // Anything defined since the last call to version() changes it.
  size_t version() const { return version_; }
  // Resolves now, so that threads may look up while nothing changes.
  void resolve() const;

  // The look of a cell style; one that is not defined is bold when its name
  // says so. The look stays where it is until the styles change.
  const OdsCellLook* look(std::string_view name) const;
  // The look of a cell without a style.
  static const OdsCellLook* plain();
  std::optional<OdsTableLook> table_look(std::string_view name) const;
  // The width a column style gives, in whole pixels (96 an inch), and the
  // height a row style keeps whatever the row holds, in whole points; none
  // for a style that gives none, and for an optimal row height.
  std::optional<uint32_t> column_width(std::string_view name) const;
  std::optional<uint32_t> row_height(std::string_view name) const;
  // Whether any row style keeps its height, so that rows need be looked at.
  bool any_row_height() const { return !row_lengths_.empty(); }
  // The length the style writes for them ("0.889in").
  std::string_view column_length(std::string_view name) const;
  std::string_view row_length(std::string_view name) const;
  // The length in centimetres a column style gives, and a row style, its
  // optimal height too (the one the file's program worked out for what the
  // row held): where the sheet's drawn objects stand; none for a style that
  // gives none.
  std::optional<double> column_cm(std::string_view name) const;
  std::optional<double> shown_row_cm(std::string_view name) const;
  bool any_shown_row_length() const { return !shown_row_lengths_.empty(); }
  // The page setup a page style gives a sheet: orientation, paper, scale,
  // fitting, header and footer, and the number of its first page where the
  // sheet before is printed on another page style (no print area).
  std::optional<workbook::XlsxPrintSetup> page_setup(std::string_view master_page) const;
  // The number of pages a master page's layout fits the whole sheet to,
  // which the model does not hold (kept as the sheet's kOdsScaleToPages).
  std::optional<uint32_t> scale_pages(std::string_view master_page) const;
  const OdsNumberStyles& number_styles() const { return numbers_; }

 private:
  struct CellStyle {
    std::string parent;
    std::string data_style;
    std::optional<bool> bold, italic;
    std::optional<std::string> fg, bg, align, border;
    // The border's sides (top, bottom, left, right) where the style draws
    // them one by one.
    std::array<std::optional<std::string>, 4> sides;
    std::optional<bool> align_by_value;  // the alignment follows the value's type
    std::optional<bool> repeat;          // the text repeats to fill the cell
    std::optional<int32_t> rotation;     // degrees, as the model holds them
    std::optional<bool> stacked;
    // A font face's name (style:font-name) or a family of its own
    // (fo:font-family), the size in points, the underline ("" for none) and
    // the vertical alignment ("" for the bottom).
    std::optional<std::string> face, family;
    std::optional<double> font_size;
    std::optional<std::string> underline, valign;
    std::optional<bool> strike;
    bool double_underline = false;
  };
  struct PageLayout {
    std::optional<double> width_cm, height_cm;
    std::optional<std::string> orientation;
    std::optional<uint32_t> scale, fit_width, fit_height;
    std::optional<uint32_t> scale_pages;  // the pages it all is fitted to
    // The page's margins, and the height of its header and footer with
    // their spacing, in centimetres.
    std::optional<double> left_cm, right_cm, top_cm, bottom_cm;
    std::optional<double> header_cm, footer_cm;
    // The number the pages of a sheet printed on it start from where the
    // sheet before is printed on another; none: they go on from its pages.
    std::optional<uint32_t> first_page = 1;
  };
  struct MasterPage {
    std::string layout;
    std::optional<std::string> header, footer;
    bool header_shown = false, footer_shown = false;
  };
  static std::optional<std::string> border_of(const CellStyle& style);
  void changed() {
    ++version_;
    resolved_ = false;
  }
  void region_text(std::string_view text);  // the region's text, ampersands doubled
  // The parts of on_event, by what the event is and the definition it is in.
  void on_text(const xml::Event& ev);
  void on_end(std::string_view name);
  void on_definition(const xml::Event& ev, std::string_view name, bool empty);
  void on_cell_style(const xml::Event& ev, std::string_view name);
  void on_number_style(const xml::Event& ev, std::string_view name, size_t level, bool start);
  void on_page_layout(const xml::Event& ev, std::string_view name, size_t level, bool start);
  void on_master_page(const xml::Event& ev, std::string_view name, size_t level, bool start);

  std::map<std::string, CellStyle, std::less<>> cells_;
  std::map<std::string, std::string, std::less<>> faces_;  // font face -> its family
  std::map<std::string, OdsTableLook, std::less<>> tables_;
  // The lengths column and row styles give, as written, by style name.
  std::map<std::string, std::string, std::less<>> column_lengths_, row_lengths_;
  std::map<std::string, double, std::less<>> shown_row_lengths_;
  OdsNumberStyles numbers_;
  std::map<std::string, PageLayout, std::less<>> layouts_;
  std::map<std::string, MasterPage, std::less<>> masters_;
  std::vector<std::string> keyword_styles_;
  bool name_styles_ = false;
  size_t version_ = 0;
  mutable std::map<std::string, OdsCellLook, std::less<>> looks_;
  mutable bool resolved_ = true;

  // Where the walk stands in a definition.
  enum class In : uint8_t { kNone, kCell, kColumn, kRow, kTable, kNumber, kLayout, kMaster };
  In in_ = In::kNone;
  std::string current_;                     // the name being defined
  size_t depth_ = 0;                        // elements open inside it
  std::optional<std::string> number_text_;  // the open number:text or currency symbol
  // The open header or footer of a master page, by region.
  std::optional<bool> in_header_;
  std::string region_;  // "left", "center", "right", or "" for the whole
  std::map<std::string, std::string> regions_;
  // The open header or footer style of a page layout.
  std::optional<bool> in_header_style_;
  bool in_paragraph_ = false;
  size_t field_depth_ = 0;  // of the open field, whose shown text is left out
};

}  // namespace tavro::odf
