#include "installer/assets.h"

#include <brotli/decode.h>

#include <vector>

namespace tavro::installer {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view request_path(std::string_view path) {
  if (size_t query = path.find_first_of("?#"); query != std::string_view::npos)
    path = path.substr(0, query);
  if (path.empty() || path == "/") path = "/index.html";
  return path;
}

}  // namespace

std::string page_content_security_policy(std::string_view policy, std::string_view path) {
  path = request_path(path);
  if (!path.ends_with(".html")) return {};
  std::string hashes;
  for (size_t i = 0; i < kGlobalScriptHashCount; ++i)
    hashes += " " + std::string(kGlobalScriptHashes[i]);
  for (size_t i = 0; i < kPageScriptHashCount; ++i) {
    if (kPageScriptHashes[i].path == path) hashes += " " + std::string(kPageScriptHashes[i].source);
  }
  std::vector<std::string> directives;
  std::string default_sources;
  bool added = false;
  for (size_t start = 0; start <= policy.size();) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string directive(trimmed(policy.substr(start, end - start)));
    start = end + 1;
    if (directive.empty()) continue;
    const std::string_view name = std::string_view(directive).substr(0, directive.find(' '));
    if (name == "default-src") default_sources = directive.substr(name.size());
    if (name == "script-src") {
      directive += hashes;
      added = true;
    }
    directives.push_back(std::move(directive));
  }
  // Without default-src nothing restricts scripts, and nothing needs adding.
  if (!added && !hashes.empty() && !default_sources.empty())
    directives.push_back("script-src" + default_sources + hashes);
  std::string out;
  for (const auto& directive : directives) out += (out.empty() ? "" : "; ") + directive;
  return out;
}

std::optional<ServedAsset> find_embedded_asset(std::string_view path, std::string_view policy) {
  path = request_path(path);
  for (size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAsset& asset = kEmbeddedAssets[i];
    if (asset.path != path) continue;
    std::string bytes(asset.size, '\0');
    size_t size = bytes.size();
    if (BrotliDecoderDecompress(
            asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &size,
            reinterpret_cast<uint8_t*>(bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.size) {
      return std::nullopt;
    }
    return ServedAsset{std::move(bytes), std::string(asset.content_type),
                       policy.empty() ? std::string() : page_content_security_policy(policy, path)};
  }
  return std::nullopt;
}

}  // namespace tavro::installer
