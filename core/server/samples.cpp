#include "core/server/samples.h"

namespace tavro::server {

// The sample builders arrive with the format modules; until then a fallback
// has nothing to offer and the routes answer 404 with this text.
Result<std::string> sample_package_bytes(package::FallbackSample which) {
  switch (which) {
    case package::FallbackSample::kXlsx: return fail("Sample workbook not available yet");
    case package::FallbackSample::kPptx: return fail("Sample presentation not available yet");
    default: return fail("Sample document not available yet");
  }
}

}  // namespace tavro::server
