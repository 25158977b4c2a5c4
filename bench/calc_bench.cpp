// Recalculation of a generated workbook of 1,000,000 cells, 100,000 of them
// formulas: row sums and averages over ranges, an arithmetic chain down a
// column, references to another sheet, lookups into a small table there
// (from its own sheet and from Sheet1), and whole-column sums.
// bench/peers/calc_peers.mjs writes the same workbook for the peers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/calc/calc.h"

namespace {

constexpr int kLiteralRows = 87480;    // A..J: 874,800 literals
constexpr int kFormulaRows = 25000;    // K..N: 95,000 formulas; Data!A: 25,000 literals
constexpr int kTableRows = 100;        // Data!C1:D100, the lookup table: 200 literals
constexpr int kLookupEvery = 5;        // rows with a lookup on Data!B instead of an L average
constexpr int kCrossLookupEvery = 50;  // rows with a lookup from Sheet1!P into Data

// Keys 0..99 in ascending order: a key text found inside a cell's display is
// then only ever found in the cell equal to it, as exact lookups want.
std::string lookup_formula(int r) {
  const std::string n = std::to_string(r);
  if (r % (2 * kLookupEvery) == 0) return "=VLOOKUP(A" + n + ",C1:D100,2,0)";
  return "=INDEX(D1:D100,MATCH(A" + n + ",C1:C100,0))";
}

// Lookups from Sheet1 into the table on the Data sheet.
std::string cross_lookup_formula(int r) {
  const std::string n = std::to_string(r);
  return "=VLOOKUP(Data!A" + n + ",Data!C1:D100,2,0)+INDEX(Data!D1:D100,MATCH(Data!A" + n +
         ",Data!C1:C100,0))";
}

tavro::workbook::XlsxWorkbook make_workbook() {
  tavro::workbook::XlsxWorkbook wb;
  wb.sheets.resize(2);
  wb.sheets[0].name = "Sheet1";
  wb.sheets[1].name = "Data";
  auto& cells = wb.sheets[0].cells;
  auto& data = wb.sheets[1].cells;
  for (int r = 1; r <= kLiteralRows; ++r) {
    for (char c = 'A'; c <= 'J'; ++c) {
      cells[std::string(1, c) + std::to_string(r)].raw = std::to_string((r * 7 + c) % 1000);
    }
  }
  for (int r = 1; r <= kTableRows; ++r) {
    data["C" + std::to_string(r)].raw = std::to_string(r - 1);
    data["D" + std::to_string(r)].raw = std::to_string((r * 37) % 101);
  }
  for (int r = 1; r <= kFormulaRows; ++r) {
    const std::string n = std::to_string(r);
    const bool lookup = r % kLookupEvery == 0;
    cells["K" + n].raw = "=SUM(A" + n + ":J" + n + ")";
    if (!lookup) cells["L" + n].raw = "=AVERAGE(A" + n + ":E" + n + ")";
    cells["M" + n].raw = r == 1 ? "=K1" : "=K" + n + "+M" + std::to_string(r - 1) + "*0.5";
    cells["N" + n].raw = (lookup ? "=Data!B" : "=Data!A") + n + "+M" + n;
    data["A" + n].raw = std::to_string(r % 97);
    if (lookup) data["B" + n].raw = lookup_formula(r);
    // Whole-column sums over each literal column and over the Data sheet.
    if (r <= 10) {
      const std::string col(1, static_cast<char>('A' + r - 1));
      cells["O" + n].raw = "=SUM(" + col + ":" + col + ")";
    }
    if (r == 11) cells["O11"].raw = "=SUM(Data!A:A)";
    if (r == 12) cells["O12"].raw = "=SUM(Data!$C:$D)";
    if (r % kCrossLookupEvery == 0) cells["P" + n].raw = cross_lookup_formula(r);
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

// The middle one of the times of a run's iterations, in milliseconds: on a
// machine shared with other work a single slow iteration moves the mean
// far, the median hardly.
double median_ms(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// A recalculation of a workbook calculated once already, as the peers' are
// when theirs is timed (HyperFormula computes while it builds; LibreOffice's
// repeats of calculateAll after a first one). The first calculation of the
// freshly made cells is BM_FirstCalculation.
void BM_FullRecalculation(benchmark::State& state) {
  auto wb = make_workbook();
  tavro::calc::evaluate_workbook_formulas(wb);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    tavro::calc::evaluate_workbook_formulas(wb);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(wb.sheets[0].cells.size());
  }
  state.counters["median_ms"] = median_ms(ms);
  state.counters["cells"] = 1e6;
  state.counters["N25000"] = *wb.sheets[0].cells.at("N25000").numeric;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_FullRecalculation)->Unit(benchmark::kMillisecond)->Iterations(9);

// Every formula evaluated again through a calculation session kept from a
// first calculation, as LibreOffice's repeats of calculateAll recompute the
// formulas of the document it keeps loaded: the compiled formulas, the cell
// index and what each formula read are the session's already.
void BM_KeptRecalculation(benchmark::State& state) {
  auto wb = make_workbook();
  tavro::calc::XlsxCalcSession session(wb);
  session.recalculate_all();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    session.recalculate_all();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(wb.sheets[0].cells.size());
  }
  state.counters["median_ms"] = median_ms(ms);
  state.counters["evaluated"] = static_cast<double>(session.last_run().evaluated);
  state.counters["N25000"] = *wb.sheets[0].cells.at("N25000").numeric;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_KeptRecalculation)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_FirstCalculation(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto wb = make_workbook();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    tavro::calc::evaluate_workbook_formulas(wb);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(wb.sheets[0].cells.size());
    state.PauseTiming();
    wb = {};
    state.ResumeTiming();
  }
  state.counters["median_ms"] = median_ms(ms);
}
BENCHMARK(BM_FirstCalculation)->Unit(benchmark::kMillisecond)->Iterations(3);

// One changed input (Sheet1!A1) through a session kept between batches: only
// what depends on it is evaluated again.
void BM_BatchOneEdit(benchmark::State& state) {
  auto wb = make_workbook();
  tavro::calc::XlsxCalcSession session(wb);
  int i = 0;
  for (auto _ : state) {
    std::vector<tavro::calc::XlsxBatchCommand> cmds = {
        tavro::calc::SetCell{"Sheet1", "A1", std::to_string(++i), std::nullopt}};
    auto stats = session.execute(cmds);
    benchmark::DoNotOptimize(stats);
  }
  state.counters["evaluated"] = static_cast<double>(session.last_run().evaluated);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_BatchOneEdit)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same edit through the one-shot batch, which recalculates everything.
void BM_OneShotBatchOneEdit(benchmark::State& state) {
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
BENCHMARK(BM_OneShotBatchOneEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
