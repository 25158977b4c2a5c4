// The rule engine: which branch a prompt reaches, and each branch's reply,
// steps and tool calls, word for word.
#include <gtest/gtest.h>

#include "core/util/json.h"
#include "core/vorla/vorla.h"

namespace tavro::vorla {
namespace {

// Spelled as UTF-8 bytes, so the expected replies do not depend on the encoding the compiler
// assumes for the source.
const std::string kDot = "\xC2\xB7";
const std::string kDash = "\xE2\x80\x94";

// Fills in just the prompt and the workspace, so tests that need titles, KPIs or inspector data
// build their own request. The tests in this file compare neither elapsed_ms nor whole responses,
// which keeps the time passed in from affecting them.
VorlaChatResponse answer(std::string prompt, std::string workspace = "docx") {
  VorlaChatRequest r;
  r.prompt = std::move(prompt);
  r.active_workspace = std::move(workspace);
  return compile_in_runtime_response(r, "Ulmet", Clock::now());
}

// Joins the tags in call order. They are taken from the JSON tree and printed as JSON, so each
// keeps its quotes, as the expected strings do; a reply without calls gives an empty string.
std::string tools_of(const VorlaChatResponse& r) {
  std::string out;
  for (const auto& call : r.tool_calls) {
    if (!out.empty()) out += ",";
    out += json::to_string(tool_call_value(call)["tool"]);
  }
  return out;
}

// Export is decided before the sheet keywords, so "Esporta il foglio in PDF" makes no sheet, and
// it needs a verb: "un pdf per favore" gets the status reply. "metadati" needs one too, while
// "sincronizza" is enough by itself. A keyword without a verb works in its own workspace ("budget
// annuale" in xlsx), unless the prompt asks how many. The workspace name is matched exactly, so
// "XLSX" does not count.
TEST(RuleEngine, ChoosesTheBranch) {
  // A keyword outweighs the active workspace: "crea un contratto" writes text even from xlsx. A
  // verb with no keyword falls back on the workspace, and of the two tried docx alone turns "crea
  // qualcosa" into a call. Keywords of two kinds, as in a slide with a budget, lead to the
  // combined branch.
  struct Case {
    std::string prompt, workspace, tools, reply_start;
  } cases[] = {
      {"", "docx", "", "Stato operativo"},
      {"Esporta il foglio in PDF", "docx", "\"export_pdf\"", "Avvio esportazione"},
      {"ESPORTA PDF", "docx", "\"export_pdf\"", "Avvio esportazione"},
      {"un pdf per favore", "docx", "", "Stato operativo"},
      {"Stampa la presentazione in PDF", "docx", "\"export_pdf\"", "Avvio esportazione"},
      {"Rimuovi i metadati", "docx", "\"inspect_sanitize_dlp\"", "Compilata operazione"},
      {"anonimizza il file", "xlsx", "\"inspect_sanitize_dlp\"", "Compilata operazione"},
      {"metadati", "docx", "", "Stato operativo"},
      {"Quanti fogli excel ho?", "xlsx", "", "Stato operativo"},
      {"sincronizza", "docx", "\"sheet_execute_batch\",\"write_append_html\",\"deck_add_slide\"",
       "Eseguita"},
      // "quando" holds no "nda": only the workspace makes this a write.
      {"quando scrivi", "docx", "\"write_append_html\"", "Redatta"},
      {"quando scrivi", "pptx", "", "Stato operativo"},
      {"budget annuale", "xlsx", "\"sheet_execute_batch\"", "Compilato batch"},
      {"budget annuale", "XLSX", "", "Stato operativo"},
      {"Aggiungi una slide su mercati esteri", "docx", "\"deck_add_slide\"", "Generata nuova"},
      {"quante slide?", "pptx", "", "Stato operativo"},
      {"Crea una slide con il budget", "docx", "\"sheet_execute_batch\",\"deck_add_slide\"",
       "Eseguita"},
      {"crea un contratto", "xlsx", "\"write_append_html\"", "Redatta"},
      {"crea qualcosa", "docx", "\"write_append_html\"", "Redatta"},
      {"crea qualcosa", "xlsx", "", "Stato operativo"},
  };
  for (const auto& c : cases) {
    auto r = answer(c.prompt, c.workspace);
    EXPECT_EQ(tools_of(r), c.tools) << c.prompt;
    // The opening words suffice to tell the branches apart; the full texts are checked in the
    // tests below.
    EXPECT_TRUE(r.reply_markdown.starts_with(c.reply_start)) << c.prompt << "\n"
                                                             << r.reply_markdown;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.provider, kRuleEngineProvider);
    EXPECT_EQ(r.model, "Ulmet");
  }
}

TEST(RuleEngine, StatusReply) {
  VorlaChatRequest r;
  r.prompt = "ciao";
  r.active_workspace = "pptx";
  // The model name is handed through with its spaces; nothing trims or maps it on the way to the
  // response.
  auto bare = compile_in_runtime_response(r, " Pro ", Clock::now());
  EXPECT_EQ(bare.model, " Pro ");
  // Shared by both replies below: the closing hint stays the same whatever the request knows about
  // the documents.
  const std::string tail =
      "\n\nPuoi chiedermi di **redigere una sezione o clausola** in `Tavro Write`, **generare un "
      "foglio con formule "
      "finanziarie** in `Tavro Sheet`, **aggiungere una diapositiva 16:9** in `Tavro Deck`, "
      "**esportare un PDF "
      "vettoriale**, oppure **eseguire la sanificazione DLP** in `Tavro Inspect`.";
  // With nothing known, each document gets a default name, a zero count and "nessuno" in place of
  // sheet names. The Inspect line is left out altogether, since the request carries neither file
  // name nor digest.
  EXPECT_EQ(bare.reply_markdown,
            "Stato operativo rilevato da **Vorla Runtime** sul workspace attivo (`PPTX`):\n\n"
            "- **Tavro Write** (`Documento.docx`): 0 parole indicizzate\n"
            "- **Tavro Sheet** (`Workbook.xlsx`): 0 fogli attivi (nessuno)\n"
            "- **Tavro Deck** (`Presentazione.pptx`): 0 diapositive 16:9" +
                tail);
  EXPECT_EQ(bare.reasoning_steps,
            (std::vector<std::string>{
                "Ispezione telemetria cross-documento in memoria",
                "Nessuna mutazione distruttiva richiesta dal prompt: risposta analitica"}));
  EXPECT_TRUE(bare.tool_calls.empty());

  r.active_workspace = "\xC3\xA9xcel";  // upper-cased by full case mapping
  r.docx_title = "Contratto.docx";
  r.docx_words = 1200;
  r.xlsx_title = "Piano.xlsx";
  // The empty name is counted and joined like the others, which gives 3 sheets and the text
  // "Ricavi, , Costi".
  r.xlsx_sheets = {"Ricavi", "", "Costi"};
  r.xlsx_kpis = "EBITDA 12%";
  r.pptx_title = "Board.pptx";
  r.pptx_slides_count = 9;
  // The reply shows the first 16 of these 64 characters. The digest is enough to bring in the
  // Inspect line, where "pacchetto" stands in for the file name that is not set.
  r.inspector_sha256 = std::string(64, 'a');
  auto full = compile_in_runtime_response(r, "Ulmet", Clock::now());
  EXPECT_EQ(
      full.reply_markdown,
      "Stato operativo rilevato da **Vorla Runtime** sul workspace attivo (`\xC3\x89XCEL`):\n\n"
      "- **Tavro Write** (`Contratto.docx`): 1200 parole indicizzate\n"
      "- **Tavro Sheet** (`Piano.xlsx`): 3 fogli attivi (Ricavi, , Costi) " +
          kDot +
          " KPI rilevati: `EBITDA 12%`\n"
          "- **Tavro Deck** (`Board.pptx`): 9 diapositive 16:9\n"
          "- **Tavro Inspect**: `pacchetto` " +
          kDot + " SHA-256 `aaaaaaaaaaaaaaaa`" + tail);
  // An empty file name is not the same as an unset one: it is printed as it is, between two
  // backticks, and "pacchetto" does not appear.
  r.inspector_filename = "";
  r.inspector_sha256 = "abc";
  r.xlsx_kpis = "";
  auto short_digest = compile_in_runtime_response(r, "Ulmet", Clock::now());
  // The line break straight after the bracket proves that empty KPIs add no suffix. In the next
  // check a digest shorter than 16 characters is printed whole, so the cut must not assume a
  // minimum length.
  EXPECT_NE(short_digest.reply_markdown.find("(Ricavi, , Costi)\n"), std::string::npos);
  EXPECT_NE(short_digest.reply_markdown.find("- **Tavro Inspect**: `` " + kDot + " SHA-256 `abc`"),
            std::string::npos);
}

// The PDF target is the active workspace unless the prompt names another: "foglio" turns docx into
// xlsx, whereas "presentazione" leaves it at docx. The reply shows the target in upper case, while
// the step and the call keep the lower-case form that the tool expects.
TEST(RuleEngine, ExportAndSanitise) {
  auto pdf = answer("genera il pdf", "pptx");
  EXPECT_EQ(pdf.reply_markdown,
            "Avvio esportazione vettoriale nativa **ISO 32000-1 (`%PDF-1.4`)** tramite il modulo "
            "di esportazione "
            "`tavro-pdf` per il target **`PPTX`**.");
  EXPECT_EQ(pdf.reasoning_steps, (std::vector<std::string>{
                                     "Rilevata richiesta di esportazione binaria PDF",
                                     "Selezione pipeline vettoriale tavro-pdf per target 'pptx'"}));
  EXPECT_EQ(pdf.tool_calls, (std::vector<VorlaToolCall>{ExportPdf{"pptx"}}));
  EXPECT_EQ(answer("Stampa la presentazione in PDF").tool_calls,
            (std::vector<VorlaToolCall>{ExportPdf{"docx"}}));
  EXPECT_EQ(answer("Esporta il foglio in PDF").tool_calls,
            (std::vector<VorlaToolCall>{ExportPdf{"xlsx"}}));

  VorlaChatRequest r;
  r.prompt = "Pulisci i metadati";
  r.inspector_filename = "Offerta.docx";
  auto dlp = compile_in_runtime_response(r, "Ulmet", Clock::now());
  EXPECT_EQ(dlp.reply_markdown,
            "Compilata operazione **Zeva-Vidoz DLP** su `docProps/core.xml` e `docProps/app.xml` "
            "per rimuovere autore, "
            "revisioni e timestamp sensibili dal pacchetto OPC.");
  EXPECT_EQ(dlp.reasoning_steps,
            (std::vector<std::string>{
                "Analisi richiesta sicurezza forense / DLP",
                "Preparazione tool call inspect_sanitize_dlp su pacchetto attivo"}));
  // The file name comes from the request's inspector data and not from the prompt. The flag is
  // true because docx, the default workspace, is active here.
  EXPECT_EQ(dlp.tool_calls, (std::vector<VorlaToolCall>{InspectSanitizeDlp{"Offerta.docx", true}}));
  // "dlp" needs no verb, unlike "metadati". With no inspected file the name stays unset and does
  // not become an empty string.
  EXPECT_EQ(answer("dlp").tool_calls,
            (std::vector<VorlaToolCall>{InspectSanitizeDlp{std::nullopt, true}}));
}

// The topic is user text and appears in two forms: raw in the title, the reply and the steps,
// escaped wherever it enters the HTML. Mixing them up would either show references to the reader
// or let the brackets of the prompt become markup.
TEST(RuleEngine, WriteBranch) {
  auto r = answer("Scrivi una clausola su riservatezza & <dati> \"sensibili\"", "xlsx");
  const std::string h = "Riservatezza & <dati> \"sensibili\"";
  const std::string eh = "Riservatezza &amp; &lt;dati&gt; &quot;sensibili&quot;";
  // The table quotes the entire prompt, lead-in included, and not the heading taken from it.
  const std::string ep =
      "Scrivi una clausola su riservatezza &amp; &lt;dati&gt; &quot;sensibili&quot;";
  EXPECT_EQ(r.reply_markdown,
            "Redatta e strutturata la sezione **`" + h +
                "`** per **Tavro Write** completa di inquadramento normativo, elenco puntato e "
                "tabella di controllo.");
  EXPECT_EQ(r.reasoning_steps,
            (std::vector<std::string>{
                "Sintesi editoriale per argomento '" + h + "'",
                "Compilazione frammento WordprocessingML compatibile TipTap/ProseMirror"}));
  const std::string html =
      "<h2>" + eh +
      "</h2><p><strong>Ambito e Finalita:</strong> La presente sezione disciplina i criteri "
      "tecnici ed "
      "esecutivi relativi a <em>" +
      eh +
      "</em>, in conformita agli standard documentali di Quenmar S.r.l. (ISO/IEC "
      "29500 ECMA-376).</p><ul><li><p><strong>Tracciabilita e Integrita:</strong> Ogni revisione "
      "viene registrata nel "
      "pacchetto OPC con verifica crittografica SHA-256 e conservazione lossless delle parti "
      "binarie collegate.</p>"
      "</li><li><p><strong>Vincoli Operativi:</strong> L'esecuzione resta soggetta a validazione "
      "formale prima della "
      "distribuzione esterna, con sanificazione DLP dei metadati autore ove "
      "richiesto.</p></li></ul><table><tbody>"
      "<tr><th><p>Parametro</p></th><th><p>Specifica "
      "Applicata</p></th><th><p>Stato</p></th></tr><tr><td><p>"
      "Riferimento Richiesta</p></td><td><p>" +
      ep +
      "</p></td><td><p>Integrato</p></td></tr><tr><td><p>Standard "
      "Archivio</p></td><td><p>WordprocessingML (.docx) / PDF "
      "1.4</p></td><td><p>Conforme</p></td></tr></tbody>"
      "</table>";
  // The last field asks for a change of workspace. It is true because xlsx is active while the
  // call writes to the document; the docx request below gets false.
  EXPECT_EQ(r.tool_calls, (std::vector<VorlaToolCall>{WriteAppendHtml{h, html, true}}));
  // Once the spaces and "crea " are gone, "ok" is too short for a heading, so the fixed title
  // takes its place.
  auto fallback = answer("  crea ok  ");
  EXPECT_EQ(std::get<WriteAppendHtml>(fallback.tool_calls[0]).title, "Disposizione Operativa");
  EXPECT_FALSE(std::get<WriteAppendHtml>(fallback.tool_calls[0]).switch_workspace);
}

// Relies on the command order: the sheet is added first and filled second. Both std::get calls
// throw if the call is no batch or the second command is of another type, so a changed order shows
// up as an exception and not as a wrong grid.
std::vector<std::vector<std::string>> grid_of(const VorlaToolCall& call) {
  return std::get<calc::SetRangeValues>(std::get<SheetExecuteBatch>(call).commands[1]).values;
}

TEST(RuleEngine, SheetBranch) {
  // The year inside the quoted name is not taken as an amount, so the plan starts from its default
  // of 640000. Year two is 1.28 times that (819200) and year three 1.6 times (1024000). Costs are
  // 56, 51 and 47 percent of the same year's revenue: 358400, 417792 and 481280. Totals, EBITDA
  // and NPV are formulas for the sheet to work out.
  auto r = answer("Crea un modello budget per 'Piano Vendite 2027'");
  ASSERT_EQ(r.tool_calls.size(), 1u);
  // The raw strings need the delimiter j because the formulas contain a closing bracket followed
  // by a quote, which would end a plain raw string. The style ranges follow the grid: row 1 is the
  // header, rows 2 and 3 the amounts, rows 4 and 5 the results. Adding a row means moving them
  // too.
  EXPECT_EQ(
      json::to_string(tool_call_value(r.tool_calls[0])),
      R"j({"commands":[{"activate":true,"cols":12,"name":"Piano Vendite 2027","op":"add_sheet","rows":32},)j"
      R"j({"op":"set_range_values","sheet":"Piano Vendite 2027","start_coord":"A1","style":null,"values":[)j"
      R"j(["Voce )j" +
          kDash +
          R"j( Piano Vendite 2027","Anno 1 (EUR)","Anno 2 (EUR)","Anno 3 (EUR)","Totale Triennio"],)j"
          R"j(["Ricavi Operativi","640000","819200","1024000","=SUM(B2:D2)"],)j"
          R"j(["Costi Diretti e Struttura","358400","417792","481280","=SUM(B3:D3)"],)j"
          R"j(["Margine Operativo (EBITDA)","=B2-B3","=C2-C3","=D2-D3","=SUM(B4:D4)"],)j"
          R"j(["NPV Flussi (WACC 8.5%)","=NPV(0.085, B4:D4)","","",""]]},)j"
          R"j({"op":"apply_style","range":"A1:E1","sheet":"Piano Vendite 2027","style":{"align":null,"bg":"#292724",)j"
          R"j("bold":true,"border":null,"fg":"#F98105","format":null,"italic":false,"note":null,"validation_list":null,)j"
          R"j("validation_max":null,"validation_min":null}},)j"
          R"j({"op":"apply_style","range":"B2:E3","sheet":"Piano Vendite 2027","style":{"align":"right","bg":null,)j"
          R"j("bold":false,"border":null,"fg":null,"format":"currency","italic":false,"note":null,)j"
          R"j("validation_list":null,"validation_max":null,"validation_min":null}},)j"
          R"j({"op":"apply_style","range":"B4:E5","sheet":"Piano Vendite 2027","style":{"align":"right","bg":null,)j"
          R"j("bold":true,"border":null,"fg":"#17C964","format":"currency","italic":false,"note":null,)j"
          R"j("validation_list":null,"validation_max":null,"validation_min":null}}],)j"
          R"j("summary":"Creazione foglio 'Piano Vendite 2027' con formule EBITDA e NPV","switch_workspace":true,)j"
          R"j("tool":"sheet_execute_batch"})j");
  // The 5 counts the commands of the batch: one new sheet, one block of values and three styles.
  EXPECT_EQ(r.reply_markdown,
            "Compilato batch transazionale su **Tavro Sheet** per il foglio **`Piano Vendite "
            "2027`** (`5` operazioni "
            "atomiche: creazione scheda, popolamento serie triennale, formule `=SUM` / "
            "`=NPV(0.085, B4:D4)` e stili "
            "tabulari).");
  EXPECT_EQ(r.reasoning_steps,
            (std::vector<std::string>{
                "Parsing semantico prompt su dominio SpreadsheetML ('Piano Vendite 2027')",
                "Generazione vettore XlsxBatchCommand con ricalcolo DAG singolo"}));

  // A small amount is multiplied by 10000, so 82 becomes 820000, while 1500000 is used as it is.
  // Rounding comes last: 1000.5 gives 1001, but year three is 1.6 times 1000.5, or 1600.8, and so
  // 1601; starting from the rounded 1001 would give 1602. A name taken from the heading is cut at
  // 26 characters. Punctuation is removed and not replaced, which leaves the double spaces in "Q4
  // ricavi  costi  Nord", and a name with nothing left becomes "Modello Vorla".
  struct Case {
    std::string prompt, sheet;
    std::vector<std::string> revenue_row;
  } cases[] = {
      {"calcola il budget con ricavi 82",
       "Calcola il budget con rica",
       {"Ricavi Operativi", "820000", "1049600", "1312000", "=SUM(B2:D2)"}},
      {"calcola il budget con ricavi 1500000",
       "Calcola il budget con rica",
       {"Ricavi Operativi", "1500000", "1920000", "2400000", "=SUM(B2:D2)"}},
      {"imposta foglio 'Q4: ricavi & costi / Nord'",
       "Q4 ricavi  costi  Nord",
       {"Ricavi Operativi", "40000", "51200", "64000", "=SUM(B2:D2)"}},
      {"crea foglio '*****'",
       "Modello Vorla",
       {"Ricavi Operativi", "640000", "819200", "1024000", "=SUM(B2:D2)"}},
      {"crea budget 1000.5",
       "Budget 10005",
       {"Ricavi Operativi", "1001", "1281", "1601", "=SUM(B2:D2)"}},
      // Amounts no plan can use: an endless run of digits, and a figure beyond the cap.
      {"crea budget " + std::string(400, '9'),
       "Budget " + std::string(19, '9'),
       {"Ricavi Operativi", "640000", "819200", "1024000", "=SUM(B2:D2)"}},
      {"crea budget 9000000000000000000",
       "Budget 9000000000000000000",
       {"Ricavi Operativi", "640000", "819200", "1024000", "=SUM(B2:D2)"}},
  };
  // An unusable amount is replaced by the default 640000 and not reduced to the cap, though its
  // digits still show up in the sheet name.
  for (const auto& c : cases) {
    auto a = answer(c.prompt, "xlsx");
    ASSERT_EQ(a.tool_calls.size(), 1u) << c.prompt;
    const auto& batch = std::get<SheetExecuteBatch>(a.tool_calls[0]);
    // These prompts run with xlsx active, so no change of workspace is asked for; the first
    // prompt, sent from docx, had it set.
    EXPECT_FALSE(batch.switch_workspace);
    EXPECT_EQ(std::get<calc::AddSheet>(batch.commands[0]).name, c.sheet) << c.prompt;
    // Index 1 is the revenue row, since row 0 holds the column titles.
    EXPECT_EQ(grid_of(a.tool_calls[0])[1], c.revenue_row) << c.prompt;
  }
}

// The one heading taken from the prompt returns in the title, the first bullet, the notes, the
// reply and the last step, so a change in how headings are read alters every one of them.
TEST(RuleEngine, DeckBranch) {
  VorlaChatRequest r;
  r.prompt = "Aggiungi una slide su mercati esteri";
  r.active_workspace = "pptx";
  r.xlsx_kpis = "ROI 14%";
  auto a = compile_in_runtime_response(r, "Ulmet", Clock::now());
  // Filled by position like the record itself. The second bullet carries the workbook's KPIs from
  // the request, and the closing false follows from pptx being active already.
  DeckAddSlide slide{
      "Mercati esteri",
      "Quadro esecutivo generato da Vorla Runtime " + kDot + " Quenmar S.r.l.",
      "TAVRO DECK " + kDot + " EXECUTIVE BRIEF",
      {"Ambito operativo: Mercati esteri", "Telemetria collegata: ROI 14%",
       "Esportazione binaria verificata in formato .pptx (DrawingML) e .pdf (ISO 32000-1)"},
      {{"100%", "Integrita OOXML"}, {"60 fps", "Stage Vettoriale"}},
      "Note relatore generate da Vorla per la sezione: Mercati esteri",
      false};
  EXPECT_EQ(a.tool_calls, (std::vector<VorlaToolCall>{slide}));
  EXPECT_EQ(
      a.reply_markdown,
      "Generata nuova diapositiva vettoriale 16:9 **`Mercati esteri`** per **Tavro Deck** con "
      "header tipografico, indicatori metrici e punti operativi.");
  EXPECT_EQ(a.reasoning_steps, (std::vector<std::string>{
                                   "Analisi struttura PresentationML 16:9 (960x540 pt)",
                                   "Allocazione elementi geometrici per slide 'Mercati esteri'"}));
  // Without KPIs in the request the second bullet falls back to a fixed sentence, so the slide
  // keeps the same number of bullets.
  auto plain = answer("keynote aziendale", "pptx");
  const auto& s = std::get<DeckAddSlide>(plain.tool_calls[0]);
  EXPECT_EQ(s.bullets[1], "Telemetria collegata: Conformita ECMA-376 verificata al 100%");
}

// Calls come in the order sheet, write, deck, and none asks for a change of workspace although
// docx is active and two of them target other documents. The title and the sheet name are read
// separately; they agree here because this prompt holds nothing that a sheet name has to lose.
TEST(RuleEngine, CrossSuiteBranch) {
  auto all = answer("sincronizza tutto");
  ASSERT_EQ(tools_of(all), "\"sheet_execute_batch\",\"write_append_html\",\"deck_add_slide\"");
  const std::string t = "Sincronizza tutto";
  const std::string s = "Sincronizza tutto";
  const auto& batch = std::get<SheetExecuteBatch>(all.tool_calls[0]);
  EXPECT_EQ(batch.summary, "Foglio finanziario '" + s + "' sincronizzato");
  // This batch adds the sheet and fills it, without the three style commands of the sheet branch.
  EXPECT_EQ(batch.commands.size(), 2u);
  EXPECT_FALSE(batch.switch_workspace);
  // The figures differ from those of the sheet branch: the default is 820000, and growth builds on
  // the previous year, 1.26 times to 1033200 and then 1.24 times to 1281168. Costs are 54, 50 and
  // 46 percent of revenue, the last rounded from 589337.28 to 589337. There is no NPV row, and the
  // last column is headed "Totale".
  EXPECT_EQ(
      grid_of(all.tool_calls[0]),
      (std::vector<std::vector<std::string>>{
          {"Voce " + kDash + " " + s, "Anno 1 (EUR)", "Anno 2 (EUR)", "Anno 3 (EUR)", "Totale"},
          {"Ricavi Consolidati", "820000", "1033200", "1281168", "=SUM(B2:D2)"},
          {"Costi Operativi", "442800", "516600", "589337", "=SUM(B3:D3)"},
          {"EBITDA", "=B2-B3", "=C2-C3", "=D2-D3", "=SUM(B4:D4)"}}));
  // The note repeats the first-year revenue as text. It has to match cell B2 of the grid above, so
  // both must come from the same rounded figure.
  EXPECT_EQ(all.tool_calls[1],
            VorlaToolCall(WriteAppendHtml{
                t,
                "<h2>" + t + " " + kDash +
                    " Nota Esecutiva</h2><p>Sezione redatta da <strong>Vorla Runtime v3.0</strong> "
                    "in sincronia con il modello finanziario <em>" +
                    s +
                    "</em> (Ricavi Anno 1: EUR 820000, EBITDA "
                    "proiettato sul triennio).</p>",
                false}));
  // The bullet gives the full amount and the metric the same amount in thousands, 820000 as "EUR
  // 820k".
  DeckAddSlide slide{
      t,
      "Quadro Cross-Suite sincronizzato da Vorla Runtime " + kDot + " Quenmar S.r.l.",
      "TAVRO CROSS-SUITE " + kDot + " V3.0",
      {"Modello Sheet collegato: " + s, "Ricavi base Anno 1: EUR 820000",
       "Allineamento atomico completato tra Write (.docx), Sheet (.xlsx) e Deck (.pptx)"},
      {{"EUR 820k", "Ricavi Anno 1"}, {"3 Moduli", "Sync Cross-Suite"}},
      "Slide cross-suite generata per '" + t + "'",
      false};
  EXPECT_EQ(all.tool_calls[2], VorlaToolCall(slide));
  EXPECT_EQ(all.reply_markdown,
            "Eseguita orchestrazione **Cross-Suite** su **`" + t +
                "`** con **`3` tool call "
                "coordinate** in un singolo turno transazionale (`Tavro Sheet` + `Tavro Write` + "
                "`Tavro Deck`).");
  EXPECT_EQ(all.reasoning_steps,
            (std::vector<std::string>{
                "Rilevata direttiva multi-documento per '" + t + "'",
                "Pianificazione pipeline coordinata a 3 stadi (Sheet -> Write -> Deck)",
                "Verifica coerenza numerica tra celle SpreadsheetML, prosa WordprocessingML e "
                "slide 16:9"}));

  // Write and deck keywords with an action, no sheet keyword: two calls, the
  // note still naming the sheet that no call creates.
  auto two = answer("Crea una relazione e una slide per \"Mercato Nord & Sud\"", "pptx");
  // Guards the indexing below: with no sheet call, the note is element 0 and the slide element 1.
  ASSERT_EQ(tools_of(two), "\"write_append_html\",\"deck_add_slide\"");
  // Title and sheet name part ways here. The sheet name loses the ampersand and keeps both spaces
  // around it, while the heading keeps the ampersand in escaped form and the title field holds it
  // raw.
  EXPECT_NE(std::get<WriteAppendHtml>(two.tool_calls[0]).html.find("<em>Mercato Nord  Sud</em>"),
            std::string::npos);
  EXPECT_NE(std::get<WriteAppendHtml>(two.tool_calls[0]).html.find("<h2>Mercato Nord &amp; Sud "),
            std::string::npos);
  EXPECT_EQ(std::get<WriteAppendHtml>(two.tool_calls[0]).title, "Mercato Nord & Sud");
  // Just the number follows the calls actually made. The list of stages and the closing list of
  // modules are fixed texts, so they name the sheet in a reply with two calls as well.
  EXPECT_NE(two.reply_markdown.find("**`2` tool call coordinate**"), std::string::npos);
  EXPECT_EQ(two.reasoning_steps[1],
            "Pianificazione pipeline coordinata a 2 stadi (Sheet -> Write -> Deck)");
  EXPECT_NE(two.reply_markdown.find("(`Tavro Sheet` + `Tavro Write` + `Tavro Deck`)"),
            std::string::npos);

  // "report completo" reaches all three documents without a verb. The amount is below the point
  // where figures are taken as written, so 95.5 times 10000 gives 955000, shown as "EUR 955k" in
  // the metric and in full in the bullet. The decimals are used before rounding; cutting 95.5 to
  // 95 first would lose 5000.
  auto figures = answer("report completo con ricavi 95.5");
  EXPECT_EQ(std::get<DeckAddSlide>(figures.tool_calls[2]).metrics[0].value, "EUR 955k");
  EXPECT_EQ(std::get<DeckAddSlide>(figures.tool_calls[2]).bullets[1],
            "Ricavi base Anno 1: EUR 955000");
}

}  // namespace
}  // namespace tavro::vorla
