// Any bytes end in a workbook or an error, never a crash or a hang. A
// workbook that reads is written again, and what is written reads back as
// the same workbook.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/util/json_bind.h"
#include "core/xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto wb = tavro::xlsx::parse_xlsx_bytes(bytes, "fuzz.xlsx");
  if (wb) {
    auto written = tavro::xlsx::build_xlsx_bytes(*wb);
    if (!written) __builtin_trap();
    auto again = tavro::xlsx::parse_xlsx_bytes(*written, "fuzz.xlsx");
    if (!again) __builtin_trap();
    if (!(*again == *wb)) {
      std::fprintf(stderr, "%s\n---\n%s\n", tavro::json::to_json(*wb).c_str(),
                   tavro::json::to_json(*again).c_str());
      __builtin_trap();
    }
  }
  // The worksheet reader alone, on the raw bytes as XML.
  (void)tavro::xlsx::parse_worksheet_xml(bytes, 0, "S", {"a", "b"});
  return 0;
}
