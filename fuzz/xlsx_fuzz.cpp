// Any bytes end in a workbook or an error, never a crash or a hang; a
// workbook that reads is written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto wb = tavro::xlsx::parse_xlsx_bytes(bytes, "fuzz.xlsx");
  if (wb) (void)tavro::xlsx::build_xlsx_bytes(*wb);
  // The worksheet reader alone, on the raw bytes as XML.
  (void)tavro::xlsx::parse_worksheet_xml(bytes, 0, "S", {"a", "b"});
  return 0;
}
