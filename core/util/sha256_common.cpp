// What the SHA-256 backends share: the hex forms, the move, and the limit on
// one request for random bytes.
#include "core/util/sha256.h"

#include <utility>

#include "core/util/hex.h"
#include "core/util/sha256_backend.h"

namespace tavro {
namespace {

std::string_view digest_bytes(const Sha256Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return hex_lower(digest_bytes(sha256(bytes))); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

std::string Sha256::finish_hex() { return hex_lower(digest_bytes(finish())); }

Result<std::string> random_bytes(size_t n) {
  if (n > kMaxRandomBytes) {
    return fail("random bytes failed: " + std::to_string(n) +
                " bytes asked, limit kMaxRandomBytes is " + std::to_string(kMaxRandomBytes));
  }
  std::string out(n, '\0');
  if (n == 0) return out;
  if (auto filled = detail::fill_random(out); !filled) return fail(std::move(filled.error()));
  return out;
}

}  // namespace tavro
