// Recalculation of a generated workbook of 1,000,000 cells, 100,000 of them
// formulas: row sums and averages over ranges, an arithmetic chain down a
// column and references to another sheet.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "core/calc/calc.h"

namespace {

constexpr int kLiteralRows = 87500;  // A..J: 875,000 literals
constexpr int kFormulaRows = 25000;  // K..N: 100,000 formulas; Data: 25,000 literals

tavro::xlsx::XlsxWorkbook make_workbook() {
  tavro::xlsx::XlsxWorkbook wb;
  wb.sheets.resize(2);
  wb.sheets[0].name = "Sheet1";
  wb.sheets[1].name = "Data";
  auto& cells = wb.sheets[0].cells;
  for (int r = 1; r <= kLiteralRows; ++r) {
    for (char c = 'A'; c <= 'J'; ++c) {
      cells[std::string(1, c) + std::to_string(r)].raw = std::to_string((r * 7 + c) % 1000);
    }
  }
  for (int r = 1; r <= kFormulaRows; ++r) {
    const std::string n = std::to_string(r);
    cells["K" + n].raw = "=SUM(A" + n + ":J" + n + ")";
    cells["L" + n].raw = "=AVERAGE(A" + n + ":E" + n + ")";
    cells["M" + n].raw = r == 1 ? "=K1" : "=K" + n + "+M" + std::to_string(r - 1) + "*0.5";
    cells["N" + n].raw = "=Data!A" + n + "+M" + n;
    wb.sheets[1].cells["A" + n].raw = std::to_string(r % 97);
  }
  return wb;
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_FullRecalculation(benchmark::State& state) {
  auto wb = make_workbook();
  for (auto _ : state) {
    tavro::calc::evaluate_workbook_formulas(wb);
    benchmark::DoNotOptimize(wb.sheets[0].cells.size());
  }
  state.counters["cells"] = 1e6;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_FullRecalculation)->Unit(benchmark::kMillisecond)->Iterations(5);

// One changed input through a batch (the batch recalculates the workbook).
void BM_BatchOneEdit(benchmark::State& state) {
  auto wb = make_workbook();
  tavro::calc::evaluate_workbook_formulas(wb);
  int i = 0;
  for (auto _ : state) {
    std::vector<tavro::calc::XlsxBatchCommand> cmds = {
        tavro::calc::SetCell{"Sheet1", "A1", std::to_string(++i), std::nullopt}};
    auto stats = tavro::calc::execute_xlsx_batch(wb, cmds);
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_BatchOneEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
