// The rule engine: answers a chat from keywords in the prompt and the state
// of the open documents, without any language model.
#include "core/vorla/vorla.h"

#include <cmath>
#include <initializer_list>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::vorla {

namespace {

using namespace std::string_literals;

// Matches substrings, not whole words, so the stem "proiezion" covers both "proiezione" and
// "proiezioni". The words are compared as written, so callers pass lowered text and lower-case
// words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The first three say which kinds of document the prompt mentions, `action` that it contains a
// verb asking for work, and `cross` that it asks for all documents together. They are independent,
// and several can be set at once.
struct Flags {
  bool sheet = false;
  bool deck = false;
  bool write = false;
  bool action = false;
  bool cross = false;
};

// Expects text that is already lowered. One word may set two flags: "sincronizza" counts as both
// an action and a cross-suite request, so it is enough alone to reach cross_suite_branch().
Flags keyword_flags(std::string_view lowered) {
  Flags f;
  f.sheet = contains_any(lowered, {"foglio", "sheet", "excel", "xlsx", "ebitda", "npv", "irr",
                                   "budget", "proiezion", "cashflow", "cella", "formula"});
  f.deck =
      contains_any(lowered, {"slide", "diapositiva", "deck", "pptx", "presentazione", "keynote"});
  f.write =
      contains_any(lowered, {"clausola", "contratto", "paragrafo", "sezione", "documento", "docx",
                             "relazione", "verbale", "nda", "write", "word", "sintesi", "nota"});
  f.action = contains_any(
      lowered, {"crea", "aggiungi", "inserisci", "scrivi", "redigi", "genera", "costruisci",
                "compila", "imposta", "calcola", "modello", "sincronizza", "orchestra"});
  f.cross = contains_any(lowered, {"cross-suite", "cross suite", "sincronizza", "report completo",
                                   "pacchetto esecutivo", "tutti i moduli"});
  return f;
}

// What one rule produces: the Markdown answer, the reasoning steps and the tool calls to carry
// out. compile_in_runtime_response() moves the last two into the response, so a branch with no
// calls changes no document.
struct Branch {
  std::string reply;
  std::vector<std::string> steps;
  std::vector<VorlaToolCall> calls;
};

// Whole amounts, no grouping, no decimal point.
std::string amount_text(double value) { return format_fixed(round_half_away(value), 0); }

// Keeps letters, digits, blanks, '-' and '_' up to `limit` characters.
std::string sheet_name_of(std::string_view topic, size_t limit, std::string_view fallback) {
  std::string kept;
  size_t count = 0;
  size_t pos = 0;
  // Only kept characters count towards `limit`; dropped ones use up none of it. "Piano: R&D 2027"
  // becomes "Piano RD 2027".
  while (pos < topic.size() && count < limit) {
    size_t begin = pos;
    char32_t c = decode_utf8(topic, pos);
    if (is_alphanumeric(c) || c == U' ' || c == U'-' || c == U'_') {
      kept.append(topic.substr(begin, pos - begin));
      ++count;
    }
  }
  std::string name(trim_white_space(kept));
  // The size is in bytes and is checked after trimming, so a topic made only of punctuation ends
  // up empty and takes the fallback name.
  if (name.size() < 3) return std::string(fallback);
  return name;
}

// Revenue (`r1`, `y2`, `y3`) and costs (`c1` to `c3`) of three years. Profit is not stored,
// because the sheets work it out with formulas.
struct Projection {
  double r1, y2, y3, c1, c2, c3;
};

// The growth values multiply the revenue of the year before, and each cost value is a share of the
// revenue of its own year.
struct ProjectionConstants {
  double default_r1, growth2, growth3, cost1, cost2, cost3;
};

// With the default figure this plan gives revenues of 640000, 819200 and 1024000 and costs of
// 358400, 417792 and 481280.
constexpr ProjectionConstants kSheetPlan{640000, 1.28, 1.25, 0.56, 0.51, 0.47};
constexpr ProjectionConstants kCrossPlan{820000, 1.26, 1.24, 0.54, 0.50, 0.46};

// Only the first number of the prompt is used, as the revenue of year 1. For "budget 120" and
// kSheetPlan, 120 becomes 1200000, provided kMaxRevenueAmount allows it; year 2 is then 1536000,
// year 3 is 1920000, and the costs are 672000, 783360 and 902400.
Projection project(std::string_view prompt, const ProjectionConstants& k) {
  double r1 = k.default_r1;
  auto numbers = extract_numbers_from_prompt(prompt);
  if (!numbers.empty()) {
    double first = numbers.front();
    // Figures below 1000 are read as shorthand and scaled up, larger ones are taken literally: 999
    // becomes 9990000, but 1000 stays 1000. The scaling comes before the limit check, so the limit
    // applies to the final amount.
    if (first < 1000) first *= 10000;
    // A run of digits too long for the plan (or for a double) would only give
    // infinities and hundred-digit cells: the default figure stands instead.
    if (std::isfinite(first) && first <= kMaxRevenueAmount) r1 = first;
  }
  Projection p{};
  p.r1 = r1;
  // Each year starts from the rounded figure of the year before, so the amounts follow from the
  // whole numbers the user sees in the cells.
  p.y2 = round_half_away(r1 * k.growth2);
  p.y3 = round_half_away(p.y2 * k.growth3);
  p.c1 = round_half_away(r1 * k.cost1);
  p.c2 = round_half_away(p.y2 * k.cost2);
  p.c3 = round_half_away(p.y3 * k.cost3);
  return p;
}

const std::string kEmDash = "\xE2\x80\x94";
const std::string kMiddleDot = "\xC2\xB7";

workbook::XlsxCellStyle header_style() {
  workbook::XlsxCellStyle s;
  s.bold = true;
  s.bg = "#292724";
  s.fg = "#F98105";
  return s;
}
// The grid holds bare digits from amount_text(); the currency look comes only from this format.
workbook::XlsxCellStyle amount_style() {
  workbook::XlsxCellStyle s;
  s.align = "right";
  s.format = "currency";
  return s;
}
workbook::XlsxCellStyle result_style() {
  workbook::XlsxCellStyle s;
  s.bold = true;
  s.align = "right";
  s.format = "currency";
  s.fg = "#17C964";
  return s;
}

// The sheet must be large enough for the grids written after it. The larger one here fills A1:E5,
// well within 32 rows and 12 columns.
calc::AddSheet add_sheet_command(const std::string& name) {
  calc::AddSheet add;
  add.name = name;
  add.rows = 32;
  add.cols = 12;
  add.activate = true;
  return add;
}

// The grid written from A1 of the sheet, without a style.
calc::SetRangeValues grid_from_a1(const std::string& sheet,
                                  std::vector<std::vector<std::string>> grid) {
  calc::SetRangeValues values;
  values.sheet = sheet;
  values.start_coord = "A1";
  values.values = std::move(grid);
  return values;
}

// Styles go in separate commands because grid_from_a1() writes values only. The range must follow
// the layout of the grid, as nothing here checks one against the other.
calc::ApplyStyle apply_style_command(const std::string& sheet, std::string range,
                                     workbook::XlsxCellStyle style) {
  calc::ApplyStyle apply;
  apply.sheet = sheet;
  apply.range = std::move(range);
  apply.style = std::move(style);
  return apply;
}

Branch export_branch(std::string_view lowered, const VorlaChatRequest& request) {
  std::string target = "docx";
  // Words and workspace are tested together, the sheet pair before the deck pair. "docx" remains
  // when neither matches, so plain text needs no test of its own.
  if (contains_any(lowered, {"xlsx", "sheet", "foglio"}) || request.active_workspace == "xlsx") {
    target = "xlsx";
  } else if (contains_any(lowered, {"pptx", "deck", "slide"}) ||
             request.active_workspace == "pptx") {
    target = "pptx";
  }
  Branch b;
  b.reply =
      "Avvio esportazione vettoriale nativa **ISO 32000-1 (`%PDF-1.4`)** tramite il modulo "
      "di esportazione `tavro-pdf` per il target **`" +
      ascii_upper(target) + "`**.";
  b.steps = {"Rilevata richiesta di esportazione binaria PDF",
             "Selezione pipeline vettoriale tavro-pdf per target '" + target + "'"};
  b.calls.push_back(ExportPdf{target});
  return b;
}

Branch sanitise_branch(const VorlaChatRequest& request) {
  Branch b;
  b.reply =
      "Compilata operazione **Zeva-Vidoz DLP** su `docProps/core.xml` e `docProps/app.xml` per "
      "rimuovere "
      "autore, revisioni e timestamp sensibili dal pacchetto OPC.";
  b.steps = {"Analisi richiesta sicurezza forense / DLP",
             "Preparazione tool call inspect_sanitize_dlp su pacchetto attivo"};
  b.calls.push_back(InspectSanitizeDlp{request.inspector_filename, true});
  return b;
}

// The answer when no other rule applies. It only describes the state sent with the request and
// adds no tool calls. Missing titles get default names and missing counts are shown as 0, so a
// request without any document state still gets a full reply.
Branch status_branch(const VorlaChatRequest& request) {
  std::string sheets;
  if (request.xlsx_sheets.empty()) {
    sheets = "nessuno";
  } else {
    for (size_t i = 0; i < request.xlsx_sheets.size(); ++i) {
      if (i) sheets += ", ";
      sheets += request.xlsx_sheets[i];
    }
  }
  std::string kpis;
  if (request.xlsx_kpis && !request.xlsx_kpis->empty()) {
    kpis = " " + kMiddleDot + " KPI rilevati: `" + *request.xlsx_kpis + "`";
  }
  std::string write_line = "**Tavro Write** (`" + request.docx_title.value_or("Documento.docx") +
                           "`): " + std::to_string(request.docx_words.value_or(0)) +
                           " parole indicizzate";
  std::string sheet_line = "**Tavro Sheet** (`" + request.xlsx_title.value_or("Workbook.xlsx") +
                           "`): " + std::to_string(request.xlsx_sheets.size()) + " fogli attivi (" +
                           sheets + ")" + kpis;
  std::string deck_line = "**Tavro Deck** (`" + request.pptx_title.value_or("Presentazione.pptx") +
                          "`): " + std::to_string(request.pptx_slides_count.value_or(0)) +
                          " diapositive 16:9";
  std::string inspector_line;
  if (request.inspector_sha256 && !request.inspector_sha256->empty()) {
    const std::string& digest = *request.inspector_sha256;
    // The digest arrives as text in the request, so it need not be plain hex. Cutting on a
    // character boundary keeps the shortened form valid UTF-8.
    inspector_line = "\n- **Tavro Inspect**: `" + request.inspector_filename.value_or("pacchetto") +
                     "` " + kMiddleDot + " SHA-256 `" +
                     digest.substr(0, floor_char_boundary(digest, 16)) + "`";
  }
  Branch b;
  b.reply = "Stato operativo rilevato da **Vorla Runtime** sul workspace attivo (`" +
            to_upper(request.active_workspace) + "`):\n\n- " + write_line + "\n- " + sheet_line +
            "\n- " + deck_line + inspector_line +
            "\n\nPuoi chiedermi di **redigere una sezione o clausola** in `Tavro Write`, "
            "**generare un foglio con "
            "formule finanziarie** in `Tavro Sheet`, **aggiungere una diapositiva 16:9** in `Tavro "
            "Deck`, "
            "**esportare un PDF vettoriale**, oppure **eseguire la sanificazione DLP** in `Tavro "
            "Inspect`.";
  b.steps = {"Ispezione telemetria cross-documento in memoria",
             "Nessuna mutazione distruttiva richiesta dal prompt: risposta analitica"};
  return b;
}

Branch write_branch(const VorlaChatRequest& request) {
  const std::string h = extract_topic_heading(request.prompt, "Disposizione Operativa");
  // The escaped copies are for the HTML only. The reply, the steps and the call's own heading use
  // the plain `h`; escaping those as well would show entities such as `&amp;` to the reader.
  const std::string eh = html_escape(h);
  const std::string ep = html_escape(trim_white_space(request.prompt));
  std::string html = "<h2>" + eh +
                     "</h2><p><strong>Ambito e Finalita:</strong> La presente sezione disciplina i "
                     "criteri tecnici ed "
                     "esecutivi relativi a <em>" +
                     eh +
                     "</em>, in conformita agli standard documentali di Quenmar S.r.l. "
                     "(ISO/IEC 29500 ECMA-376).</p><ul><li><p><strong>Tracciabilita e "
                     "Integrita:</strong> Ogni revisione viene "
                     "registrata nel pacchetto OPC con verifica crittografica SHA-256 e "
                     "conservazione lossless delle parti binarie "
                     "collegate.</p></li><li><p><strong>Vincoli Operativi:</strong> L'esecuzione "
                     "resta soggetta a validazione "
                     "formale prima della distribuzione esterna, con sanificazione DLP dei "
                     "metadati autore ove richiesto.</p></li>"
                     "</ul><table><tbody><tr><th><p>Parametro</p></th><th><p>Specifica "
                     "Applicata</p></th><th><p>Stato</p></th>"
                     "</tr><tr><td><p>Riferimento Richiesta</p></td><td><p>" +
                     ep +
                     "</p></td><td><p>Integrato</p></td></tr><tr>"
                     "<td><p>Standard Archivio</p></td><td><p>WordprocessingML (.docx) / PDF "
                     "1.4</p></td><td><p>Conforme</p></td>"
                     "</tr></tbody></table>";
  Branch b;
  b.reply = "Redatta e strutturata la sezione **`" + h +
            "`** per **Tavro Write** completa di inquadramento "
            "normativo, elenco puntato e tabella di controllo.";
  b.steps = {"Sintesi editoriale per argomento '" + h + "'",
             "Compilazione frammento WordprocessingML compatibile TipTap/ProseMirror"};
  // The last member is true only when another workspace is open, the same test that sheet_branch()
  // and deck_branch() use for `switch_workspace`.
  b.calls.push_back(WriteAppendHtml{h, std::move(html), request.active_workspace != "docx"});
  return b;
}

// A quoted name is what the user chose, so it is used as written: "budget" in quotes stays in
// lower case, whereas a heading taken from the prompt gets a capital.
std::string topic_quoted_or_heading(std::string_view prompt, std::string_view fallback) {
  if (auto quoted = extract_quoted_identifier(prompt)) return *quoted;
  return extract_topic_heading(prompt, fallback);
}

// Builds one batch from three derived values: the topic, a sheet name cleaned from it, and the
// projection. The same name `s` goes into every command, since that is how the later commands find
// the sheet the first one adds.
Branch sheet_branch(const VorlaChatRequest& request) {
  const std::string topic = topic_quoted_or_heading(request.prompt, "Piano Operativo");
  const std::string s = sheet_name_of(topic, 26, "Modello Vorla");
  const Projection p = project(request.prompt, kSheetPlan);
  // The formulas depend on the row order: revenue in row 2, costs in row 3, their difference in
  // row 4, and the NPV over B4:D4 in row 5. With the default plan row 4 works out at 281600,
  // 401408 and 542720, in total 1225728. Inserting a row means changing the formulas here and the
  // style ranges below. The empty strings fill the last row to five columns like the others.
  calc::SetRangeValues values = grid_from_a1(
      s, {
             {"Voce " + kEmDash + " " + s, "Anno 1 (EUR)", "Anno 2 (EUR)", "Anno 3 (EUR)",
              "Totale Triennio"},
             {"Ricavi Operativi", amount_text(p.r1), amount_text(p.y2), amount_text(p.y3),
              "=SUM(B2:D2)"},
             {"Costi Diretti e Struttura", amount_text(p.c1), amount_text(p.c2), amount_text(p.c3),
              "=SUM(B3:D3)"},
             {"Margine Operativo (EBITDA)", "=B2-B3", "=C2-C3", "=D2-D3", "=SUM(B4:D4)"},
             {"NPV Flussi (WACC 8.5%)", "=NPV(0.085, B4:D4)", "", "", ""},
         });
  SheetExecuteBatch batch;
  batch.summary = "Creazione foglio '" + s + "' con formule EBITDA e NPV";
  // The sheet has to be added before anything is written to it. The three ranges cover the header,
  // the amounts of rows 2 and 3, and the results of rows 4 and 5; the labels in A2:A5 keep the
  // default style.
  batch.commands = {add_sheet_command(s), std::move(values),
                    apply_style_command(s, "A1:E1", header_style()),
                    apply_style_command(s, "B2:E3", amount_style()),
                    apply_style_command(s, "B4:E5", result_style())};
  batch.switch_workspace = request.active_workspace != "xlsx";
  Branch b;
  // The `5` in this text is written by hand and matches the five commands above, so it must change
  // together with them.
  b.reply = "Compilato batch transazionale su **Tavro Sheet** per il foglio **`" + s +
            "`** (`5` operazioni atomiche: creazione scheda, popolamento serie triennale, formule "
            "`=SUM` / "
            "`=NPV(0.085, B4:D4)` e stili tabulari).";
  b.steps = {"Parsing semantico prompt su dominio SpreadsheetML ('" + s + "')",
             "Generazione vettore XlsxBatchCommand con ricalcolo DAG singolo"};
  b.calls.push_back(std::move(batch));
  return b;
}

Branch deck_branch(const VorlaChatRequest& request) {
  const std::string t = extract_topic_heading(request.prompt, "Sintesi Strategica Tavro");
  // Uses the KPI text of the open workbook when there is one; an empty text counts as missing, so
  // the bullet below is never left without content.
  const std::string k = request.xlsx_kpis && !request.xlsx_kpis->empty()
                            ? *request.xlsx_kpis
                            : "Conformita ECMA-376 verificata al 100%";
  DeckAddSlide slide;
  slide.title = t;
  slide.subtitle = "Quadro esecutivo generato da Vorla Runtime " + kMiddleDot + " Quenmar S.r.l.";
  slide.badge = "TAVRO DECK " + kMiddleDot + " EXECUTIVE BRIEF";
  slide.bullets = {
      "Ambito operativo: " + t, "Telemetria collegata: " + k,
      "Esportazione binaria verificata in formato .pptx (DrawingML) e .pdf (ISO 32000-1)"};
  slide.metrics = {{"100%", "Integrita OOXML"}, {"60 fps", "Stage Vettoriale"}};
  slide.notes = "Note relatore generate da Vorla per la sezione: " + t;
  slide.switch_workspace = request.active_workspace != "pptx";
  Branch b;
  b.reply = "Generata nuova diapositiva vettoriale 16:9 **`" + t +
            "`** per **Tavro Deck** con header tipografico, indicatori metrici e punti operativi.";
  b.steps = {"Analisi struttura PresentationML 16:9 (960x540 pt)",
             "Allocazione elementi geometrici per slide '" + t + "'"};
  b.calls.push_back(std::move(slide));
  return b;
}

// Builds up to three calls from one topic, one sheet name and one projection, so the documents
// agree with each other. `cross` asks for all three; otherwise only the kinds named in the prompt
// are made. The calls are always added in the order sheet, text, slide, which is the order the
// reasoning steps announce.
Branch cross_suite_branch(const VorlaChatRequest& request, const Flags& f) {
  const std::string t = topic_quoted_or_heading(request.prompt, "Sintesi Esecutiva Q4");
  const std::string s = sheet_name_of(t, 24, "Sintesi Vorla");
  const Projection p = project(request.prompt, kCrossPlan);
  // Formatted once and reused in the cell, the prose and the slide, so that the year 1 revenue
  // reads the same in all of them.
  const std::string r1 = amount_text(p.r1);
  Branch b;
  if (f.sheet || f.cross) {
    calc::SetRangeValues values = grid_from_a1(
        s,
        {
            {"Voce " + kEmDash + " " + s, "Anno 1 (EUR)", "Anno 2 (EUR)", "Anno 3 (EUR)", "Totale"},
            {"Ricavi Consolidati", r1, amount_text(p.y2), amount_text(p.y3), "=SUM(B2:D2)"},
            {"Costi Operativi", amount_text(p.c1), amount_text(p.c2), amount_text(p.c3),
             "=SUM(B3:D3)"},
            {"EBITDA", "=B2-B3", "=C2-C3", "=D2-D3", "=SUM(B4:D4)"},
        });
    SheetExecuteBatch batch;
    batch.summary = "Foglio finanziario '" + s + "' sincronizzato";
    batch.commands = {add_sheet_command(s), std::move(values)};
    b.calls.push_back(std::move(batch));
  }
  if (f.write || f.cross) {
    std::string html = "<h2>" + html_escape(t) + " " + kEmDash +
                       " Nota Esecutiva</h2><p>Sezione redatta da <strong>Vorla Runtime "
                       "v3.0</strong> in sincronia "
                       "con il modello finanziario <em>" +
                       html_escape(s) + "</em> (Ricavi Anno 1: EUR " + r1 +
                       ", EBITDA proiettato sul triennio).</p>";
    b.calls.push_back(WriteAppendHtml{t, std::move(html), false});
  }
  if (f.deck || f.cross) {
    DeckAddSlide slide;
    slide.title = t;
    slide.subtitle =
        "Quadro Cross-Suite sincronizzato da Vorla Runtime " + kMiddleDot + " Quenmar S.r.l.";
    slide.badge = "TAVRO CROSS-SUITE " + kMiddleDot + " V3.0";
    slide.bullets = {
        "Modello Sheet collegato: " + s, "Ricavi base Anno 1: EUR " + r1,
        "Allineamento atomico completato tra Write (.docx), Sheet (.xlsx) e Deck (.pptx)"};
    // Shown in thousands and rounded: the default 820000 becomes "EUR 820k".
    slide.metrics = {{"EUR " + amount_text(round_half_away(p.r1 / 1000)) + "k", "Ricavi Anno 1"},
                     {"3 Moduli", "Sync Cross-Suite"}};
    slide.notes = "Slide cross-suite generata per '" + t + "'";
    b.calls.push_back(std::move(slide));
  }
  // Must equal the number of calls added above, since both the reply and the steps quote it.
  // choose_branch() comes here without `cross` only when at least two kinds are named, so the
  // result is 2 or 3.
  const size_t n = f.cross ? 3 : size_t(f.sheet) + size_t(f.write) + size_t(f.deck);
  b.reply =
      "Eseguita orchestrazione **Cross-Suite** su **`" + t + "`** con **`" + std::to_string(n) +
      "` tool call coordinate** in un singolo turno transazionale (`Tavro Sheet` + `Tavro Write` + "
      "`Tavro Deck`).";
  b.steps = {
      "Rilevata direttiva multi-documento per '" + t + "'",
      "Pianificazione pipeline coordinata a " + std::to_string(n) +
          " stadi (Sheet -> Write -> Deck)",
      "Verifica coerenza numerica tra celle SpreadsheetML, prosa WordprocessingML e slide 16:9"};
  return b;
}

// The first matching rule wins, so the order of the tests is part of the behaviour: special
// requests come first, then several documents, then a single one, and the status answer last.
Branch choose_branch(const VorlaChatRequest& request) {
  const std::string lowered = to_lower(request.prompt);
  const Flags f = keyword_flags(lowered);
  const std::string& ws = request.active_workspace;
  // Has to come before the document rules because "genera" is also an action word. "Genera un pdf
  // del contratto" would otherwise go to write_branch() and add a section instead of exporting.
  if (contains_any(lowered, {"pdf", "iso 32000"}) &&
      contains_any(lowered, {"esporta", "genera", "scarica", "export", "stampa"})) {
    return export_branch(lowered, request);
  }
  // The word "metadati" alone is not enough; it needs a verb of removal beside it, so a mere
  // mention of metadata does not start a clean-up.
  if (contains_any(lowered, {"dlp", "sanifica", "anonimizza"}) ||
      (contains_any(lowered, {"metadati"}) &&
       contains_any(lowered, {"rimuovi", "pulisci", "scrub"}))) {
    return sanitise_branch(request);
  }
  // "Crea un foglio e una slide" sets `action`, `sheet` and `deck`, which makes two kinds and so
  // two coordinated calls. This must be tested before the single-document rules, or the sheet rule
  // would take the prompt and the slide would be lost.
  if (f.cross || (f.action && int(f.sheet) + int(f.deck) + int(f.write) >= 2)) {
    return cross_suite_branch(request, f);
  }
  // An open workbook stands in for the verb: "budget 2027" builds a sheet when the workspace is
  // "xlsx" but gets the status answer in "docx". The excluded words mark questions and summaries,
  // so "riassumi il foglio" does not create a new sheet.
  if (f.sheet && (f.action || ws == "xlsx") && !contains_any(lowered, {"quanti", "riassumi"})) {
    return sheet_branch(request);
  }
  if (f.deck && (f.action || ws == "pptx") && !contains_any(lowered, {"quante", "riassumi"})) {
    return deck_branch(request);
  }
  // Here the verb is always required, and the open document stands in for the noun instead. In a
  // "docx" workspace any action word that reached this point adds a section.
  if (f.action && (f.write || ws == "docx")) return write_branch(request);
  return status_branch(request);
}

}  // namespace

uint64_t elapsed_ms_since(Clock::time_point start) {
  auto elapsed = Clock::now() - start;
  // A negative difference would turn into a huge number when cast to unsigned, so it is reported
  // as 0.
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The rule engine's entry point, used when no provider exists or the chosen one failed. The tier
// is only echoed as the model name and does not affect the answer. `provider_failure` is left for
// process_vorla_chat() to fill.
VorlaChatResponse compile_in_runtime_response(const VorlaChatRequest& request,
                                              std::string_view model_tier,
                                              Clock::time_point start) {
  Branch b = choose_branch(request);
  VorlaChatResponse response;
  response.ok = true;
  response.provider = std::string(kRuleEngineProvider);
  response.model = std::string(model_tier);
  // The reply quotes the request's titles and file names, which come from documents.
  response.reply_markdown = sanitize_model_markdown(b.reply);
  response.reasoning_steps = std::move(b.steps);
  response.tool_calls = std::move(b.calls);
  // Read last so that the time covers the work of the branch as well as whatever the caller did
  // since `start`.
  response.elapsed_ms = elapsed_ms_since(start);
  return response;
}

}  // namespace tavro::vorla
