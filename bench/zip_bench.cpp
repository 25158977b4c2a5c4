// Inflate and deflate of one XML-like part of a few megabytes: our archive
// reader and writer beside zlib on the same bytes. Then a worksheet part of
// about 50 MB added in one call and in parallel pieces on 1, 2 and 8 threads.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "core/util/zip.h"

namespace {

std::string sheet_xml() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>";
  char row_digits[24];
  char value_digits[24];
  uint32_t state = 12345;
  for (int row = 1; xml.size() < (4u << 20); ++row) {
    auto r = std::to_chars(row_digits, row_digits + sizeof row_digits, row);
    xml += "<row r=\"";
    xml.append(row_digits, r.ptr);
    xml += "\">";
    for (char col = 'A'; col <= 'H'; ++col) {
      state = state * 1103515245u + 12345u;
      auto v = std::to_chars(value_digits, value_digits + sizeof value_digits, state >> 12);
      xml += "<c r=\"";
      xml += col;
      xml.append(row_digits, r.ptr);
      xml += "\" s=\"1\"><v>";
      xml.append(value_digits, v.ptr);
      xml += "</v></c>";
    }
    xml += "</row>";
  }
  xml += "</sheetData></worksheet>";
  return xml;
}

const std::string& xml() {
  static const std::string text = sheet_xml();
  return text;
}

const std::string& archive_bytes() {
  static const std::string zip = [] {
    tavro::zip::Writer writer;
    (void)writer.add("xl/worksheets/sheet1.xml", xml());
    return writer.finish().value_or("");
  }();
  return zip;
}

// The raw Deflate stream of the single entry, right after its local header.
std::string_view deflated() {
  const std::string& zip = archive_bytes();
  auto archive = tavro::zip::Archive::open(zip);
  const size_t name_length = archive->entry(0).name.size();
  return std::string_view(zip).substr(30 + name_length, archive->entry(0).compressed_size);
}

void BM_InflateOurs(benchmark::State& state) {
  const std::string& zip = archive_bytes();
  for (auto _ : state) {
    auto archive = tavro::zip::Archive::open(zip);
    auto content = archive->read(size_t{0});
    benchmark::DoNotOptimize(content->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml().size()));
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state) {
  const std::string_view in = deflated();
  std::string out;
  for (auto _ : state) {
    out.resize(xml().size());
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib inflate failed");
    inflateEnd(&z);
    out.resize(z.total_out);
    // Same work as the reader: the CRC of what came out.
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(out.data()), out.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml().size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

void BM_DeflateOurs(benchmark::State& state) {
  size_t packed = 0;
  for (auto _ : state) {
    tavro::zip::Writer writer;
    (void)writer.add("xl/worksheets/sheet1.xml", xml());
    auto zip = writer.finish();
    packed = zip->size();
    benchmark::DoNotOptimize(zip->data());
  }
  state.counters["bytes_out"] = static_cast<double>(packed);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml().size()));
}
BENCHMARK(BM_DeflateOurs)->Unit(benchmark::kMillisecond);

void BM_DeflateZlib(benchmark::State& state) {
  const std::string& in = xml();
  std::string out;
  size_t packed = 0;
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, in.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib deflate failed");
    packed = z.total_out;
    deflateEnd(&z);
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_out"] = static_cast<double>(packed);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_DeflateZlib)->Unit(benchmark::kMillisecond);

// Rows of one inline string and one number, the shape the workbook writer emits.
std::string large_sheet_xml() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>";
  xml.reserve(size_t{51} << 20);
  char digits[24];
  for (int row = 1; xml.size() < (size_t{50} << 20); ++row) {
    auto r = std::to_chars(digits, digits + sizeof digits, row);
    const std::string_view n(digits, r.ptr - digits);
    xml += "<row r=\"";
    xml += n;
    xml += "\"><c r=\"A";
    xml += n;
    xml += "\" t=\"inlineStr\"><is><t>testo ";
    xml += n;
    xml += "</t></is></c><c r=\"B";
    xml += n;
    xml += "\"><v>";
    xml += n;
    xml += "</v></c></row>";
  }
  xml += "</sheetData></worksheet>";
  return xml;
}

const std::string& large_xml() {
  static const std::string text = large_sheet_xml();
  return text;
}

void BM_AddSheetSingle(benchmark::State& state) {
  const std::string& in = large_xml();
  size_t packed = 0;
  for (auto _ : state) {
    tavro::zip::Writer writer;
    if (!writer.add("xl/worksheets/sheet1.xml", in, {tavro::zip::Method::kDeflate, 6})) {
      state.SkipWithError("add failed");
    }
    auto zip = writer.finish();
    packed = zip->size();
    benchmark::DoNotOptimize(zip->data());
  }
  state.counters["bytes_out"] = static_cast<double>(packed);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_AddSheetSingle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddSheetParallel(benchmark::State& state) {
  const std::string& in = large_xml();
  const auto threads = static_cast<unsigned>(state.range(0));
  size_t packed = 0;
  for (auto _ : state) {
    tavro::zip::Writer writer;
    if (!writer.add_entry_parallel("xl/worksheets/sheet1.xml", in, 6, threads)) {
      state.SkipWithError("add_entry_parallel failed");
    }
    auto zip = writer.finish();
    packed = zip->size();
    benchmark::DoNotOptimize(zip->data());
  }
  state.counters["bytes_out"] = static_cast<double>(packed);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_AddSheetParallel)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
