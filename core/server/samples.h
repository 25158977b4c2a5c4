// The built-in sample documents: their package bytes for the routes that
// fall back to a sample when a workspace file is absent, the bootstrap's
// three samples, and the seeding of the workspace at start-up.
#pragma once

#include <string>

#include "core/package/package.h"
#include "core/util/result.h"

namespace tavro::server {

Result<std::string> sample_package_bytes(package::FallbackSample which);

// Stores each sample whose file the workspace does not hold yet, so that a
// user's edits to a sample survive a restart. A sample that cannot be built
// or stored is skipped, with one line on standard error.
void seed_workspace_samples();

}  // namespace tavro::server
