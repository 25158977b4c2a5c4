// Reads the input as a .docx package; whatever the reader produces must
// render, count and write again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/docx/docx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::docx;
  using namespace tavro::document;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto document = parse_docx_bytes(bytes);
  if (!document) return 0;
  (void)blocks_to_html(document->blocks);
  (void)compute_stats(document->blocks, document->comments.size());
  if (!build_docx_bytes(payload_from_document(*document))) __builtin_trap();
  return 0;
}
