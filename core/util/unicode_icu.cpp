// Case mapping, character classes and collation from ICU.
#include "core/util/unicode_backend.h"

#include <unicode/ucasemap.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

#include "core/util/unicode.h"

namespace tavro::unicode_backend {
namespace {

// ICU's UTF-8 case mapping takes int32_t lengths; longer texts are mapped in
// pieces of this size, cut at code point boundaries.
constexpr size_t kCaseMapChunk = size_t{1} << 28;

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) {
      ucasemap_close(opened);
      opened = nullptr;
    }
    return std::unique_ptr<UCaseMap, CaseMapCloser>(opened);
  }();
  return map.get();
}

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Maps a valid UTF-8 piece of at most kCaseMapChunk bytes.
bool case_map_piece(CaseMapFn fn, std::string_view piece, std::string& out) {
  UCaseMap* map = root_case_map();
  if (map == nullptr) return false;
  const size_t start = out.size();
  size_t capacity = piece.size() + piece.size() / 2 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = fn(map, out.data() + start, static_cast<int32_t>(capacity),
                               piece.data(), static_cast<int32_t>(piece.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
      capacity = static_cast<size_t>(written);
      continue;
    }
    if (U_FAILURE(status) || written < 0) break;
    out.resize(start + static_cast<size_t>(written));
    return true;
  }
  out.resize(start);
  return false;
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// The root collator at secondary strength: accents count, letter case not.
// One per thread, as ICU asks of a collator that is used concurrently.
UCollator* root_collator() {
  thread_local std::unique_ptr<UCollator, CollatorCloser> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* opened = ucol_open("", &status);
    if (U_FAILURE(status)) {
      ucol_close(opened);
      opened = nullptr;
    } else {
      ucol_setStrength(opened, UCOL_SECONDARY);
    }
    return std::unique_ptr<UCollator, CollatorCloser>(opened);
  }();
  return collator.get();
}

// ICU takes int32_t lengths; texts past this are ordered by their first bytes.
constexpr size_t kCollateMax = size_t{1} << 30;

}  // namespace

int collate(std::string_view a, std::string_view b) {
  UCollator* collator = root_collator();
  if (collator == nullptr) return 0;
  if (a.size() > kCollateMax) a = a.substr(0, floor_char_boundary(a, kCollateMax));
  if (b.size() > kCollateMax) b = b.substr(0, floor_char_boundary(b, kCollateMax));
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()),
                                              b.data(), static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return 0;
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

void map_case(std::string_view text, bool upper, std::string& out) {
  const CaseMapFn fn = upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.size();
    if (end - at > kCaseMapChunk) end = floor_char_boundary(text, at + kCaseMapChunk);
    if (!case_map_piece(fn, text.substr(at, end - at), out)) {
      // Only reachable when ICU cannot allocate; ASCII letters still map.
      out +=
          upper ? ascii_upper(text.substr(at, end - at)) : ascii_lower(text.substr(at, end - at));
    }
    at = end;
  }
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace tavro::unicode_backend
