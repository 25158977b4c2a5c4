// Times our ODS import and export of a file on disk, so that the peer script
// can put them beside LibreOffice reading and writing the same bytes.
//   tavro_ods_driver run IN OUT   reads IN, writes OUT, prints "read_ms write_ms cells"
// The bench_ods_driver target; ods_peers.sh builds it in a Release build.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/odf/odf.h"
#include "core/util/result.h"

namespace {

tavro::Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tavro::fail("cannot open input: " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

tavro::Status run(const std::string& in_path, const std::string& out_path) {
  auto t0 = std::chrono::steady_clock::now();
  auto bytes = read_file(in_path);
  if (!bytes) return tavro::fail(bytes.error());
  auto wb = tavro::odf::parse_ods_bytes(*bytes, in_path);
  if (!wb) return tavro::fail(wb.error());
  const double read_ms = ms_since(t0);
  size_t cells = 0;
  for (const auto& sheet : wb->sheets) cells += sheet.cells.size();

  auto t1 = std::chrono::steady_clock::now();
  auto out = tavro::odf::build_ods_bytes(std::move(*wb));
  if (!out) return tavro::fail(out.error());
  std::ofstream file(out_path, std::ios::binary);
  file.write(out->data(), static_cast<std::streamsize>(out->size()));
  if (!file) return tavro::fail("cannot write output: " + out_path);
  file.close();
  const double write_ms = ms_since(t1);
  std::printf("%.1f %.1f %zu\n", read_ms, write_ms, cells);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  tavro::Status st = tavro::fail("usage: tavro_ods_driver run IN OUT");
  if (mode == "run" && argc == 4) st = run(argv[2], argv[3]);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  return 0;
}
