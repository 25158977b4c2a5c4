// What a workbook read in one spreadsheet format carries into the other
// beyond the model: the pictures on its sheets. An XLSX's pictures are its
// sheets' kept drawing anchors (xdr:pic) with their media parts; an ODS's
// are the frames of its kept drawn objects that show an image
// (draw:frame/draw:image), with the pictures' parts kept beside them. Each
// crosses as the other format's own picture, anchored to the same cell at
// the same distance from its corner, of the same size, with its bytes.
// The rich text of a cell crosses too: an XLSX's runs (kept under "rich:")
// as an ODS's paragraphs of spans with automatic text styles (a theme's or
// palette's colour as the colour it shows), an ODS's spans (a style's look
// over its parents') and paragraphs (kept under "ods-rich:") as an XLSX's
// runs and line breaks, each while the cell shows the runs' text.
// What a save into the other format leaves out or writes otherwise is noted
// (core/util/read_notes.h) for the export's warnings.
#pragma once

#include "core/workbook/model.h"

namespace tavro::formats {

// The pictures of a workbook read from an XLSX, as an ODS save keeps them:
// each becomes a frame anchored in its cell among the sheet's kept pieces,
// with its part in the workbook's kept form. Nothing changes for a sheet
// that has no XLSX pictures, or already holds an ODS's drawn objects.
void xlsx_pictures_to_ods(workbook::XlsxWorkbook& workbook);

// The other way: the pictures of a workbook read from an ODS, those anchored
// in a cell and those placed on the sheet, as an XLSX save keeps them: each
// a one-cell anchor among the sheet's kept drawing anchors, with its
// relationship and its media part. Nothing changes for a sheet that has
// XLSX drawing anchors of its own.
void ods_pictures_to_xlsx(workbook::XlsxWorkbook& workbook);

// The runs of an XLSX's rich-text cells, as an ODS save keeps a cell's
// paragraphs: spans of automatic text styles (weight, slant, underline,
// strike, colour, size, font with its face, position) among the sheet's
// kept pieces, for each cell that still shows the runs' text.
void xlsx_rich_text_to_ods(workbook::XlsxWorkbook& workbook);

// The other way: the spans of an ODS's rich-text cells, their paragraphs
// as line breaks, as runs an XLSX save writes as the cell's inline rich
// string, for each cell that still shows their text.
void ods_rich_text_to_xlsx(workbook::XlsxWorkbook& workbook);

// Notes (note_written_otherwise) what a save of the workbook as an ODS
// (`to_ods`) or as an XLSX cannot hold as the workbook holds it: an ODS's
// pivot tables in an XLSX (their cells stay values), an XLSX's in an ODS,
// an ODS's validations of a condition the model has no rule for, the
// dates of notes in an XLSX's comments, and an XLSX's phonetic runs in an
// ODS.
void note_workbook_crossing(const workbook::XlsxWorkbook& workbook, bool to_ods);

}  // namespace tavro::formats
