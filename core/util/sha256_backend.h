// What each SHA-256 backend (sha256.cpp, sha256_windows.cpp) gives the part
// they share (sha256_common.cpp): the system's random bytes.
#pragma once

#include <string>

#include "core/util/result.h"

namespace tavro::detail {

// Fills `out` (not empty) from the system's generator; the error is the whole
// text random_bytes fails with ("random bytes failed: ...").
Status fill_random(std::string& out);

}  // namespace tavro::detail
