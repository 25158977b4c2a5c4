// SHA-256 and random bytes from Windows' CNG (bcrypt.dll): the system's own
// implementation, so the Windows programs need no crypto library of their own.
#include "core/util/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "core/util/sha256_backend.h"

namespace tavro {

// A reusable hash object (BCRYPT_HASH_REUSABLE_FLAG): finishing resets it.
struct Sha256Context {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// The provider is opened once for the process and never closed.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_HASH_REUSABLE_FLAG))) {
      opened = nullptr;
    }
    return opened;
  }();
  return provider;
}

// As with OpenSSL, only running out of memory (or a broken system) can make
// a digest fail; it is reported like any other allocation failure.
void check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) throw std::bad_alloc();
}

BCRYPT_HASH_HANDLE new_hash() {
  BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr) throw std::bad_alloc();
  BCRYPT_HASH_HANDLE hash = nullptr;
  check(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG));
  return hash;
}

// CNG takes ULONG lengths; longer inputs go in pieces.
constexpr size_t kMaxPiece = 0x40000000;

void hash_data(BCRYPT_HASH_HANDLE hash, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t piece = bytes.size() < kMaxPiece ? bytes.size() : kMaxPiece;
    check(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         static_cast<ULONG>(piece), 0));
    bytes.remove_prefix(piece);
  }
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256::Sha256() : ctx_(new Sha256Context{new_hash()}) {}

Sha256::~Sha256() {
  if (ctx_ != nullptr) BCryptDestroyHash(ctx_->hash);
  delete ctx_;
}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    if (ctx_ != nullptr) BCryptDestroyHash(ctx_->hash);
    delete ctx_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(std::string_view bytes) {
  if (ctx_ == nullptr) *this = Sha256();  // moved-from hashers start over
  hash_data(ctx_->hash, bytes);
}

Sha256Digest Sha256::finish() {
  if (ctx_ == nullptr) *this = Sha256();
  Sha256Digest digest{};
  check(BCryptFinishHash(ctx_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  return digest;
}

namespace detail {

Status fill_random(std::string& out) {
  const NTSTATUS status =
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return fail(std::string("random bytes failed: the system generator answered ") + code);
  }
  return {};
}

}  // namespace detail

}  // namespace tavro
