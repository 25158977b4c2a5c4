// Any bytes end in a payload found sound (with its number of entries) or in
// one refusal, never in a crash, a hang or memory that grows with the
// decompressed size. Inputs whose first byte is odd are taken as the archive
// itself; the others as a tar stream that is put into a Zstandard frame with
// its checksum first, so that the tar reader sees the bytes as they are.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installer/installer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string archive;
  if (data[0] & 1) {
    archive.assign(bytes);
  } else {
    archive.resize(ZSTD_compressBound(bytes.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    const size_t n =
        ZSTD_compress2(cctx, archive.data(), archive.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) __builtin_trap();
    archive.resize(n);
  }
  auto first = tavro::installer::verify_archive_bytes(archive);
  // The same bytes, the same answer.
  auto again = tavro::installer::verify_archive_bytes(archive);
  if (first.has_value() != again.has_value()) __builtin_trap();
  if (first ? *first != *again : first.error() != again.error()) __builtin_trap();
  if (!first && first.error().empty()) __builtin_trap();
  return 0;
}
