// Case mapping and character classes from the tables, where ICU is not linked.
#include "core/util/unicode_backend.h"

namespace tavro::unicode_backend {

void map_case(std::string_view text, bool upper, std::string& out) {
  unicode_tables::map_case(text, upper, out);
}
bool is_alphabetic(char32_t c) { return unicode_tables::is_alphabetic(c); }
bool is_numeric(char32_t c) { return unicode_tables::is_numeric(c); }

}  // namespace tavro::unicode_backend
