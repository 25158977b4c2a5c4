// Whether 32 bytes are the compressed form of a point of the Ed25519 curve,
// for the vault's key check; on its own so that no big-number library is
// needed and the tests can hold it against one.
#pragma once

#include <string_view>

namespace tavro::workspace::detail {

// y (the low 255 bits, taken modulo p = 2^255 - 19) must give
// x^2 = (y^2 - 1) / (d y^2 + 1) that is a square modulo p. The sign bit is
// not looked at, and y need not be below p. `key` must hold 32 bytes.
bool decompresses_to_edwards_point(std::string_view key);

}  // namespace tavro::workspace::detail
