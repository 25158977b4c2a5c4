// Any bytes end in a workbook or an error, never a crash, a hang or an
// unbounded allocation; a workbook that reads is written again. The body
// walker and the formula conversions get the raw bytes too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/odf/odf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto wb = tavro::odf::parse_ods_bytes(bytes, "fuzz.ods");
  if (wb) (void)tavro::odf::build_ods_bytes(*wb);
  if (auto content = tavro::odf::parse_ods_content_xml(bytes)) {
    tavro::xlsx::XlsxWorkbook book;
    book.sheets = std::move(content->sheets);
    book.named_ranges = std::move(content->named_ranges);
    (void)tavro::odf::build_ods_content_xml(book);
  }
  (void)tavro::odf::a1_formula_to_ods(tavro::odf::ods_formula_to_a1(bytes));
  return 0;
}
