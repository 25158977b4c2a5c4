// Links as the OS has them, for the checks that keep a path inside a folder:
// on Windows a junction or a mount point leads elsewhere as a symbolic link
// does, and the C++ library there sees none of them as links.
#pragma once

#include <filesystem>
#include <optional>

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

// The first link on the way to `path` (the path itself included) that this
// process should not trust: a link in a folder that other accounts may write
// (sticky, or writable by all) whose owner is neither that folder's owner nor
// this process's user. It is the rule the Linux kernel applies to opens with
// protected_symlinks on; a save applies it everywhere, so that another account
// cannot plant where a save of the user's lands. A link the user made (or the
// folder's owner) is followed. nullopt when there is none, or when a step
// cannot be looked at (the write then fails on its own); always on Windows,
// whose folders have no such sharing.
std::optional<std::filesystem::path> link_planted_by_others(const std::filesystem::path& path);

}  // namespace tavro::platform
