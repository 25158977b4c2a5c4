// The machine's fonts, for text that a document's own font cannot draw: which
// installed font files have a glyph for a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavro::platform {

// One face of a font file: the file and the face's index inside a font
// collection (0 for a plain font file).
struct FontFace {
  std::filesystem::path file;
  uint32_t index = 0;
  bool operator==(const FontFace&) const = default;
};

// At most this many faces are named for one character.
inline constexpr size_t kMaxFontFacesPerCharacter = 8;

// Installed font faces that may draw the character, the system's preference
// first. Linux asks fontconfig for the fonts whose character set holds it;
// Windows names the fallback fonts of its Fonts folder that are there (the
// fonts of the scripts and symbols that Windows ships), which the caller
// still checks for the character. Empty when none is known; never fails.
std::vector<FontFace> fonts_for_character(char32_t c);

}  // namespace tavro::platform
