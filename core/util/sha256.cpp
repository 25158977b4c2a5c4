#include "core/util/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <new>
#include <utility>

#include "core/util/sha256_backend.h"

namespace tavro {
namespace {

// Fetching once avoids OpenSSL's implicit provider look-up on every digest.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// The digest itself cannot fail; only libcrypto running out of memory can,
// and that is reported like any other allocation failure.
void check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

// The context is OpenSSL's own, carried under the header's opaque name.
EVP_MD_CTX* md_ctx(Sha256Context* context) { return reinterpret_cast<EVP_MD_CTX*>(context); }

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, sha256_md(), nullptr));
  return digest;
}

Sha256::Sha256() : ctx_(reinterpret_cast<Sha256Context*>(EVP_MD_CTX_new())) {
  if (ctx_ == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(md_ctx(ctx_), sha256_md(), nullptr));
}

Sha256::~Sha256() { EVP_MD_CTX_free(md_ctx(ctx_)); }

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(md_ctx(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(std::string_view bytes) {
  if (ctx_ == nullptr) *this = Sha256();  // moved-from hashers start over
  if (!bytes.empty()) check(EVP_DigestUpdate(md_ctx(ctx_), bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
  if (ctx_ == nullptr) *this = Sha256();
  Sha256Digest digest{};
  unsigned int size = 0;
  check(EVP_DigestFinal_ex(md_ctx(ctx_), digest.data(), &size));
  check(EVP_DigestInit_ex(md_ctx(ctx_), sha256_md(), nullptr));
  return digest;
}

namespace detail {

Status fill_random(std::string& out) {
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size())) != 1) {
    char reason[256] = {};
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return fail(std::string("random bytes failed: ") + reason);
  }
  return {};
}

}  // namespace detail

}  // namespace tavro
