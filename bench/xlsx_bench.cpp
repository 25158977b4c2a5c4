// Import and export of a large generated workbook: 100,000 rows of five texts
// and five numbers. Peak memory is the process's, reported once per scenario.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "bench/xlsx_workbook.h"
#include "core/xlsx/xlsx.h"

namespace {

using namespace tavro::xlsx;
using namespace tavro::workbook;
using tavro::bench::make_workbook;

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

const std::string& package_bytes() {
  static const std::string bytes = *build_xlsx_bytes(make_workbook());
  return bytes;
}

void BM_XlsxImport(benchmark::State& state) {
  const std::string& bytes = package_bytes();
  for (auto _ : state) {
    auto wb = parse_xlsx_bytes(bytes, "bench.xlsx");
    benchmark::DoNotOptimize(wb);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["package_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_XlsxImport)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XlsxExport(benchmark::State& state) {
  const XlsxWorkbook wb = make_workbook();
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = build_xlsx_bytes(wb);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_XlsxExport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
