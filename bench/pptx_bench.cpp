// Export and import of a generated 200-slide deck with a picture, a table and
// a chart on every slide. The peer is the bare ZIP round of the same package
// (every entry read, or rewritten), the floor any PPTX reader or writer
// stands on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/pptx/pptx.h"
#include "pptx_deck.h"
#include "core/util/zip.h"

namespace {

using namespace tavro;
using namespace tavro::pptx;
using namespace tavro::deck;

// Poorly compressible bytes behind a PNG signature, like real pictures.
std::string noise_picture(int) {
  static uint32_t state = 7;
  std::string picture = "\x89PNG\r\n\x1a\n";
  while (picture.size() < 24 * 1024) {
    state = state * 1103515245u + 12345u;
    picture += static_cast<char>(state >> 23);
  }
  return picture;
}

const PptxPresentation& deck() {
  static const PptxPresentation d = bench::make_deck(noise_picture);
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
  for (size_t i = 0; i < archive->size(); ++i)
    entries.emplace_back(archive->entry(i).name, *archive->read(i));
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
