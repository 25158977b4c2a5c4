// Any bytes end in an archive or an error; every entry read ends in content or
// an error. Small limits keep each run cheap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/util/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tavro::zip::Limits limits;
  limits.max_entry_size = 1 << 20;
  limits.max_total_size = 4 << 20;
  limits.max_entries = 1000;
  auto archive = tavro::zip::Archive::open(bytes, limits);
  if (!archive) return 0;
  for (size_t i = 0; i < archive->size(); ++i) {
    const tavro::zip::EntryInfo& info = archive->entry(i);
    auto found = archive->find(info.name);
    if (!found || *found > i) __builtin_trap();  // lookup must land on the first of that name
    auto content = archive->read(i);
    if (content && content->size() != info.size) __builtin_trap();
    (void)tavro::zip::validate_entry_name(info.name);
  }
  return 0;
}
