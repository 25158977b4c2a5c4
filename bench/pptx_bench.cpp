// Export and import of a generated 200-slide deck with a picture, a table and
// a chart on every slide. The peer is the bare ZIP round of the same package
// (every entry read, or rewritten), the floor any PPTX reader or writer
// stands on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "core/util/zip.h"

namespace {

using namespace tavro;
using namespace tavro::pptx;

PptxPresentation big_deck() {
  PptxPresentation p;
  p.title = "bench.pptx";
  p.author = "Bench";
  p.engine = "bench";
  uint32_t state = 7;
  for (int n = 1; n <= 200; ++n) {
    std::string picture = "\x89PNG\r\n\x1a\n";
    while (picture.size() < 24 * 1024) {  // poorly compressible, like real pictures
      state = state * 1103515245u + 12345u;
      picture += static_cast<char>(state >> 23);
    }
    PptxSlide s;
    s.id = "slide-" + std::to_string(n);
    s.title = "Slide " + std::to_string(n);
    s.layout = "split";
    s.notes = "Notes for slide " + std::to_string(n);
    auto add = [&](std::string kind, std::string text, double y) {
      PptxElement e;
      e.id = "el-" + std::to_string(n) + "-" + std::to_string(s.elements.size() + 1);
      e.kind = std::move(kind);
      e.text = std::move(text);
      e.x = 8;
      e.y = y;
      e.w = 40;
      e.h = 16;
      s.elements.push_back(std::move(e));
      return &s.elements.back();
    };
    add("heading", "Heading of slide " + std::to_string(n), 8)->subtext = "A subtitle with some words";
    add("image", "picture", 30)->image_url = "data:image/png;base64," + base64_encode(picture);
    add("table", "t", 50)->table_rows = {{"Region", "Sales"}, {"North", "120"}, {"South", "95"}};
    add("chart", "Chart", 70)->table_rows = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
    p.slides.push_back(std::move(s));
  }
  return p;
}

const PptxPresentation& deck() {
  static const PptxPresentation d = big_deck();
  return d;
}

const std::string& bytes() {
  static const std::string b = *build_pptx_bytes(deck());
  return b;
}

void BM_PptxExport(benchmark::State& state) {
  for (auto _ : state) {
    auto out = build_pptx_bytes(deck());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes().size()));
}

void BM_PptxImport(benchmark::State& state) {
  for (auto _ : state) {
    auto out = parse_pptx_bytes(bytes(), "bench.pptx");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes().size()));
}

void BM_PeerZipReadAll(benchmark::State& state) {
  for (auto _ : state) {
    auto archive = zip::Archive::open(bytes());
    for (size_t i = 0; i < archive->size(); ++i) benchmark::DoNotOptimize(archive->read(i));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes().size()));
}

void BM_PeerZipRewrite(benchmark::State& state) {
  auto archive = zip::Archive::open(bytes());
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t i = 0; i < archive->size(); ++i) entries.emplace_back(archive->entry(i).name, *archive->read(i));
  for (auto _ : state) {
    zip::Writer w;
    for (const auto& [name, data] : entries) (void)w.add(name, data);
    benchmark::DoNotOptimize(w.finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes().size()));
}

BENCHMARK(BM_PptxExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PptxImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerZipRewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerZipReadAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
