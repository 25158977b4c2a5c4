// SHA-256 digests and random bytes: from OpenSSL's libcrypto where the build
// links it (sha256.cpp), from the system's CNG on Windows (sha256_windows.cpp).
//
// Digests identify document contents (cache keys, integrity checks); random
// bytes are the entropy behind keys and ids.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace tavro {

// The running digest; what it holds is the backend's.
struct Sha256Context;

using Sha256Digest = std::array<uint8_t, 32>;

// One request for entropy may ask for this many bytes at most.
inline constexpr size_t kMaxRandomBytes = size_t{1} << 20;

Sha256Digest sha256(std::string_view bytes);

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Streamed hashing: update() any number of times, then finish(). finish()
// leaves the hasher ready for a new message.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  Sha256Digest finish();
  std::string finish_hex();

 private:
  Sha256Context* ctx_ = nullptr;
};

// Cryptographically secure bytes; fails when the generator is not seeded or
// more than kMaxRandomBytes are asked for.
Result<std::string> random_bytes(size_t n);

}  // namespace tavro
