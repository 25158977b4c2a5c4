#include "installer/assets.h"

#include <brotli/decode.h>

namespace tavro::installer {

std::optional<ServedAsset> find_embedded_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  if (size_t query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
  for (size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAsset& asset = kEmbeddedAssets[i];
    if (asset.path != path) continue;
    std::string bytes(asset.size, '\0');
    size_t size = bytes.size();
    if (BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &size,
                                reinterpret_cast<uint8_t*>(bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.size) {
      return std::nullopt;
    }
    return ServedAsset{std::move(bytes), std::string(asset.content_type)};
  }
  return std::nullopt;
}

}  // namespace tavro::installer
