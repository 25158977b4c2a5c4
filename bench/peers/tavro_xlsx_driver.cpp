// Times our XLSX import and export of a file on disk, so that the peer script
// can put them beside other programs reading and writing the same bytes.
//   tavro_xlsx_driver gen OUT        writes the 100,000 x 10 bench workbook
//   tavro_xlsx_driver gen-styled OUT the same with a style on every cell
//   tavro_xlsx_driver run IN OUT     reads IN, writes OUT, prints "read_ms write_ms cells"
//   tavro_xlsx_driver cell IN SHEET REF   reads IN (which recalculates), prints "read_ms display"
//   tavro_xlsx_driver recalc IN N SHEET REF EDIT_SHEET EDIT_REF   reads IN, then times N
//                                    stateless recalculations (every cell primed, indexed and
//                                    every formula compiled again), N kept ones (a calculation
//                                    session's recalculate_all) and N one-cell edits of
//                                    EDIT_SHEET!EDIT_REF through that session; prints the
//                                    medians "stateless_ms kept_ms edit_ms display" of SHEET!REF
// The bench_xlsx_driver target; xlsx_peers.sh builds it in a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "bench/driver_files.h"
#include "bench/xlsx_workbook.h"
#include "core/calc/calc.h"
#include "core/server/server.h"
#include "core/util/result.h"
#include "core/xlsx/xlsx.h"
#include "platform/platform.h"

namespace {

using namespace tavro::xlsx;
using tavro::bench::make_workbook;

using tavro::bench::ms_since;
using tavro::bench::read_file;
using tavro::bench::write_file;

tavro::Status run(const std::string& in_path, const std::string& out_path) {
  auto t0 = std::chrono::steady_clock::now();
  auto bytes = read_file(in_path);
  if (!bytes) return tavro::fail(bytes.error());
  auto wb = parse_xlsx_bytes(*bytes, in_path);
  if (!wb) return tavro::fail(wb.error());
  const double read_ms = ms_since(t0);
  size_t cells = 0;
  for (const auto& sheet : wb->sheets) cells += sheet.cells.size();

  auto t1 = std::chrono::steady_clock::now();
  auto out = build_xlsx_bytes(std::move(*wb));
  if (!out) return tavro::fail(out.error());
  if (auto st = write_file(out_path, *out); !st) return st;
  const double write_ms = ms_since(t1);
  std::printf("%.1f %.1f %zu\n", read_ms, write_ms, cells);
  return {};
}

tavro::Status print_cell(const std::string& in_path, const std::string& sheet_name,
                         const std::string& ref) {
  auto t0 = std::chrono::steady_clock::now();
  auto bytes = read_file(in_path);
  if (!bytes) return tavro::fail(bytes.error());
  auto wb = parse_xlsx_bytes(*bytes, in_path);
  if (!wb) return tavro::fail(wb.error());
  const double read_ms = ms_since(t0);
  for (const auto& sheet : wb->sheets) {
    if (sheet.name != sheet_name) continue;
    auto it = sheet.cells.find(ref);
    std::printf("%.1f %s\n", read_ms,
                it == sheet.cells.end() ? "(empty)" : it->second.display.c_str());
    return {};
  }
  return tavro::fail("no such sheet: " + sheet_name);
}

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0 : ms[ms.size() / 2];
}

std::string display_at(const tavro::workbook::XlsxWorkbook& wb, const std::string& sheet_name,
                       const std::string& ref) {
  for (const auto& sheet : wb.sheets) {
    if (sheet.name != sheet_name) continue;
    auto it = sheet.cells.find(ref);
    return it == sheet.cells.end() ? "(empty)" : it->second.display;
  }
  return "(no sheet)";
}

tavro::Status recalc(const std::string& in_path, int repeats, const std::string& sheet,
                     const std::string& ref, const std::string& edit_sheet,
                     const std::string& edit_ref) {
  auto bytes = read_file(in_path);
  if (!bytes) return tavro::fail(bytes.error());
  auto wb = parse_xlsx_bytes(*bytes, in_path);
  if (!wb) return tavro::fail(wb.error());
  std::vector<double> stateless, kept, edits;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    tavro::calc::evaluate_workbook_formulas(*wb);
    stateless.push_back(ms_since(t0));
  }
  const std::string shown = display_at(*wb, sheet, ref);
  tavro::calc::XlsxCalcSession session(*wb);
  session.recalculate_all();
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    session.recalculate_all();
    kept.push_back(ms_since(t0));
  }
  for (int i = 0; i < repeats; ++i) {
    std::vector<tavro::calc::XlsxBatchCommand> cmds = {
        tavro::calc::SetCell{edit_sheet, edit_ref, std::to_string(7 + i % 2), std::nullopt}};
    const auto t0 = std::chrono::steady_clock::now();
    auto done = session.execute(cmds);
    edits.push_back(ms_since(t0));
    if (!done) return tavro::fail(done.error());
  }
  std::printf("%.2f %.2f %.3f %s\n", median(stateless), median(kept), median(edits), shown.c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // As the service runs the readers and writers: the heap on large pages
  // where the system offers them, and freed memory kept for reuse.
  tavro::platform::prefer_large_heap_pages(argv);
  tavro::platform::keep_freed_memory(tavro::server::kKeptFreeMemoryBytes);
  const std::string mode = argc > 1 ? argv[1] : "";
  tavro::Status st = tavro::fail(
      "usage: tavro_xlsx_driver gen OUT | gen-styled OUT | run IN OUT | cell IN SHEET REF | "
      "recalc IN N SHEET REF EDIT_SHEET EDIT_REF");
  if ((mode == "gen" || mode == "gen-styled") && argc == 3) {
    auto bytes = build_xlsx_bytes(make_workbook(mode == "gen-styled"));
    st = bytes ? write_file(argv[2], *bytes) : tavro::fail(bytes.error());
  } else if (mode == "run" && argc == 4) {
    st = run(argv[2], argv[3]);
  } else if (mode == "cell" && argc == 5) {
    st = print_cell(argv[2], argv[3], argv[4]);
  } else if (mode == "recalc" && argc == 8) {
    st = recalc(argv[2], std::max(1, std::atoi(argv[3])), argv[4], argv[5], argv[6], argv[7]);
  }
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  return 0;
}
