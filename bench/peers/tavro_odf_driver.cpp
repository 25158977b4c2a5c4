// Times our ODT, ODP and ODS import and export of a file on disk, so that the
// peer scripts can put them beside LibreOffice reading and writing the same bytes.
//   tavro_odf_driver gen-odt OUT     writes the 2,000-paragraph bench document
//   tavro_odf_driver gen-odp OUT     writes the 200-slide bench deck
//   tavro_odf_driver odt IN OUT      reads IN, writes OUT, prints "read_ms write_ms blocks"
//   tavro_odf_driver odp IN OUT      reads IN, writes OUT, prints "read_ms write_ms slides"
//   tavro_odf_driver ods IN OUT      reads IN, writes OUT, prints "read_ms write_ms cells"
// The bench_odf_driver target; odf_peers.sh and ods_peers.sh build it.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/driver_files.h"
#include "bench/pptx_deck.h"
#include "core/odp/odp.h"
#include "core/ods/ods.h"
#include "core/odt/odt.h"
#include "core/server/server.h"
#include "platform/platform.h"

namespace {

using namespace tavro;

// One buffer of the file's size, as the service's disk routes read.
tavro::Result<std::string> read_file(const std::string& path) {
  auto bytes = tavro::platform::read_whole_file(path);
  if (!bytes) return tavro::fail("cannot open input: " + path + ": " + bytes.error());
  return bytes;
}

using tavro::bench::ms_since;
using tavro::bench::write_file;

// The document of bench/docx_bench.cpp: 2,000 paragraphs, a heading every 50,
// a list item every 7, a small table every 200.
document::DocxExportPayload bench_document() {
  document::DocxExportPayload p;
  p.title = "Bench";
  p.author = "Bench";
  for (int i = 0; i < 2000; ++i) {
    document::DocxParagraph para;
    para.style = i % 50 == 0 ? "h2" : (i % 7 == 0 ? "bullet" : "normal");
    para.align = "left";
    document::DocxRun a;
    a.text = "Paragraph " + std::to_string(i) +
             " of the generated report, with enough words to look real. ";
    document::DocxRun b;
    b.text = "A bold and coloured tail that closes the sentence.";
    b.bold = true;
    para.runs = {a, b};
    p.blocks.emplace_back(std::move(para));
    if (i % 200 == 199) {
      p.blocks.emplace_back(
          document::DocxTable{{{"Region", "Value"}, {"North", std::to_string(i)}}, true});
    }
  }
  return p;
}

// The deck of bench/pptx_bench.cpp without its pictures (the ODP writer
// stores none): 200 slides with a heading, a table, a list and notes.
deck::PptxPresentation bench_deck() {
  deck::PptxPresentation p;
  p.title = "bench.odp";
  p.author = "Bench";
  for (int n = 1; n <= 200; ++n) {
    deck::PptxSlide s;
    s.title = "Slide " + std::to_string(n);
    s.subtitle = "Subtitle of slide " + std::to_string(n);
    s.notes = "Notes for slide " + std::to_string(n);
    auto add = [&](std::string kind, std::string text, double y) {
      return bench::add_element(s, n, std::move(kind), std::move(text), y);
    };
    add("heading", "Heading of slide " + std::to_string(n), 8)->subtext =
        "A subtitle with some words";
    add("table", "t", 50)->table_rows =
        std::vector<std::vector<std::string>>{{"Region", "Sales"}, {"North", "120"}};
    add("list", "Agenda", 70)->list_items = std::vector<std::string>{"One", "Two", "Three"};
    p.slides.push_back(std::move(s));
  }
  return p;
}

tavro::Status run_odt(const std::string& in_path, const std::string& out_path) {
  auto t0 = std::chrono::steady_clock::now();
  auto bytes = read_file(in_path);
  if (!bytes) return tavro::fail(bytes.error());
  auto doc = odf::parse_odt_bytes(*bytes, in_path);
  if (!doc) return tavro::fail(doc.error());
  const double read_ms = ms_since(t0);
  auto t1 = std::chrono::steady_clock::now();
  auto out = odf::build_odt_bytes(document::payload_from_document(*doc));
  if (!out) return tavro::fail(out.error());
  if (auto st = write_file(out_path, *out); !st) return st;
  std::printf("%.1f %.1f %zu\n", read_ms, ms_since(t1), doc->blocks.size());
  return {};
}

tavro::Status run_odp(const std::string& in_path, const std::string& out_path) {
  auto t0 = std::chrono::steady_clock::now();
  auto bytes = read_file(in_path);
  if (!bytes) return tavro::fail(bytes.error());
  auto deck = odf::parse_odp_bytes(*bytes, in_path);
  if (!deck) return tavro::fail(deck.error());
  const double read_ms = ms_since(t0);
  auto t1 = std::chrono::steady_clock::now();
  auto out = odf::build_odp_bytes(*deck);
  if (!out) return tavro::fail(out.error());
  if (auto st = write_file(out_path, *out); !st) return st;
  std::printf("%.1f %.1f %zu\n", read_ms, ms_since(t1), deck->slides.size());
  return {};
}

tavro::Status run_ods(const std::string& in_path, const std::string& out_path) {
  auto t0 = std::chrono::steady_clock::now();
  auto bytes = read_file(in_path);
  if (!bytes) return tavro::fail(bytes.error());
  auto wb = odf::parse_ods_bytes(*bytes, in_path);
  if (!wb) return tavro::fail(wb.error());
  std::string().swap(*bytes);  // read, so let go, as any program would
  const double read_ms = ms_since(t0);
  size_t cells = 0;
  for (const auto& sheet : wb->sheets) cells += sheet.cells.size();
  auto t1 = std::chrono::steady_clock::now();
  auto out = odf::build_ods_bytes(std::move(*wb));
  if (!out) return tavro::fail(out.error());
  if (auto st = write_file(out_path, *out); !st) return st;
  std::printf("%.1f %.1f %zu\n", read_ms, ms_since(t1), cells);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // As the service runs the readers and writers: the heap on large pages
  // where the system offers them, and freed memory kept for reuse.
  tavro::platform::prefer_large_heap_pages(argv);
  tavro::platform::keep_freed_memory(tavro::server::kKeptFreeMemoryBytes);
  const std::string mode = argc > 1 ? argv[1] : "";
  tavro::Status status;
  if (mode == "gen-odt" && argc == 3) {
    status = write_file(argv[2], odf::build_odt_bytes(bench_document()).value());
  } else if (mode == "gen-odp" && argc == 3) {
    status = write_file(argv[2], odf::build_odp_bytes(bench_deck()).value());
  } else if (mode == "odt" && argc == 4) {
    status = run_odt(argv[2], argv[3]);
  } else if (mode == "odp" && argc == 4) {
    status = run_odp(argv[2], argv[3]);
  } else if (mode == "ods" && argc == 4) {
    status = run_ods(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: tavro_odf_driver gen-odt|gen-odp OUT | odt|odp|ods IN OUT\n");
    return 2;
  }
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
