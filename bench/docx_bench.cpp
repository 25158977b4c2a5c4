// DOCX import and export of a generated 2,000-paragraph document, beside
// mammoth (npm) reading the same file in node, in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/docx/docx.h"

namespace {

using namespace tavro::docx;
using namespace tavro::document;

constexpr int kParagraphs = 2000;

DocxExportPayload generated_payload() {
  DocxExportPayload p;
  p.title = "Bench";
  p.author = "Bench";
  for (int i = 0; i < kParagraphs; ++i) {
    DocxParagraph para;
    para.style = i % 50 == 0 ? "h2" : (i % 7 == 0 ? "bullet" : "normal");
    para.align = "left";
    DocxRun a;
    a.text = "Paragraph " + std::to_string(i) +
             " of the generated report, with enough words to look real. ";
    DocxRun b;
    b.text = "A bold and coloured tail that closes the sentence.";
    b.bold = true;
    b.color = "#F98105";
    para.runs = {a, b};
    p.blocks.emplace_back(std::move(para));
    if (i % 200 == 199)
      p.blocks.emplace_back(DocxTable{{{"Region", "Value"}, {"North", std::to_string(i)}}, true});
  }
  return p;
}

const std::string& package_bytes() {
  static const std::string bytes = build_docx_bytes(generated_payload()).value();
  return bytes;
}

void BM_DocxImport(benchmark::State& state) {
  const std::string& bytes = package_bytes();
  for (auto _ : state) {
    auto doc = parse_docx_bytes(bytes);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DocxImport)->Unit(benchmark::kMillisecond);

void BM_DocxExport(benchmark::State& state) {
  const DocxExportPayload payload = generated_payload();
  for (auto _ : state) {
    auto bytes = build_docx_bytes(payload);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(package_bytes().size()));
}
BENCHMARK(BM_DocxExport)->Unit(benchmark::kMillisecond);

// The peer: mammoth.convertToHtml on the same file, timed inside node after a
// warm-up so that node's start-up is not counted. Set TAVRO_INTEROP_DIR to
// the folder whose node_modules holds mammoth (default tests/interop).
void BM_MammothImport(benchmark::State& state) {
  const char* dir_env = std::getenv("TAVRO_INTEROP_DIR");
  const std::string dir = dir_env ? dir_env : "tests/interop";
  if (!std::filesystem::exists(dir + "/node_modules/mammoth")) {
    state.SkipWithError("mammoth not found (set TAVRO_INTEROP_DIR)");
    return;
  }
  const auto file = std::filesystem::temp_directory_path() / "tavro_docx_bench.docx";
  std::ofstream(file, std::ios::binary) << package_bytes();
  const int reads = 10;
  const std::string script =
      "const m=require('mammoth');const fs=require('fs');const b=fs.readFileSync(process.argv[1]);"
      "(async()=>{await m.convertToHtml({buffer:b});const t=process.hrtime.bigint();"
      "for(let i=0;i<" +
      std::to_string(reads) +
      ";i++)await m.convertToHtml({buffer:b});"
      "console.log(Number(process.hrtime.bigint()-t)/1e9);})()";
  for (auto _ : state) {
    const std::string cmd =
        "cd '" + dir + "' && node -e \"" + script + "\" '" + file.string() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("cannot start node");
      return;
    }
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, pipe) != nullptr;
    pclose(pipe);
    if (!got) {
      state.SkipWithError("node gave no timing");
      return;
    }
    state.SetIterationTime(std::strtod(buf, nullptr) / reads);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(package_bytes().size()));
}
BENCHMARK(BM_MammothImport)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
