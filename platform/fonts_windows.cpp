// Installed fonts on Windows: the fonts that Windows ships for other scripts
// and for symbols, in its Fonts folder, chosen by the character's script. The
// caller reads each file's character map, so a font named here may still
// lack the character.
#include "platform/fonts.h"

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace tavro::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> fonts_folder() {
  static const std::optional<fs::path> folder = []() -> std::optional<fs::path> {
    PWSTR path = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &path) != S_OK) {
      if (path) CoTaskMemFree(path);
      return std::nullopt;
    }
    fs::path result(path);
    CoTaskMemFree(path);
    return result;
  }();
  return folder;
}

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

bool is_hangul(char32_t c) {
  return in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xA960, 0xA97F) ||
         in(c, 0xAC00, 0xD7FF);
}

bool is_kana(char32_t c) { return in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF); }

bool is_cjk(char32_t c) {
  return in(c, 0x2E80, 0x2FDF) || in(c, 0x3000, 0x303F) || in(c, 0x3100, 0x312F) ||
         in(c, 0x31A0, 0x31BF) || in(c, 0x3200, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
         in(c, 0xF900, 0xFAFF) || in(c, 0xFE30, 0xFE4F) || in(c, 0xFF00, 0xFFEF) ||
         in(c, 0x20000, 0x3FFFF);
}

bool is_symbol(char32_t c) {
  return in(c, 0x2000, 0x2BFF) || in(c, 0x1F000, 0x1FAFF) || in(c, 0xFE00, 0xFE0F);
}

// The files for the character, most likely first.
constexpr std::wstring_view kHangulFiles[] = {L"malgun.ttf", L"gulim.ttc", L"msyh.ttc",
                                              L"arialuni.ttf"};
constexpr std::wstring_view kKanaFiles[] = {L"YuGothM.ttc", L"meiryo.ttc", L"msgothic.ttc",
                                            L"msyh.ttc"};
constexpr std::wstring_view kCjkFiles[] = {L"msyh.ttc",    L"msjh.ttc",     L"simsun.ttc",
                                           L"YuGothM.ttc", L"msgothic.ttc", L"malgun.ttf"};
constexpr std::wstring_view kSymbolFiles[] = {L"seguisym.ttf", L"seguiemj.ttf", L"segoeui.ttf",
                                              L"arialuni.ttf"};
constexpr std::wstring_view kOtherFiles[] = {L"segoeui.ttf",  L"Nirmala.ttf",  L"ebrima.ttf",
                                             L"LeelawUI.ttf", L"arialuni.ttf", L"tahoma.ttf",
                                             L"micross.ttf"};

std::span<const std::wstring_view> files_for(char32_t c) {
  if (is_hangul(c)) return kHangulFiles;
  if (is_kana(c)) return kKanaFiles;
  if (is_cjk(c)) return kCjkFiles;
  if (is_symbol(c)) return kSymbolFiles;
  return kOtherFiles;
}

}  // namespace

std::vector<FontFace> fonts_for_character(char32_t c) {
  std::vector<FontFace> faces;
  const auto folder = fonts_folder();
  if (!folder) return faces;
  for (std::wstring_view name : files_for(c)) {
    if (faces.size() >= kMaxFontFacesPerCharacter) break;
    fs::path file = *folder / fs::path(name);
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) faces.push_back({std::move(file), 0});
  }
  return faces;
}

}  // namespace tavro::platform
