// The installer's embedded front end: files of the page build, each stored
// Brotli-compressed under its absolute path, served to the window from memory
// and never from disk or the network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::installer {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // by extension
  std::string_view brotli;        // the compressed bytes
  size_t size;                    // bytes after decompression
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

// The asset for a request path ("/" means "/index.html"), decompressed;
// nullopt for a path the table does not hold or bytes that do not inflate.
std::optional<ServedAsset> find_embedded_asset(std::string_view path);

}  // namespace tavro::installer
