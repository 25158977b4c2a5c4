// JSON parsing throughput beside nlohmann-json on the same text: a workbook
// model with a few MB of cells, the shape the service reads most.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/util/json.h"
#include "core/util/json_bind.h"

namespace {

std::string make_workbook_json(int rows, int cols) {
  std::string out = "{\"sheets\":[{\"name\":\"Foglio1\",\"cells\":{";
  bool first = true;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (!first) out += ',';
      first = false;
      std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
      out += "\"" + ref + "\":{\"value\":\"" + std::to_string(r * 1.5 + c) + "\",\"formula\":" +
             (c == 3 ? "\"=SUM(A" + std::to_string(r) + ":C" + std::to_string(r) + ")\"" : "null") +
             ",\"style\":{\"bold\":" + (r % 7 == 0 ? "true" : "false") + ",\"num_fmt\":\"0.00\"}}";
    }
  }
  out += "}}]}";
  return out;
}

const std::string& input() {
  static const std::string text = make_workbook_json(12000, 6);
  return text;
}

struct Style {
  bool bold = false;
  std::string num_fmt;
};
constexpr auto json_record(std::type_identity<Style>) {
  using namespace tavro::json;
  return record<Style>("Style", field("bold", &Style::bold), field("num_fmt", &Style::num_fmt));
}
struct Cell {
  std::string value;
  std::optional<std::string> formula;
  Style style;
};
constexpr auto json_record(std::type_identity<Cell>) {
  using namespace tavro::json;
  return record<Cell>("Cell", field("value", &Cell::value), field("formula", &Cell::formula),
                      field("style", &Cell::style));
}
struct Sheet {
  std::string name;
  std::map<std::string, Cell> cells;
};
constexpr auto json_record(std::type_identity<Sheet>) {
  using namespace tavro::json;
  return record<Sheet>("Sheet", field("name", &Sheet::name), field("cells", &Sheet::cells));
}
struct Book {
  std::vector<Sheet> sheets;
};
constexpr auto json_record(std::type_identity<Book>) {
  using namespace tavro::json;
  return record<Book>("Book", field("sheets", &Book::sheets));
}

void BM_TavroParseValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = tavro::json::parse(input());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}

void BM_TavroBindRecords(benchmark::State& state) {
  for (auto _ : state) {
    auto v = tavro::json::from_json<Book>(input());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(input());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}

void BM_TavroWriteCompact(benchmark::State& state) {
  auto v = *tavro::json::parse(input());
  for (auto _ : state) {
    auto s = tavro::json::to_string(v);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  auto v = nlohmann::json::parse(input());
  for (auto _ : state) {
    auto s = v.dump();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}

}  // namespace

BENCHMARK(BM_TavroParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TavroBindRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TavroWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
