// Spreadsheet packages: content.xml walked onto the workbook model and
// recalculated, and a recalculated copy of a workbook written as a package.
#include <utility>

#include "core/calc/calc.h"
#include "core/odf/odf.h"

namespace tavro::odf {

Result<workbook::XlsxWorkbook> parse_ods_bytes(std::string_view bytes, std::string_view file_name) {
  auto package = open_odf_archive(bytes, "ods");
  if (!package) return fail(std::move(package.error()));
  // Cell styles of the body may build on the named ones and their number
  // formats in styles.xml.
  const std::string styles =
      read_optional_odf_part(package->archive, "styles.xml").value_or(std::string());
  // A large body is read while it inflates; anything that read leaves open
  // is settled by reading the text whole.
  auto content =
      parse_ods_content_streamed(package->archive, package->content_index, kOdsSliceBytes, styles);
  if (!content) {
    if (auto read = read_odf_content(*package, "ods"); !read) return fail(std::move(read.error()));
    auto whole = parse_ods_content_xml(std::move(package->content_xml), kOdsSliceBytes, styles);
    if (!whole) return fail(std::move(whole.error()));
    content = std::move(*whole);
  }
  workbook::XlsxWorkbook workbook;
  workbook.title = package->meta.title.value_or(std::string(file_name));
  workbook.sheets = std::move(content->sheets);
  workbook.named_ranges = std::move(content->named_ranges);
  workbook.engine = kOdsReaderEngine;
  calc::evaluate_workbook_formulas(workbook);
  return workbook;
}

Result<std::string> build_ods_bytes(const workbook::XlsxWorkbook& workbook) {
  return build_ods_bytes(workbook::XlsxWorkbook(workbook));
}

Result<std::string> build_ods_bytes(workbook::XlsxWorkbook&& workbook) {
  calc::evaluate_workbook_formulas(workbook);
  auto package = start_odf_package(kOdsMimeType);
  if (!package) return fail(std::move(package.error()));
  if (ods_content_in_pieces(workbook)) {
    // The sheets go as their pieces are made: their memory serves the
    // pieces and the archive.
    auto pieces =
        build_ods_content_pieces(std::exchange(workbook.sheets, {}), workbook.named_ranges);
    if (!pieces) return fail(std::move(pieces.error()));
    return finish_odf_package(std::move(*package), workbook.title, kDefaultAuthor, kOdsStylesXml,
                              std::span<const zip::DeflatePiece>(*pieces));
  }
  return finish_odf_package(std::move(*package), workbook.title, kDefaultAuthor, kOdsStylesXml,
                            build_ods_content_xml(workbook));
}

}  // namespace tavro::odf
