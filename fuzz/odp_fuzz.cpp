// Reads the input as an .odp package; whatever the reader produces must
// write again and read back. The seed (corpus/odp/min.odp) is what
// build_odp_bytes writes for a two-slide deck with notes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/odp/odp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto deck = odf::parse_odp_bytes(bytes, "fuzz.odp");
  if (!deck) return 0;
  auto written = odf::build_odp_bytes(*deck);
  if (!written) __builtin_trap();
  if (!odf::parse_odp_bytes(*written, "again.odp")) __builtin_trap();
  return 0;
}
