// Base64 with the standard alphabet and '=' padding.
//
// Documents travel through the service as Base64 text, so both directions are
// table-driven and sized up front. The decoder is canonical: it accepts only
// what base64_encode produces (padding required, unused trailing bits zero),
// so encode(decode(x)) == x for every accepted x. It does not trim white
// space; callers trim first.
#pragma once

#include <string>
#include <string_view>

#include "core/util/result.h"

namespace tavro {

std::string base64_encode(std::string_view bytes);
// Appends the encoded text to `out`, with no copy in between: a large file's
// text goes straight into a reply body.
void base64_encode_append(std::string& out, std::string_view bytes);
size_t base64_encoded_size(size_t byte_count);

// Errors: "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);
// The same for the Base64 member `member` of a request: each error text goes
// on with the member's name and the character at fault, as in
// "Invalid symbol 33, offset 0. (`base64` holds \"!\" there, which is no Base64 character)".
Result<std::string> base64_decode_member(std::string_view text, std::string_view member);

}  // namespace tavro
