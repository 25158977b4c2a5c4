// Hexadecimal text of byte strings: lower-case out, either case in.
#pragma once

#include <string>
#include <string_view>

#include "core/util/result.h"

namespace tavro {

std::string hex_lower(std::string_view bytes);

// Accepts an even number of digits 0-9, a-f, A-F and nothing else.
Result<std::string> hex_decode(std::string_view text);

// Six upper-case hex digits from a colour text (white space and leading '#'
// dropped), else an empty text.
std::string hex_colour6(std::string_view text);

}  // namespace tavro
