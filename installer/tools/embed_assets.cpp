// Build step: every file below a front-end folder becomes one entry of the
// installer's asset table, keyed by its absolute path ("/index.html") and
// stored Brotli-compressed, written as a C++ source file. Beside the files
// the table carries the script hashes that the window adds to a page's
// policy: one for the script the window puts into every page, and one for
// each inline script of each HTML page.
#include "installer/page_script.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string content_type(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// "'sha256-<base64>'", the policy's source for a script of exactly these bytes.
std::string script_hash_source(std::string_view script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The bodies of the page's inline scripts: script elements without a src.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string tag = folded.substr(at, tag_end - at);
    bool has_src = false;
    for (size_t p = tag.find("src"); p != std::string::npos; p = tag.find("src", p + 3)) {
      const char before = tag[p - 1];
      const size_t after = tag.find_first_not_of(" \t\r\n", p + 3);
      if ((before == ' ' || before == '\t' || before == '\n' || before == '\r') &&
          after != std::string::npos && tag[after] == '=') {
        has_src = true;
      }
    }
    if (!has_src) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || sodium_init() < 0) {
    std::fprintf(stderr, "Usage: embed_assets <front_end_dir> <out.cpp>\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "embed_assets: cannot list %s: %s\n", root.string().c_str(),
                 ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  std::ostringstream out;
  out << "// Generated from the installer's front-end folder; do not edit.\n"
         "#include \"installer/assets.h\"\n\nnamespace tavro::installer {\n\nnamespace {\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string packed(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(packed.data()))) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", files[i].string().c_str());
      return 1;
    }
    packed.resize(size);
    out << "constexpr unsigned char kAsset" << i << "[] = {";
    for (size_t b = 0; b < packed.size(); ++b) {
      if (b % 24 == 0) out << "\n  ";
      out << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ",";
    }
    out << "\n};\n";
  }
  out << "\n}  // namespace\n\nconst EmbeddedAsset kEmbeddedAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    std::string key = "/" + fs::relative(files[i], root).generic_string();
    out << "  {\"" << key << "\", \"" << content_type(files[i])
        << "\", std::string_view(reinterpret_cast<const char*>(kAsset" << i << "), sizeof kAsset"
        << i << "), " << fs::file_size(files[i]) << "},\n";
  }
  if (files.empty()) out << "  {\"\", \"\", {}, 0},\n";
  out << "};\nconst size_t kEmbeddedAssetCount = " << files.size() << ";\n\n";
  // The window's own script in every page: the one hash for the whole program.
  out << "const std::string_view kGlobalScriptHashes[] = {"
      << std::quoted(script_hash_source(tavro::installer::installer_page_script()))
      << "};\nconst size_t kGlobalScriptHashCount = 1;\n\n";
  size_t page_hashes = 0;
  out << "const PageScriptHash kPageScriptHashes[] = {\n";
  for (const auto& file : files) {
    if (lower(file.extension().string()) != ".html") continue;
    std::ifstream in(file, std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "/" + fs::relative(file, root).generic_string();
    for (const auto& script : inline_scripts(html)) {
      out << "  {" << std::quoted(key) << ", " << std::quoted(script_hash_source(script)) << "},\n";
      ++page_hashes;
    }
  }
  if (page_hashes == 0) out << "  {\"\", \"\"},\n";
  out << "};\nconst size_t kPageScriptHashCount = " << page_hashes
      << ";\n\n}  // namespace tavro::installer\n";
  const std::string text = out.str();
  // Unchanged output keeps the program from being rebuilt.
  std::ifstream old(argv[2], std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous == text) return 0;
  std::ofstream write(argv[2], std::ios::binary | std::ios::trunc);
  write << text;
  return write ? 0 : 1;
}
