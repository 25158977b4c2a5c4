#include "core/pdf/deflate.h"

#include <libdeflate.h>

#include <memory>

namespace tavro::pdf::detail {

namespace {
struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
}  // namespace

std::optional<std::string> zlib_compress(std::string_view data) {
  // One compressor per thread: allocating one costs more than a small picture.
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(6));
  if (!compressor) return std::nullopt;
  std::string out;
  out.resize_and_overwrite(
      libdeflate_zlib_compress_bound(compressor.get(), data.size()), [&](char* buf, size_t n) {
        return libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), buf, n);
      });
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tavro::pdf::detail
