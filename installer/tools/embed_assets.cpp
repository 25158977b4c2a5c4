// Build step: every file below a front-end folder becomes one entry of the
// installer's asset table, keyed by its absolute path ("/index.html") and
// stored Brotli-compressed, written as a C++ source file.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string content_type(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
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
    std::fprintf(stderr, "embed_assets: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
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
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(packed.data()))) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", files[i].c_str());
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
    out << "  {\"" << key << "\", \"" << content_type(files[i]) << "\", std::string_view(reinterpret_cast<const char*>(kAsset"
        << i << "), sizeof kAsset" << i << "), " << fs::file_size(files[i]) << "},\n";
  }
  if (files.empty()) out << "  {\"\", \"\", {}, 0},\n";
  out << "};\nconst size_t kEmbeddedAssetCount = " << files.size() << ";\n\n}  // namespace tavro::installer\n";
  const std::string text = out.str();
  // Unchanged output keeps the program from being rebuilt.
  std::ifstream old(argv[2], std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous == text) return 0;
  std::ofstream write(argv[2], std::ios::binary | std::ios::trunc);
  write << text;
  return write ? 0 : 1;
}
