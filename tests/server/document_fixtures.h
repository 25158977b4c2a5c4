// Documents for the service tests, written with the format modules' own
// writers so that a test states only the content it cares about.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/document/model.h"
#include "core/deck/model.h"
#include "core/workbook/model.h"

namespace tavro::server_test {

// A paragraph per text, in order; "|table" stands for a one-cell table.
document::DocxExportPayload docx_payload(std::string title, const std::vector<std::string>& blocks);
std::string docx_bytes(const std::vector<std::string>& blocks);

// One sheet per entry: its name and (reference, raw text) cells. A raw text
// starting with "=" is a formula; one that reads as a number is numeric.
using SheetCells = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
workbook::XlsxWorkbook workbook(std::string title, const std::vector<SheetCells>& sheets);
std::string xlsx_bytes(const std::vector<SheetCells>& sheets);
// The same workbook as an OpenDocument spreadsheet.
std::string ods_bytes(const std::vector<SheetCells>& sheets);

// One slide per title, each with a heading element of that text (none for an
// empty title).
deck::PptxPresentation presentation(std::string title,
                                    const std::vector<std::string>& slide_titles);
std::string pptx_bytes(const std::vector<std::string>& slide_titles);

// The same documents as OpenDocument packages, with `title` in their metadata.
std::string odt_bytes(std::string title, const std::vector<std::string>& blocks);
std::string odp_bytes(std::string title, const std::vector<std::string>& slide_titles);

}  // namespace tavro::server_test
