// Tokenizing a large worksheet and a large document part beside pugixml.
// pugixml builds its whole tree; we walk every event and every attribute,
// which is what a format reader does at least.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "core/util/xml.h"

namespace {

std::string col_name(int c) { return std::string(1, static_cast<char>('A' + c)); }

std::string make_sheet(int rows) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"A1:J" +
      std::to_string(rows) + "\"/><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    std::string rn = std::to_string(r);
    x += "<row r=\"" + rn + "\" spans=\"1:10\">";
    for (int c = 0; c < 10; ++c) {
      std::string ref = col_name(c) + rn;
      if (c % 3 == 0) {
        x += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(r * 7 % 1000) + "</v></c>";
      } else if (c % 3 == 1) {
        x += "<c r=\"" + ref + "\" s=\"2\"><v>" + std::to_string(r * 31.25 + c) + "</v></c>";
      } else {
        x += "<c r=\"" + ref + "\"><f>SUM(B" + rn + ":C" + rn + ")</f><v>" + std::to_string(r * 2) +
             "</v></c>";
      }
    }
    x += "</row>";
  }
  x += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
       "bottom=\"0.75\"/></worksheet>";
  return x;
}

std::string make_document(int paragraphs) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int p = 0; p < paragraphs; ++p) {
    x += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc "
         "w:val=\"both\"/></w:pPr>";
    x += "<w:r><w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr><w:t>Paragraph " + std::to_string(p) +
         " opens with bold words</w:t></w:r>";
    x +=
        "<w:r><w:t xml:space=\"preserve\"> and goes on with a longer run of plain text, the kind a "
        "report holds, with R&amp;D figures &lt;10% and a quote &quot;here&quot;. </w:t></w:r>";
    x += "</w:p>\n";
  }
  x += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
  return x;
}

const std::string& sheet() {
  static const std::string s = make_sheet(10000);
  return s;
}
const std::string& document() {
  static const std::string s = make_document(10000);
  return s;
}

size_t walk(std::string_view text, bool resolve) {
  tavro::xml::Reader reader(text);
  size_t seen = 0;
  std::string buf;
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == tavro::xml::EventKind::kEof) break;
    seen += ev->raw.size();
    if (resolve && ev->kind == tavro::xml::EventKind::kText) {
      buf.clear();
      (void)tavro::xml::unescape_append(ev->raw, buf);
      seen += buf.size();
    }
    auto attrs = ev->attributes();
    for (auto a = attrs.next(); a; a = attrs.next()) {
      if (!*a) continue;
      seen += (*a)->local_name().size() + (*a)->raw_value.size();
      if (resolve) {
        buf.clear();
        (void)tavro::xml::unescape_append((*a)->raw_value, buf);
        seen += buf.size();
      }
    }
  }
  return seen;
}

void run_ours(benchmark::State& state, const std::string& text, bool resolve) {
  for (auto _ : state) benchmark::DoNotOptimize(walk(text, resolve));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void run_pugixml(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    pugi::xml_document doc;
    auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
    benchmark::DoNotOptimize(r.status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Sheet_Tavro_Walk(benchmark::State& s) { run_ours(s, sheet(), false); }
void BM_Sheet_Tavro_WalkUnescape(benchmark::State& s) { run_ours(s, sheet(), true); }
void BM_Sheet_Pugixml_Parse(benchmark::State& s) { run_pugixml(s, sheet()); }
void BM_Document_Tavro_Walk(benchmark::State& s) { run_ours(s, document(), false); }
void BM_Document_Tavro_WalkUnescape(benchmark::State& s) { run_ours(s, document(), true); }
void BM_Document_Pugixml_Parse(benchmark::State& s) { run_pugixml(s, document()); }

BENCHMARK(BM_Sheet_Tavro_Walk);
BENCHMARK(BM_Sheet_Tavro_WalkUnescape);
BENCHMARK(BM_Sheet_Pugixml_Parse);
BENCHMARK(BM_Document_Tavro_Walk);
BENCHMARK(BM_Document_Tavro_WalkUnescape);
BENCHMARK(BM_Document_Pugixml_Parse);

}  // namespace

BENCHMARK_MAIN();
