// Reads the input as picture bytes (PNG or JPEG), and the same bytes as a
// bare-Base64 data URI, and places what decodes in a one-page PDF. Any input
// must end in a picture or nothing, never a crash or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/pdf/pdf.h"
#include "core/util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::pdf;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  PdfRenderContext ctx;
  if (auto image = decode_image_bytes_to_pdf_image(bytes)) {
    if (image->width == 0 || image->height == 0) __builtin_trap();
    ctx.images.push_back(std::move(*image));
  }
  (void)decode_data_uri_to_pdf_image(bytes);
  if (!assemble_pdf_document("f", "", "", {{100, 100, "", {{"Im1", 0}}}}, ctx)) __builtin_trap();
  return 0;
}
