// Any input decodes or fails with a text; whatever decodes must re-encode to
// exactly the input, since the decoder accepts only canonical Base64.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = tavro::base64_decode(text);
  if (decoded) {
    if (tavro::base64_encode(*decoded) != text) std::abort();
    if (decoded->size() != size / 4 * 3 - (size >= 1 && text[size - 1] == '=') -
                               (size >= 2 && text[size - 2] == '=')) {
      std::abort();
    }
  } else if (decoded.error().empty()) {
    std::abort();
  }
  // The encoder's output always decodes back to its input.
  const auto round = tavro::base64_decode(tavro::base64_encode(text));
  if (!round || *round != text) std::abort();
  return 0;
}
