// The zlib-format compression of pictures and the font program (level 6).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro::pdf::detail {

std::optional<std::string> zlib_compress(std::string_view data);

}  // namespace tavro::pdf::detail
