// Helpers of the PDF suites: a small PNG writer for picture fixtures, the
// external readers (qpdf, poppler) run on a written file, and a page
// rasteriser that reports where ink is.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::pdf::testing {

namespace fs = std::filesystem;

inline bool has_tool(const std::string& tool) { return test_support::have_program(tool); }

using test_support::quote;

using test_support::read_file;
using test_support::write_file;

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error
};

inline CommandResult run(const std::string& command) {
  CommandResult r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A scratch folder of this process, removed when it exits (unless
// TAVRO_KEEP_TEST_FILES is set, to look at the files).
inline fs::path scratch_dir(const std::string& name) {
  struct Cleanup {
    std::vector<fs::path> dirs;
    ~Cleanup() {
      if (std::getenv("TAVRO_KEEP_TEST_FILES")) return;
      std::error_code ec;
      for (const auto& d : dirs) fs::remove_all(d, ec);
    }
  };
  static Cleanup cleanup;
  fs::path dir = fs::temp_directory_path() / ("tavro_pdf_" + name + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  cleanup.dirs.push_back(dir);
  return dir;
}

inline bool have_readers() {
  static const bool ok = has_tool("qpdf") && has_tool("pdftotext") && has_tool("pdffonts") &&
                         has_tool("pdfinfo") && has_tool("pdftoppm");
  return ok;
}

using test_support::squash;

// A rasterised page: RGB bytes, row by row from the top.
struct Raster {
  int width = 0, height = 0;
  std::string rgb;
  // Pixels in the rectangle (page fractions from the top-left) that are not
  // near white.
  size_t ink(double fx0, double fy0, double fx1, double fy1) const {
    size_t count = 0;
    for (int y = static_cast<int>(fy0 * height); y < static_cast<int>(fy1 * height); ++y) {
      for (int x = static_cast<int>(fx0 * width); x < static_cast<int>(fx1 * width); ++x) {
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * width + x) * 3;
        if (p[0] < 230 || p[1] < 230 || p[2] < 230) ++count;
      }
    }
    return count;
  }
  // The colour at a page fraction.
  std::array<int, 3> at(double fx, double fy) const {
    const int x = static_cast<int>(fx * width), y = static_cast<int>(fy * height);
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

// Page `page` (from 1) of the PDF at 36 dpi, through pdftoppm's PPM output.
inline Raster rasterise(const fs::path& pdf, int page, int dpi = 36) {
  Raster r;
  const fs::path out = pdf.parent_path() / (pdf.stem().string() + "_r");
  const std::string p = std::to_string(page);
  if (run("pdftoppm -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " -singlefile " +
          quote(pdf.string()) + " " + quote(out.string()))
          .status != 0) {
    return r;
  }
  const std::string ppm = read_file(out.string() + ".ppm");
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  r.rgb = ppm.substr(static_cast<size_t>(in.tellg()));
  if (magic != "P6" || r.rgb.size() < size_t(r.width) * r.height * 3) r = {};
  return r;
}

// --- A small PNG writer -----------------------------------------------------------

inline void put32(std::string& s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
}

inline void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

struct PngSpec {
  uint32_t width = 1, height = 1;
  uint8_t bit_depth = 8;
  uint8_t colour_type = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlaced = false;
  std::string palette = {};  // RGB triples
  std::string trns = {};
  // Samples row by row, already packed to the bit depth (bytes per row
  // without the filter byte); for 16-bit, big-endian pairs.
  std::vector<std::string> rows = {};
};

inline size_t png_channels(uint8_t colour_type) {
  switch (colour_type) {
    case 0:
    case 3: return 1;
    case 2: return 3;
    case 4: return 2;
    default: return 4;
  }
}

// Interlacing only for depths of 8 and 16 (whole-byte pixels).
inline std::string write_png(const PngSpec& s) {
  std::string png = "\x89PNG\r\n\x1A\n";
  std::string ihdr;
  put32(ihdr, s.width);
  put32(ihdr, s.height);
  ihdr += static_cast<char>(s.bit_depth);
  ihdr += static_cast<char>(s.colour_type);
  ihdr += '\0';
  ihdr += '\0';
  ihdr += static_cast<char>(s.interlaced ? 1 : 0);
  chunk(png, "IHDR", ihdr);
  if (!s.palette.empty()) chunk(png, "PLTE", s.palette);
  if (!s.trns.empty()) chunk(png, "tRNS", s.trns);
  std::string raw;
  if (!s.interlaced) {
    for (const auto& row : s.rows) raw += '\0' + row;
  } else {
    const size_t bpp = png_channels(s.colour_type) * s.bit_depth / 8;
    const int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    const int dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
      for (uint32_t y = y0[pass]; y < s.height; y += dy[pass]) {
        std::string line;
        for (uint32_t x = x0[pass]; x < s.width; x += dx[pass])
          line += s.rows[y].substr(x * bpp, bpp);
        if (!line.empty()) raw += '\0' + line;
      }
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6);
  packed.resize(size);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

inline std::string inflate_all(std::string_view data) {
  std::string out(1 << 20, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

// A solid RGB picture.
inline std::string solid_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  PngSpec s;
  s.width = w;
  s.height = h;
  for (uint32_t y = 0; y < h; ++y) {
    std::string row;
    for (uint32_t x = 0; x < w; ++x)
      row += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    s.rows.push_back(row);
  }
  return write_png(s);
}

}  // namespace tavro::pdf::testing
