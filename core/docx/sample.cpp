#include "core/docx/docx.h"

#include "core/util/number_text.h"

namespace tavro::docx {

using document::DocxBlock;
using document::DocxComment;
using document::DocxExportPayload;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;
using document::kDefaultFooterText;
using document::kDefaultHeaderText;

namespace {

constexpr std::string_view kOrange = "#F98105";
constexpr std::string_view kQuoteGrey = "#9E9890";
// Run 3 of the summary, also the first comment's quote.
constexpr std::string_view kCoreLabel = "core OOXML ISO/IEC 29500 \u00b7 ECMA-376";

DocxRun run(std::string_view text, bool bold = false, bool italic = false, bool underline = false,
            std::optional<std::string_view> color = std::nullopt) {
  DocxRun r;
  r.text = text;
  r.bold = bold;
  r.italic = italic;
  r.underline = underline;
  if (color) r.color = std::string(*color);
  return r;
}
DocxRun plain(std::string_view text) { return run(text); }

DocxParagraph paragraph(std::string style, std::vector<DocxRun> runs,
                        std::optional<std::string> list_kind = std::nullopt) {
  return DocxParagraph{std::move(style), "left", 0, std::move(list_kind), {}, std::move(runs), {}};
}

}  // namespace

DocxExportPayload sample_docx_payload() {
  DocxExportPayload p;
  p.title = "Tavro_Q4_Strategic_Architecture_2026.docx";
  p.author = "Quenmar S.r.l.";
  p.header_text = kDefaultHeaderText;
  p.footer_text = kDefaultFooterText;
  p.track_changes = true;
  p.comments = {
      DocxComment{"c-1",
                  "M. Ferri (Principal Architect)",
                  "2026-10-22 14:15",
                  std::string(kCoreLabel),
                  "Verificato il round-trip nativo con Word 365: header1.xml, footer1.xml e "
                  "comments.xml conformi.",
                  false,
                  "comment",
                  {}},
      DocxComment{"c-2",
                  "G. Lenti (Design Systems Lead)",
                  "2026-10-22 14:22",
                  "Tavro by Quenmar (v2.0)",
                  "Contrasto OKLCH AAA confermato su preset quenmar-marketing (#F98105).",
                  false,
                  "insertion",
                  {}},
  };

  const DocxRun title =
      run("Tavro by Quenmar \u2014 Office Document Runtime", true, false, false, kOrange);
  const DocxRun label = run(kCoreLabel, true, false, true, kOrange);
  const DocxRun quote =
      run("\"Industrial-editorial precision and calm operational surfaces with semantic OKLCH "
          "hierarchy and 1px structural hairlines.\" \u2014 Quenmar Design System v3.3.0",
          false, true, false, kQuoteGrey);

  p.blocks = {
      paragraph("h1", {title}),
      paragraph("normal",
                {run("Executive Summary: ", true),
                 plain("Tavro combina un motore documentale sovrano "), label,
                 plain(" con l'interfaccia operativa "), run("Tavro by Quenmar (v3.0)", true, true),
                 plain(" calibrato su architettura percettiva OKLCH.")}),
      paragraph("h2", {run("1. Compatibilit\u00e0 Nativa Microsoft Office", true)}),
      paragraph("bullet",
                {plain("WordprocessingML (.docx): Header/Footer reali (word/header1.xml, "
                       "footer1.xml), commenti/revisioni (word/comments.xml), immagini embedded e "
                       "tabelle strutturate.")},
                "bullet"),
      paragraph("bullet",
                {plain("SpreadsheetML (.xlsx): motore di formule nativo con SUM, AVERAGE, "
                       "VLOOKUP, XLOOKUP, SUMIF, COUNTIF, NPV, PMT, IF e riferimenti tra fogli, "
                       "celle unite e riquadri bloccati.")},
                "bullet"),
      paragraph("bullet",
                {plain("PresentationML (.pptx): Canvas 16:9 DrawingML in coordinate EMU con Drag "
                       "& Resize interattivo col mouse, snap guides e modalit\u00e0 Keynote.")},
                "bullet"),
      paragraph("h2", {run("2. Benchmark prestazionale: core nativo contro suite legacy", true)}),
      DocxTable{
          {{"Modulo OOXML", "Motore Open Source Integrato", "Cold Start (ms)", "Memoria RAM"},
           {"Tavro Write (.docx)",
            "Loom Write: ZIP + XML pull reader con runtime di layout paginato", "14 ms", "28 MB"},
           {"Tavro Sheet (.xlsx)",
            "Loom Calc: motore formule, griglia virtuale da 100k righe e API batch", "11 ms",
            "32 MB"},
           {"Tavro Deck (.pptx)", "Loom Deck: stage vettoriale DrawingML in EMU", "16 ms",
            "24 MB"}},
          true,
          {},
          {}},
      paragraph("quote", {quote}),
  };
  return p;
}

Result<SampleDocx> create_sample_docx() {
  const DocxExportPayload payload = sample_docx_payload();
  auto bytes = build_docx_bytes(payload);
  if (!bytes) return fail(std::move(bytes.error()));
  auto document = parse_docx_bytes(*bytes);
  if (!document) return fail(std::move(document.error()));
  // The sample's own review comments, whatever the package gave back; the
  // runs name them by their ids (the package numbers comments 1, 2, ...).
  std::vector<std::string> ids;
  for (const DocxComment& c : payload.comments) {
    if (c.kind != "footnote") ids.push_back(c.id);
  }
  for (DocxBlock& block : document->blocks) {
    auto* p = std::get_if<DocxParagraph>(&block);
    if (!p) continue;
    for (DocxRun& run : p->runs) {
      for (std::string& id : run.comment_ids) {
        const uint32_t n = parse_u32(id).value_or(0);
        if (n >= 1 && n <= ids.size()) id = ids[n - 1];
      }
    }
  }
  document->comments = payload.comments;
  return SampleDocx{std::move(*document), std::move(*bytes)};
}

Result<package::OoxmlInspectionReport> inspect_sample_or_bytes(std::string_view bytes,
                                                               std::string_view filename) {
  return package::inspect_ooxml_bytes(bytes, filename);
}

}  // namespace tavro::docx
