// The text of a package entry that a reader takes as XML. An entry that is
// there but cannot be read counts as absent, and is noted (read_notes.h), so
// that a damaged optional part costs only itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/zip.h"

namespace tavro {

// The entry's text where it reads whole and is UTF-8 (or a UTF-16 that
// decodes to it); else nothing, with a note naming the entry and the cause.
std::optional<std::string> read_entry_text(zip::Archive& archive, size_t index);
// The same by name; nothing, and no note, where the archive has no such entry.
std::optional<std::string> read_entry_text(zip::Archive& archive, std::string_view name);

}  // namespace tavro
