// Collation from Windows: CompareStringEx with the invariant locale, which
// orders as Unicode's root collation does, ignoring letter case.
#include "core/util/unicode_backend.h"

#include <windows.h>

#include <climits>
#include <string>

#include "core/util/unicode.h"

namespace tavro::unicode_backend {

int collate(std::string_view a, std::string_view b) {
  const std::u16string wa = to_utf16(a), wb = to_utf16(b);
  if (wa.size() > INT_MAX || wb.size() > INT_MAX) return 0;
  // SORT_STRINGSORT orders hyphens and apostrophes as symbols, not as
  // marks the word sort skips.
  const int r = CompareStringEx(LOCALE_NAME_INVARIANT, NORM_IGNORECASE | SORT_STRINGSORT,
                                reinterpret_cast<LPCWCH>(wa.data()), static_cast<int>(wa.size()),
                                reinterpret_cast<LPCWCH>(wb.data()), static_cast<int>(wb.size()),
                                nullptr, nullptr, 0);
  if (r == CSTR_LESS_THAN) return -1;
  if (r == CSTR_GREATER_THAN) return 1;
  return 0;
}

}  // namespace tavro::unicode_backend
