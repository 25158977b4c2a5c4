// Our side of bench/peers/pdf_peers.sh, a plain program without a benchmark
// loop so that /usr/bin/time measures it alone.
//
//   tavro_pdf_driver gen DIR        writes doc.docx (about 100 pages), deck.pptx
//                                   (200 slides with pictures and charts) and
//                                   book.xlsx (100,000 x 10) with our writers
//   tavro_pdf_driver run IN OUT     reads IN with our reader and exports OUT as
//                                   PDF; prints "read_ms pdf_ms pages"
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../pptx_deck.h"
#include "../xlsx_workbook.h"
#include "bench/driver_files.h"
#include "core/docx/docx.h"
#include "core/pdf/pdf.h"
#include "core/pptx/pptx.h"
#include "core/xlsx/xlsx.h"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

void put32(std::string& s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

// A real 160 x 120 RGB picture: a gradient with some noise.
std::string picture(int n) {
  constexpr uint32_t w = 160, h = 120;
  std::string ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string raw;
  uint32_t state = 7u + static_cast<uint32_t>(n);
  for (uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < w; ++x) {
      state = state * 1103515245u + 12345u;
      raw += static_cast<char>(x + (state >> 28));
      raw += static_cast<char>(y * 2);
      raw += static_cast<char>(n * 37);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6);
  packed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

document::DocxExportPayload hundred_pages() {
  document::DocxExportPayload p;
  p.title = "doc.docx";
  p.author = "Bench";
  for (int i = 0; i < 1750; ++i) {
    document::DocxParagraph para;
    para.style = i % 40 == 0 ? "h2" : "normal";
    para.align = "left";
    para.runs.push_back({.text = "Paragraph " + std::to_string(i) +
                                 " of the generated report, with enough words to look real and to "
                                 "wrap over a second line of the page. "});
    para.runs.push_back({.text = "A bold tail that closes the sentence.", .bold = true});
    p.blocks.emplace_back(std::move(para));
    if (i % 100 == 99)
      p.blocks.emplace_back(
          document::DocxTable{{{"Region", "Value"}, {"North", std::to_string(i)}}, true});
  }
  return p;
}

using bench::ms_since;

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 3) {
    const std::string dir = argv[2];
    auto doc = docx::build_docx_bytes(hundred_pages());
    auto deck = pptx::build_pptx_bytes(bench::make_deck(picture));
    auto book = xlsx::build_xlsx_bytes(bench::make_workbook());
    if (!doc || !deck || !book) return std::fprintf(stderr, "writing the inputs failed\n"), 1;
    return write_file(dir + "/doc.docx", *doc) && write_file(dir + "/deck.pptx", *deck) &&
                   write_file(dir + "/book.xlsx", *book)
               ? 0
               : 1;
  }
  if (mode == "run" && argc == 4) {
    const std::string in = argv[2], bytes = read_file(in);
    Result<pdf::PdfFile> file = std::unexpected(std::string("unknown kind"));
    auto t0 = Clock::now();
    double read_ms = 0;
    if (in.ends_with(".docx")) {
      auto doc = docx::parse_docx_bytes(bytes);
      if (!doc) return std::fprintf(stderr, "%s\n", doc.error().c_str()), 1;
      auto payload = document::payload_from_document(*doc);
      read_ms = ms_since(t0);
      t0 = Clock::now();
      file = pdf::build_docx_pdf_bytes(payload);
    } else if (in.ends_with(".pptx")) {
      auto deck = pptx::parse_pptx_bytes(bytes, in);
      if (!deck) return std::fprintf(stderr, "%s\n", deck.error().c_str()), 1;
      read_ms = ms_since(t0);
      t0 = Clock::now();
      file = pdf::build_pptx_pdf_bytes(*deck);
    } else {
      auto book = xlsx::parse_xlsx_bytes(bytes, in);
      if (!book) return std::fprintf(stderr, "%s\n", book.error().c_str()), 1;
      read_ms = ms_since(t0);
      t0 = Clock::now();
      file = pdf::build_xlsx_pdf_bytes(*book);
    }
    if (!file) return std::fprintf(stderr, "%s\n", file.error().c_str()), 1;
    const double pdf_ms = ms_since(t0);
    if (!write_file(argv[3], file->bytes)) return 1;
    std::printf("%.1f %.1f %llu\n", read_ms, pdf_ms, static_cast<unsigned long long>(file->pages));
    return 0;
  }
  std::fprintf(stderr, "usage: tavro_pdf_driver gen DIR | run IN OUT\n");
  return 2;
}
