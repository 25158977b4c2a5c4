// Walks every event and attribute of the input and resolves every text and
// attribute value, as the format readers do. Any input must end in kEof or an
// error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::xml;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Reader reader(text);
  std::string sink;
  for (size_t steps = 0;; ++steps) {
    if (steps > size + 1) __builtin_trap();  // every event consumes input
    auto ev = reader.next();
    if (!ev || ev->kind == EventKind::kEof) break;
    if (ev->offset > size || ev->raw.size() > size) __builtin_trap();
    if (ev->kind == EventKind::kText) (void)unescape_append(ev->raw, sink);
    auto attrs = ev->attributes();
    for (size_t n = 0;; ++n) {
      if (n > size) __builtin_trap();
      auto a = attrs.next();
      if (!a) break;
      if (*a) (void)unescape((*a)->raw_value);
    }
    sink.clear();
  }
  // Errors are sticky and eof is final.
  auto again = reader.next();
  if (again && again->kind != EventKind::kEof) __builtin_trap();
  return 0;
}
