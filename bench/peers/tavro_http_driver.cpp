// The files and request bodies of bench/peers/http_peers.sh, and the checks
// on what the service answers. Nothing here is timed: the script times the
// HTTP requests themselves.
//   tavro_http_driver gen xlsx|docx|pptx OUT   the bench workbook (100,000 x 10),
//                                              a 2,000-paragraph document, a 200-slide deck
//   tavro_http_driver import-body IN NAME OUT  {"base64": ..., "filename": NAME}
//   tavro_http_driver export-body xlsx|docx|pptx REPLY OUT
//                                              the model of an import reply, as the
//                                              export route takes it
//   tavro_http_driver file-of REPLY OUT        the file of an export reply
//   tavro_http_driver same-workbook REPLY REPLY   "same" when both import replies
//                                              carry the same workbook, else the first difference
//   tavro_http_driver stages BODY              the milliseconds of the export route's steps
//                                              on a workbook export body, in this process
// The bench_http_driver target.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/driver_files.h"
#include "bench/xlsx_workbook.h"
#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "core/util/json_bind.h"
#include "core/util/result.h"
#include "core/xlsx/xlsx.h"

namespace bench_http {

using namespace tavro;

struct WorkbookReply {
  workbook::XlsxWorkbook workbook;
};
constexpr auto json_record(std::type_identity<WorkbookReply>) {
  return json::record<WorkbookReply>("WorkbookReply",
                                     json::field("workbook", &WorkbookReply::workbook));
}
struct DocumentReply {
  document::DocxExportPayload document;
};
constexpr auto json_record(std::type_identity<DocumentReply>) {
  return json::record<DocumentReply>("DocumentReply",
                                     json::field("document", &DocumentReply::document));
}
struct PresentationReply {
  deck::PptxPresentation presentation;
};
constexpr auto json_record(std::type_identity<PresentationReply>) {
  return json::record<PresentationReply>(
      "PresentationReply", json::field("presentation", &PresentationReply::presentation));
}
struct ExportReply {
  std::string base64;
};
constexpr auto json_record(std::type_identity<ExportReply>) {
  return json::record<ExportReply>("ExportReply", json::field("base64", &ExportReply::base64));
}

using bench::read_file;
using bench::write_file;

Result<std::string> generate(std::string_view family) {
  if (family == "xlsx") return xlsx::build_xlsx_bytes(bench::make_workbook());
  if (family == "docx") {
    document::DocxExportPayload payload;
    payload.title = "bench.docx";
    payload.author = "Bench";
    for (int i = 0; i < 2000; ++i) {
      document::DocxParagraph paragraph;
      paragraph.style = i % 50 == 0 ? "heading1" : "normal";
      paragraph.align = "left";
      document::DocxRun run;
      run.text =
          "Paragrafo " + std::to_string(i + 1) +
          ": il documento di prova ripete una frase di lunghezza media, con qualche parola in piu.";
      run.bold = i % 7 == 0;
      paragraph.runs.push_back(std::move(run));
      payload.blocks.emplace_back(std::move(paragraph));
    }
    return docx::build_docx_bytes(payload);
  }
  if (family == "pptx") {
    deck::PptxPresentation deck;
    deck.title = "bench.pptx";
    deck.author = "Bench";
    for (int i = 0; i < 200; ++i) {
      deck::PptxSlide slide;
      slide.id = "slide-" + std::to_string(i + 1);
      slide.title = "Diapositiva " + std::to_string(i + 1);
      slide.layout = "title";
      slide.notes = "Note della diapositiva " + std::to_string(i + 1);
      for (int e = 0; e < 4; ++e) {
        deck::PptxElement element;
        element.id = "e-" + std::to_string(i + 1) + "-" + std::to_string(e);
        element.kind = e == 0 ? "heading" : "text";
        element.text = e == 0 ? slide.title : "Punto " + std::to_string(e) + " della diapositiva";
        element.x = 10;
        element.y = 10 + 20 * e;
        element.w = 80;
        element.h = 15;
        slide.elements.push_back(std::move(element));
      }
      deck.slides.push_back(std::move(slide));
    }
    return pptx::build_pptx_bytes(deck);
  }
  return fail("unknown family: " + std::string(family));
}

template <class Reply, class Model>
Status export_body(const std::string& reply_path, const std::string& out_path,
                   Model Reply::*model) {
  auto text = read_file(reply_path);
  if (!text) return fail(text.error());
  auto reply = json::from_json<Reply>(*text);
  if (!reply) return fail("import reply: " + reply.error());
  return write_file(out_path, json::to_json((*reply).*model));
}

Status run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "gen" && argc == 4) {
    auto bytes = generate(argv[2]);
    if (!bytes) return fail(bytes.error());
    return write_file(argv[3], *bytes);
  }
  if (command == "import-body" && argc == 5) {
    auto bytes = read_file(argv[2]);
    if (!bytes) return fail(bytes.error());
    std::string body = "{\"base64\":\"" + base64_encode(*bytes) + "\",\"filename\":";
    json::write_escaped_string(body, argv[3]);
    body += "}";
    return write_file(argv[4], body);
  }
  if (command == "export-body" && argc == 5) {
    const std::string family = argv[2];
    if (family == "xlsx") return export_body(argv[3], argv[4], &WorkbookReply::workbook);
    if (family == "docx") return export_body(argv[3], argv[4], &DocumentReply::document);
    if (family == "pptx") return export_body(argv[3], argv[4], &PresentationReply::presentation);
    return fail("unknown family: " + family);
  }
  if (command == "file-of" && argc == 4) {
    auto text = read_file(argv[2]);
    if (!text) return fail(text.error());
    auto reply = json::from_json<ExportReply>(*text);
    if (!reply) return fail("export reply: " + reply.error());
    auto bytes = base64_decode(reply->base64);
    if (!bytes) return fail(bytes.error());
    return write_file(argv[3], *bytes);
  }
  if (command == "same-workbook" && argc == 4) {
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
      auto text = read_file(argv[2 + i]);
      if (!text) return fail(text.error());
      auto reply = json::from_json<WorkbookReply>(*text);
      if (!reply) return fail("import reply: " + reply.error());
      texts[i] = json::to_json(reply->workbook);
    }
    if (texts[0] == texts[1]) {
      std::printf("same\n");
      return {};
    }
    size_t at = 0;
    while (at < texts[0].size() && at < texts[1].size() && texts[0][at] == texts[1][at]) ++at;
    std::printf("different at byte %zu: %.80s | %.80s\n", at, texts[0].c_str() + at,
                texts[1].c_str() + at);
    return {};
  }
  if (command == "stages" && argc == 3) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    auto text = read_file(argv[2]);
    if (!text) return fail(text.error());
    const auto t0 = Clock::now();
    auto workbook = json::from_json<workbook::XlsxWorkbook>(*text);
    if (!workbook) return fail("export body: " + workbook.error());
    const auto t1 = Clock::now();
    auto bytes = xlsx::build_xlsx_bytes(std::move(*workbook));
    if (!bytes) return fail(bytes.error());
    const auto t2 = Clock::now();
    std::string reply;
    base64_encode_append(reply, *bytes);
    const auto t3 = Clock::now();
    std::printf("bind %.0f ms, build %.0f ms, base64 %.0f ms\n", ms(t0, t1), ms(t1, t2),
                ms(t2, t3));
    return {};
  }
  return fail("usage: see the head of bench/peers/tavro_http_driver.cpp");
}

}  // namespace bench_http

int main(int argc, char** argv) {
  auto done = bench_http::run(argc, argv);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
