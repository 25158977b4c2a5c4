// Links as the OS has them, for the checks that keep a path inside a folder:
// on Windows a junction or a mount point leads elsewhere as a symbolic link
// does, and the C++ library there sees none of them as links.
#pragma once

#include <filesystem>

#include "core/util/result.h"

namespace tavro::platform {

// Whether the entry itself, not what it names, is a link: a symbolic link,
// and on Windows any reparse point (a junction or a mount point too, which
// the C++ library there does not report as links). False when it is absent.
bool is_link(const std::filesystem::path& path);

// The absolute path with every link on the way resolved and "." and ".."
// removed, as far as it exists; the rest follows as given, made normal
// (std::filesystem::weakly_canonical, with links as is_link sees them).
// Windows resolves ".." by the text before it looks at the disk, so there it
// is removed first. The error is the OS's description of the failure.
Result<std::filesystem::path> resolved_path(const std::filesystem::path& path);

}  // namespace tavro::platform
