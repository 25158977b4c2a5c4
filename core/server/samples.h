// The built-in sample documents as package bytes, for the routes that fall
// back to a sample when a workspace file is absent.
#pragma once

#include <string>

#include "core/package/package.h"
#include "core/util/result.h"

namespace tavro::server {

Result<std::string> sample_package_bytes(package::FallbackSample which);

}  // namespace tavro::server
