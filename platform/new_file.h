// The OS side of replace_file_contents (platform_posix.cpp,
// platform_windows.cpp): the temporary file itself.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/platform.h"

namespace tavro::platform::detail {

// Makes `path`, which must not exist (a link at it is not followed: it counts
// as existing), and writes the bytes into it. The new file takes the
// permissions of `like` when that is a regular file, else those of `access`.
// Something already at `path` is an error of kind kExists; on any other
// failure the new file is removed again.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes,
                      const std::filesystem::path& like, FileAccess access);

}  // namespace tavro::platform::detail
