// Installed fonts through fontconfig: one sort of the machine's fonts for a
// pattern that asks for the character, keeping those whose character set
// holds it.
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

namespace tavro::platform {

namespace {

// The configuration, loaded once per process (fontconfig reads its caches
// then); nullptr when fontconfig cannot start.
FcConfig* config() {
  static FcConfig* const loaded = [] { return FcInit() ? FcConfigGetCurrent() : nullptr; }();
  return loaded;
}

}  // namespace

std::vector<FontFace> fonts_for_character(char32_t c) {
  std::vector<FontFace> faces;
  FcConfig* const cfg = config();
  if (!cfg) return faces;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  if (!pattern || !wanted) {
    if (pattern) FcPatternDestroy(pattern);
    if (wanted) FcCharSetDestroy(wanted);
    return faces;
  }
  FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  // Outline fonts only: a bitmap face cannot be embedded to scale.
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(cfg, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(cfg, pattern, FcFalse, nullptr, &result);
  if (sorted) {
    for (int i = 0; i < sorted->nfont && faces.size() < kMaxFontFacesPerCharacter; ++i) {
      FcPattern* font = sorted->fonts[i];
      FcCharSet* has = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      FcBool scalable = FcFalse;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
          !FcCharSetHasChar(has, static_cast<FcChar32>(c)))
        continue;
      if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch || index < 0) index = 0;
      FontFace face{std::filesystem::path(reinterpret_cast<const char*>(file)),
                    static_cast<uint32_t>(index & 0xFFFF)};
      bool seen = false;
      for (const FontFace& f : faces) seen = seen || f == face;
      if (!seen) faces.push_back(std::move(face));
    }
    FcFontSetDestroy(sorted);
  }
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
  return faces;
}

}  // namespace tavro::platform
