// DOCX import and export of a generated 2,000-paragraph document, beside
// mammoth (npm) reading the same file in node, in one run; and the export of
// that document, read from a DOCX with 8 MB of pictures, into an ODT, beside
// its export as a DOCX.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/docx/docx.h"
#include "core/formats/formats.h"
#include "core/util/base64.h"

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

// The document as a DOCX read elsewhere carries it: its styles part and
// pictures it does not model travel with it.
DocxExportPayload read_payload() {
  DocxExportPayload p = generated_payload();
  p.passthrough_parts["word/styles.xml"] = tavro::base64_encode(
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
      "</w:docDefaults></w:styles>");
  std::string picture(8u << 20, '\0');
  uint32_t x = 12345;
  for (char& c : picture) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  p.passthrough_parts["word/media/photo.bin"] = tavro::base64_encode(picture);
  return p;
}

// As the service exports it: the payload it parsed is given up to the
// writer, which crosses in it.
void BM_DocxToOdtExport(benchmark::State& state) {
  const DocxExportPayload payload = read_payload();
  const auto& odt = tavro::formats::file_format(tavro::formats::PackageFormat::kOdt);
  for (auto _ : state) {
    state.PauseTiming();
    DocxExportPayload given = payload;
    state.ResumeTiming();
    auto bytes = tavro::formats::write_document(odt, std::move(given));
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_DocxToOdtExport)->Unit(benchmark::kMillisecond);

// A caller that keeps its payload: the crossing works on a copy.
void BM_DocxToOdtExportKept(benchmark::State& state) {
  const DocxExportPayload payload = read_payload();
  const auto& odt = tavro::formats::file_format(tavro::formats::PackageFormat::kOdt);
  for (auto _ : state) {
    auto bytes = tavro::formats::write_document(odt, payload);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_DocxToOdtExportKept)->Unit(benchmark::kMillisecond);

void BM_DocxReadExport(benchmark::State& state) {
  const DocxExportPayload payload = read_payload();
  for (auto _ : state) {
    auto bytes = build_docx_bytes(payload);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_DocxReadExport)->Unit(benchmark::kMillisecond);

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
