// The elements of a worksheet part around its cells that the model holds in
// part or not at all, inside the XLSX module: which of them a sheet keeps as
// the file wrote them, what those that restate modelled fields say of them,
// and this writer's own form of each.
//
// A kept piece that restates modelled fields (the tab colour of sheetPr, the
// pane of sheetViews, the widths and hidden columns of cols, the protection,
// the links, the margins, the page setup, the header and footer) is written
// back while reading it again gives the sheet's fields as they are; else
// this writer's form is written from the fields. The others (print options,
// filters, the legacy drawing of comments, extensions) are written back as
// they are. A piece equal to this writer's own form is not kept at all.
#pragma once

#include <optional>
#include <utility>
#include <vector>
#include <span>
#include <string>
#include <string_view>

#include "core/workbook/model.h"

namespace tavro::xlsx {

// The kept form's name of the worksheet's start tag (its namespaces), of the
// sheet's relationships that kept pieces name, and of a very hidden sheet's
// state.
inline constexpr std::string_view kKeptWorksheetTag = "worksheet";
inline constexpr std::string_view kKeptSheetRels = "rels";
inline constexpr std::string_view kKeptSheetState = "state";
// The drawing's anchors of what is no chart (pictures, shapes), their
// relationships and the drawing's start tag (its namespaces).
inline constexpr std::string_view kKeptDrawingAnchors = "drawing:anchors";
inline constexpr std::string_view kKeptDrawingRels = "drawing:rels";
inline constexpr std::string_view kKeptDrawingTag = "drawing:tag";
// A built-in name of the sheet's ("name:_xlnm.Print_Titles"), as written.
inline constexpr std::string_view kKeptSheetNamePrefix = "name:";
// The print area's name as written, after the area it stood for and a line
// break ("A1:D20\n<definedName ...>"): written back while the sheet's print
// area and name are still those.
inline constexpr std::string_view kKeptPrintArea = "print-area";

// A sheet name as a reference writes it: in quotes, quotes doubled.
std::string quoted_sheet_name(std::string_view name);
// "A1:D20" as "'Sheet'!$A$1:$D$20", as this writer writes a print area; each
// of ranges apart by commas.
std::string absolute_area(std::string_view sheet, std::string_view area);
// The columns and rows of a sheet's grid.
inline constexpr uint64_t kSheetColumns = 16384, kSheetRows = 1048576;

// The grid a read sheet shows: at least these rows and columns, and as many
// more as its cells need with room beyond the last (a cell in row 100 needs
// 105 rows, one in column AB 31 columns). A sheet whose grid is larger than
// its cells need says so in its dimension, which the reader takes as the
// least grid.
inline constexpr uint64_t kBaseRows = 28, kBaseCols = 12;
inline constexpr uint64_t kSpareRows = 6, kSpareCols = 4;

// The height a file wrote rows of a size with, where it is not this
// writer's ("row-height:13" -> "12.8"), and the mark after it of a height
// the row's content may change ("12.8;auto"): written for rows of that size.
inline constexpr std::string_view kKeptRowHeightPrefix = "row-height:";
inline constexpr std::string_view kKeptRowHeightAuto = ";auto";
// A text cell written as rich text: its runs as written, under this prefix
// and the cell's reference ("rich:B3" -> "<r><rPr><b/></rPr><t>Bold</t></r>
// ..."), written back while the cell's text is the runs' text.
inline constexpr std::string_view kKeptRichTextPrefix = "rich:";
// The relationship ids this writer gives the drawing of a sheet's notes (and,
// with "c" after, their comments part) start so: a reader takes those parts
// as the notes' own, not the file's.
inline constexpr std::string_view kOurNotesId = "rIdNotes";
// A chart's part, its relationships and its anchor in the drawing.
inline constexpr std::string_view kKeptChart = "chart";
inline constexpr std::string_view kKeptChartRels = "rels";
inline constexpr std::string_view kKeptChartAnchor = "anchor";

// The anchor of chart j (one-based) of a sheet in this writer's drawing.
std::string chart_anchor_xml(size_t j, const workbook::XlsxEmbeddedChart& chart);

// Worksheet children in the order the format fixes, with whether this
// writer writes a form of its own of the piece, and where it stands.
struct SheetPiece {
  std::string_view name;
  bool modelled;      // restates modelled fields; ours is written when it no longer holds
  bool before_cells;  // stands before sheetData
};
std::span<const SheetPiece> sheet_pieces();
const SheetPiece* sheet_piece(std::string_view name);

// This writer's form of a modelled piece for the sheet's fields, without
// indentation; empty when the fields ask for none.
std::string our_sheet_piece(std::string_view name, const workbook::XlsxSheet& sheet);

// Whether the kept piece `name` still states what the sheet's fields are.
bool sheet_piece_holds(std::string_view name, const workbook::XlsxSheet& sheet);

// The worksheet start tag this writer writes.
std::string_view our_worksheet_tag();
// Of a worksheet's start tag, the namespaces that are not ours and the
// prefixes it marks ignorable, as one start tag
// ("<worksheet xmlns:x14ac=\"...\" mc:Ignorable=\"x14ac\">"); empty when it
// declares nothing of its own.
std::string foreign_namespaces(std::string_view tag);
// Our start tag with those namespaces added.
std::string worksheet_tag_with(std::string_view namespaces);

// The links a hyperlinks piece states, those to pages and files through the
// relationship elements of the sheet (a relationships part, or the kept
// elements of one).
std::vector<workbook::XlsxHyperlink> read_hyperlinks(std::string_view piece,
                                                     std::string_view relationships);
// The relationships this writer's form of the hyperlinks piece names: an id
// per target, in the order of the links, none that another kept
// relationship of the sheet already uses.
std::vector<std::pair<std::string, std::string>> link_relationships(
    const workbook::XlsxSheet& sheet);
// Relationship elements without those of links.
std::string without_link_relationships(std::string_view relationships);
// The pieces' names of the links and margins.
inline constexpr std::string_view kHyperlinksPiece = "hyperlinks";
inline constexpr std::string_view kPageMarginsPiece = "pageMargins";

// The rows and columns a print titles name repeats on every page, from its
// value ("'Sheet'!$A:$B,'Sheet'!$1:$2" gives columns "A:B" and rows "1:2").
struct PrintTitles {
  std::optional<std::string> rows, cols;
  bool operator==(const PrintTitles&) const = default;
};
inline constexpr std::string_view kPrintTitlesName = "_xlnm.Print_Titles";
PrintTitles print_titles_of(std::string_view value);
// The value this writer gives the name for a sheet's print setup; empty when
// it repeats nothing.
std::string print_titles_value(std::string_view sheet, const workbook::XlsxPrintSetup& setup);

// Of a data validation, the attributes of its element beyond those the
// rule's fields give (messages, titles, style), as written; and its first
// formula as written where this writer would write it otherwise (a list
// given by a name or a reference: "RegionList", "$H$1:$H$4").
inline constexpr std::string_view kKeptValidationAttributes = workbook::kValidationKeptAttributes;
inline constexpr std::string_view kKeptValidationFormula1 = workbook::kValidationKeptFormula1;
// The kept first formula of a rule while its formula1 is still what it was
// read as; none else.
const std::string* kept_validation_formula1(const workbook::XlsxDataValidationRule& rule);
// Whether this writer writes a rule's formula1 in quotes: a list of items.
bool quotes_validation_list(const workbook::XlsxDataValidationRule& rule);

// Paper sizes of the page setup by their number, and the reverse.
std::optional<std::string> paper_of_size(uint64_t paper_size);
std::optional<uint64_t> size_of_paper(std::string_view paper);

}  // namespace tavro::xlsx
