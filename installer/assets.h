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

// The script hashes ("'sha256-...'") that the window adds to the policy of a
// page it serves: those for the whole program (the script the window puts
// into every page) and those of one page's own inline scripts.
struct PageScriptHash {
  std::string_view path;    // "/index.html"
  std::string_view source;  // "'sha256-...'"
};
extern const std::string_view kGlobalScriptHashes[];
extern const size_t kGlobalScriptHashCount;
extern const PageScriptHash kPageScriptHashes[];
extern const size_t kPageScriptHashCount;

struct ServedAsset {
  std::string bytes;
  std::string content_type;
  std::string content_security_policy;  // for a page: `policy` with its hashes
};

// `policy` as served with the page at `path`: the global hashes and the
// page's own added to its script-src directive (one is made from default-src
// when it has none but default-src). Files that are not pages get no policy of their own ("").
std::string page_content_security_policy(std::string_view policy, std::string_view path);

// The asset for a request path ("/" means "/index.html"), decompressed, with
// the policy to serve it under; nullopt for a path the table does not hold or
// bytes that do not inflate.
std::optional<ServedAsset> find_embedded_asset(std::string_view path, std::string_view policy = {});

}  // namespace tavro::installer
