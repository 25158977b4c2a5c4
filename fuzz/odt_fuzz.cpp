// Reads the input as an .odt package; whatever the reader produces must
// write again and read back. The seed (corpus/odt/min.odt) is what
// build_odt_bytes writes for a short document with a table and a picture.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/odt/odt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto document = odf::parse_odt_bytes(bytes, "fuzz.odt");
  if (!document) return 0;
  auto written = odf::build_odt_bytes(document::payload_from_document(*document));
  if (!written) __builtin_trap();
  if (!odf::parse_odt_bytes(*written, "again.odt")) __builtin_trap();
  return 0;
}
