// Drives `tavro-server mcp` with the official MCP SDK client over its stdio
// transport, on documents made here by npm's docx, exceljs and pptxgenjs and
// re-saved by LibreOffice as ODT, ODS and ODP.
//   node mcp_sdk_client.mjs check <tavro-server> <out_dir>
// Exits non-zero with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import * as docx from "docx";
import ExcelJS from "exceljs";
import mammoth from "mammoth";
import pptxgen from "pptxgenjs";

const [mode, server, outArg] = process.argv.slice(2);
if (mode !== "check" || !server || !outArg) {
  console.error("usage: node mcp_sdk_client.mjs check <tavro-server> <out_dir>");
  process.exit(2);
}
const out = path.resolve(outArg);
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
const at = (name) => path.join(out, name);
const sha256 = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");

async function makeFixtures() {
  const doc = new docx.Document({
    title: "Stored title",
    creator: "Mario Rossi",
    sections: [{
      children: [
        new docx.Paragraph({ text: "Relazione trimestrale", heading: docx.HeadingLevel.HEADING_1 }),
        new docx.Paragraph({ children: [new docx.TextRun("Ciao "), new docx.TextRun({ text: "mondo", bold: true })] }),
        new docx.Table({
          rows: [["Voce", "Valore"], ["Ricavi", "120"]].map((cells) => new docx.TableRow({
            children: cells.map((t) => new docx.TableCell({ children: [new docx.Paragraph(t)] })),
          })),
        }),
      ],
    }],
  });
  fs.writeFileSync(at("report.docx"), await docx.Packer.toBuffer(doc));

  const wb = new ExcelJS.Workbook();
  wb.creator = "Mario Rossi";
  const data = wb.addWorksheet("Dati");
  data.addRow(["Voce", "Valore"]);
  data.addRow(["Nord", 10]);
  data.addRow(["Sud", 20.5]);
  data.addRow(["Est", 30]);
  data.getCell("B5").value = { formula: "SUM(B2:B4)" };  // no cached result: ours must compute it
  const notes = wb.addWorksheet("Note");
  notes.getCell("A1").value = "Solo testo";
  wb.addWorksheet("Vuoto");
  await wb.xlsx.writeFile(at("budget.xlsx"));

  const deck = new pptxgen();
  deck.layout = "LAYOUT_WIDE";
  deck.title = "Interop deck";
  const s1 = deck.addSlide();
  s1.addText("Quarterly Review", { x: 0.5, y: 0.4, w: 12, h: 1, fontSize: 36 });
  s1.addNotes("Speaker notes for the review");
  const s2 = deck.addSlide();
  s2.addText("Next Steps", { x: 0.5, y: 0.4, w: 12, h: 1, fontSize: 32 });
  await deck.writeFile({ fileName: at("deck.pptx") });

  // LibreOffice re-saves, with a profile of its own.
  fs.mkdirSync(at("lo"), { recursive: true });
  const profile = "file://" + at("lo_profile");
  for (const [file, target] of [["report.docx", "odt"], ["budget.xlsx", "ods"], ["deck.pptx", "odp"]]) {
    execFileSync("soffice", [`-env:UserInstallation=${profile}`, "--headless", "--convert-to", target,
      "--outdir", at("lo"), at(file)], { stdio: "ignore", timeout: 180000 });
  }
  for (const f of ["report.odt", "budget.ods", "deck.odp"]) assert.ok(fs.statSync(at("lo/" + f)).size > 0, f);
  fs.writeFileSync(at("not_a_package.docx"), "plain text, no zip");
}

async function connect(env = {}) {
  const transport = new StdioClientTransport({ command: server, args: ["mcp"], env: { ...env }, stderr: "pipe" });
  const client = new Client({ name: "tavro-interop", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

const call = (client, name, args) => client.callTool({ name, arguments: args });

// A successful call: its result, which comes once, as the text's JSON.
// Other programs' files, and ours, read whole: nothing to warn about, unless
// `warned` names how each warning of a crossing that writes something
// otherwise begins.
async function ok(client, name, args, warned) {
  const r = await call(client, name, args);
  assert.equal(r.isError, false, `${name}: ${JSON.stringify(r.content)}`);
  assert.equal(r.structuredContent, undefined, `${name}: the result came twice`);
  const result = JSON.parse(r.content[0].text);
  assert.equal(result.ok, true);
  if (warned === undefined) {
    assert.equal(result.warnings, undefined, `${name}: ${JSON.stringify(result.warnings)}`);
  } else {
    assert.ok(Array.isArray(result.warnings) && result.warnings.length > 0, `${name}: no warning`);
    for (const w of result.warnings) assert.ok(w.startsWith(warned), `${name}: ${w}`);
  }
  return result;
}

async function err(client, name, args, prefix) {
  const r = await call(client, name, args);
  assert.equal(r.isError, true, `${name} should fail`);
  assert.equal(r.structuredContent, undefined);
  const text = r.content[0].text;
  assert.ok(text.startsWith("Tavro MCP error: " + prefix), `${name}: ${text}`);
  return text;
}

// A sheet of 100,000 rows x 10 columns, written by our own writer through
// tavro_sheet_batch, read back: the reply stays under the client's message
// limit with the first whole rows and says so, and the session goes on.
async function bigWorkbook(client) {
  const rows = 100000, cols = 10;
  const values = Array.from({ length: rows }, (_, r) =>
    Array.from({ length: cols }, (_, c) => String(r * cols + c)));
  const made = await ok(client, "tavro_sheet_batch", { path: at("big.xlsx"), commands: [
    { op: "set_range_values", sheet: "Foglio 1", start_coord: "A1", values }] });
  assert.equal(made.stats.mutated_cells, rows * cols);
  const r = await call(client, "tavro_sheet_read", { path: at("big.xlsx") });
  assert.equal(r.isError, false, JSON.stringify(r.content).slice(0, 500));
  // The text alone carries a result this large.
  assert.equal(r.structuredContent, undefined);
  assert.ok(r.content[0].text.length < 8 * 1024 * 1024);
  const listing = JSON.parse(r.content[0].text);
  const cut = listing.truncated;
  assert.equal(cut.sheet, "Foglio 1");
  assert.equal(cut.rows_in_sheet, rows);
  assert.equal(cut.cells_in_sheet, rows * cols);
  assert.ok(cut.rows_shown > 1000 && cut.rows_shown < rows, JSON.stringify(cut));
  assert.equal(cut.cells_shown, cut.rows_shown * cols);
  assert.ok(cut.message.includes(`rows 1 to ${cut.rows_shown} of its ${rows} rows`), cut.message);
  const sheet = listing.sheets[0];
  assert.equal(sheet.rows_shown, cut.rows_shown);
  assert.equal(sheet.cells.length, cut.rows_shown * cols);
  const byCoord = new Map(sheet.cells.map((c) => [c.coord, c]));
  assert.equal(byCoord.get(`J${cut.rows_shown}`).numeric, cut.rows_shown * cols - 1);
  assert.equal(byCoord.get(`A${cut.rows_shown + 1}`), undefined);
  // The same session answers the next calls.
  await client.ping();
  const after = await ok(client, "tavro_write_read", { path: at("report.docx") });
  assert.equal(after.title, "report.docx");
}

async function check() {
  await makeFixtures();
  const client = await connect();
  assert.equal(client.getServerVersion().name, "tavro-mcp");
  assert.equal(client.getServerVersion().version, "3.0.0");
  assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });
  await client.ping();

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    "tavro_inspect_package", "tavro_sanitize_dlp", "tavro_write_read", "tavro_write_create_or_update",
    "tavro_sheet_read", "tavro_sheet_batch", "tavro_deck_read", "tavro_deck_create_or_add_slide",
    "tavro_export_pdf", "tavro_convert_format"]);
  assert.deepEqual(tools[5].inputSchema.required, ["path", "commands"]);

  // Reading tools on other programs' files.
  const inspected = await ok(client, "tavro_inspect_package", { path: at("report.docx") });
  assert.equal(inspected.sha256, sha256(at("report.docx")));
  assert.equal(inspected.size_bytes, fs.statSync(at("report.docx")).size);
  assert.equal(inspected.inspection.filename, "report.docx");
  assert.ok(inspected.inspection.entries.some((e) => e.path === "word/document.xml"));
  const odsInspected = await ok(client, "tavro_inspect_package", { path: at("lo/budget.ods") });
  assert.ok(odsInspected.inspection.entry_count > 0);

  const doc = await ok(client, "tavro_write_read", { path: at("report.docx") });
  assert.equal(doc.title, "report.docx");
  assert.ok(doc.outline.includes("[h1] Relazione trimestrale"), JSON.stringify(doc.outline));
  assert.ok(doc.outline.includes("[normal] Ciao mondo"), JSON.stringify(doc.outline));
  assert.ok(doc.outline.includes("[table] Voce | Valore"), JSON.stringify(doc.outline));
  const odt = await ok(client, "tavro_write_read", { path: at("lo/report.odt") });
  assert.ok(odt.outline.some((l) => l.endsWith("Relazione trimestrale")), JSON.stringify(odt.outline));
  assert.ok(odt.outline.includes("[table] Ricavi | 120"), JSON.stringify(odt.outline));

  for (const file of ["budget.xlsx", "lo/budget.ods"]) {
    const wb = await ok(client, "tavro_sheet_read", { path: at(file) });
    assert.equal(wb.sheets_count, 3, file);
    const cells = Object.fromEntries(wb.sheets[0].cells.map((c) => [c.coord, c]));
    assert.equal(cells.B5.numeric, 60.5, `${file}: ${JSON.stringify(cells.B5)}`);
    assert.equal(cells.B5.formula, "SUM(B2:B4)");
    assert.equal(cells.A3.raw, "Sud");
    const one = await ok(client, "tavro_sheet_read", { path: at(file), sheet_index: 1 });
    assert.equal(one.sheets.length, 1);
    assert.equal(one.sheets[0].name, "Note");
    await err(client, "tavro_sheet_read", { path: at(file), sheet_index: 7 },
      "Invalid argument 'sheet_index' for tavro_sheet_read: 7 is past the last sheet of ");
    for (const index of ["zero", "1", -1, 0.5]) {
      await err(client, "tavro_sheet_read", { path: at(file), sheet_index: index },
        "Invalid argument 'sheet_index' for tavro_sheet_read: expected a whole number from 0");
    }
  }

  for (const file of ["deck.pptx", "lo/deck.odp"]) {
    const deck = await ok(client, "tavro_deck_read", { path: at(file) });
    assert.equal(deck.slides_count, 2, file);
    assert.ok(JSON.stringify(deck.slides[0]).includes("Quarterly Review"), file);
    assert.ok(deck.slides[0].notes.includes("Speaker notes"), file);
  }

  // Authoring: the files written open in other programs.
  const written = await ok(client, "tavro_write_create_or_update", {
    path: at("new/dir/memo.docx"), title: "Memo", paragraphs: [
      { style: "h1", text: "Promemoria" }, "Testo semplice", 5, { style: "bullet", text: "Punto" }],
    table: [["A", 1], "x", ["B"]],
  });
  assert.equal(written.blocks_count, 4);
  assert.equal(written.format, "docx");
  assert.equal(written.sha256, sha256(at("new/dir/memo.docx")));
  const memo = (await mammoth.extractRawText({ path: at("new/dir/memo.docx") })).value;
  assert.ok(memo.includes("Promemoria") && memo.includes("Testo semplice") && memo.includes("Punto"), memo);
  const appended = await ok(client, "tavro_write_create_or_update", {
    path: at("new/dir/memo.docx"), append: true, paragraphs: ["Aggiunta"] });
  assert.equal(appended.blocks_count, 5);
  const odtWritten = await ok(client, "tavro_write_create_or_update", { path: at("memo.ODT"), paragraphs: ["Ciao"] });
  assert.equal(odtWritten.format, "odt");

  fs.copyFileSync(at("budget.xlsx"), at("batch.xlsx"));
  const batch = await ok(client, "tavro_sheet_batch", { path: at("batch.xlsx"), commands: [
    { op: "set_cell", sheet: "Dati", coord: "C1", raw: "=B5*2" },
    { op: "set_range_values", sheet: "Dati", start_coord: "A6", values: [["Ovest", "9.5"]] }] });
  assert.equal(batch.stats.applied_ops, 2);
  const reread = new ExcelJS.Workbook();
  await reread.xlsx.readFile(at("batch.xlsx"));
  const dati = reread.getWorksheet("Dati");
  assert.equal(dati.getCell("C1").formula, "B5*2");
  assert.equal(dati.getCell("C1").result, 121);
  assert.equal(dati.getCell("A6").value, "Ovest");
  const fresh = await ok(client, "tavro_sheet_batch", { path: at("fresh.ods"), commands: [] });
  assert.equal(fresh.format, "ods");
  const freshRead = await ok(client, "tavro_sheet_read", { path: at("fresh.ods") });
  assert.equal(freshRead.sheets[0].name, "Foglio 1");
  await err(client, "tavro_sheet_batch", { path: at("never.xlsx"), commands: "set_cell" },
    "Invalid XlsxBatchCommand payload: ");
  await err(client, "tavro_sheet_batch", { path: at("never.xlsx"), commands: [
    { op: "set_cell", coord: "B4", raw: "=SUM(B2:B3" }] },
    "Invalid argument 'commands' for tavro_sheet_batch: commands[0] (set_cell B4) holds a formula that does not parse: =SUM(B2:B3");
  assert.ok(!fs.existsSync(at("never.xlsx")));

  const s1 = await ok(client, "tavro_deck_create_or_add_slide", {
    path: at("talk.pptx"), slide_title: "Apertura", bullets: [1, "Uno", null, "Due"] });
  assert.equal(s1.slides_count, 1);
  const s2 = await ok(client, "tavro_deck_create_or_add_slide", { path: at("talk.pptx"), slide_title: "Chiusura" });
  assert.equal(s2.slides_count, 2);
  const talk = await ok(client, "tavro_deck_read", { path: at("talk.pptx") });
  assert.deepEqual(talk.slides.map((s) => s.id), ["slide-1", "slide-2"]);
  assert.deepEqual(talk.slides[0].elements[1].list_items, ["Uno", "Due"]);
  execFileSync("soffice", [`-env:UserInstallation=file://${at("lo_profile")}`, "--headless", "--convert-to",
    "odp", "--outdir", at("lo"), at("talk.pptx")], { stdio: "ignore", timeout: 180000 });
  const talkOdp = await ok(client, "tavro_deck_read", { path: at("lo/talk.odp") });
  assert.equal(talkOdp.slides_count, 2);

  // Sanitising, export and conversion.
  fs.copyFileSync(at("report.docx"), at("private.docx"));
  const before = sha256(at("private.docx"));
  const clean = await ok(client, "tavro_sanitize_dlp", { path: at("private.docx"), output_path: at("clean/out.docx") });
  assert.ok(clean.scrubbed_fields.length > 0);
  assert.equal(sha256(at("private.docx")), before);
  assert.equal(clean.sha256, sha256(at("clean/out.docx")));
  const inPlace = await ok(client, "tavro_sanitize_dlp", { path: at("private.docx") });
  assert.equal(inPlace.output_path, at("private.docx"));
  assert.equal(sha256(at("private.docx")), inPlace.sha256);

  const pdf = await ok(client, "tavro_export_pdf", { path: at("report.docx") });
  assert.equal(pdf.output_pdf_path, at("report.pdf"));
  assert.ok(pdf.pages >= 1);
  const pdfText = execFileSync("pdftotext", [at("report.pdf"), "-"]).toString();
  assert.ok(pdfText.includes("Relazione trimestrale"), pdfText);
  const sheetPdf = await ok(client, "tavro_export_pdf", { path: at("lo/budget.ods"), output_pdf_path: at("pdf/budget.pdf") });
  assert.ok(fs.readFileSync(at("pdf/budget.pdf")).subarray(0, 5).toString() === "%PDF-");
  assert.equal(sheetPdf.source_path, at("lo/budget.ods"));

  const toOds = await ok(client, "tavro_convert_format", { source_path: at("budget.xlsx"), target_path: at("conv/Budget.ods") });
  assert.equal(toOds.target_path, at("conv/Budget.ods"));
  assert.equal((await ok(client, "tavro_sheet_read", { path: at("conv/Budget.ods") })).title, "Budget.ods");
  execFileSync("soffice", [`-env:UserInstallation=file://${at("lo_profile")}`, "--headless", "--convert-to",
    "csv", "--outdir", at("conv"), at("conv/Budget.ods")], { stdio: "ignore", timeout: 180000 });
  assert.ok(fs.readFileSync(at("conv/Budget.csv"), "utf8").includes("Sud,20.5"));
  await ok(client, "tavro_convert_format", { source_path: at("lo/report.odt"), target_path: at("conv/report.docx") });
  const conv = (await mammoth.extractRawText({ path: at("conv/report.docx") })).value;
  assert.ok(conv.includes("Relazione trimestrale"), conv);
  // The deck's shapes cross as the model holds them, without the file's own fonts.
  await ok(client, "tavro_convert_format", { source_path: at("deck.pptx"), target_path: at("conv/deck.odp") },
    "Aspetto semplificato: ");
  const viaPdf = await ok(client, "tavro_convert_format", { source_path: at("deck.pptx"), target_path: at("conv/deck.PDF") });
  assert.deepEqual(Object.keys(viaPdf).sort(), ["ok", "output_pdf_path", "pages", "sha256", "size_bytes", "source_path"]);

  // Failures come back as tool results with the services' texts.
  await err(client, "tavro_write_read", { path: at("missing.docx") }, `Failed reading ${at("missing.docx")}: `);
  await err(client, "tavro_write_read", { path: at("not_a_package.docx") }, "Invalid .docx ZIP archive: ");
  await err(client, "tavro_inspect_package", { path: at("not_a_package.docx") }, "Not a valid OOXML/ODF ZIP container: ");
  await err(client, "tavro_sheet_read", { path: at("not_a_package.docx.ods") }, "Failed reading ");
  await err(client, "tavro_convert_format", { source_path: "a.docx", target_path: "b.xlsx" },
    "Unsupported format conversion pair: a.docx -> b.xlsx");
  await err(client, "tavro_deck_create_or_add_slide", { path: at("x.pptx") }, "Missing required string parameter 'slide_title'");
  await err(client, "tavro_nope", {}, "Unknown Tavro MCP tool: tavro_nope");

  // What the catalogue teaches is what is taken: every example of the batch
  // description runs as given, and an argument it does not list is refused by name.
  const batchTool = tools.find((t) => t.name === "tavro_sheet_batch");
  const taught = batchTool.inputSchema.properties.commands.description;
  const examples = [];
  for (let i = taught.indexOf("{"); i >= 0; i = taught.indexOf("{", i + 1)) {
    let depth = 0, j = i;
    for (; j < taught.length; j++) {
      if (taught[j] === "{") depth++;
      if (taught[j] === "}" && --depth === 0) break;
    }
    examples.push(JSON.parse(taught.slice(i, j + 1)));
    i = j;
  }
  assert.ok(examples.length >= 3, taught);
  const taughtRun = await ok(client, "tavro_sheet_batch", { path: at("taught.xlsx"), commands: examples });
  assert.equal(taughtRun.stats.applied_ops, examples.length);
  const taughtBook = new ExcelJS.Workbook();
  await taughtBook.xlsx.readFile(at("taught.xlsx"));
  assert.equal(taughtBook.getWorksheet("Foglio 1").getCell("B2").formula, "SUM(C2:C5)");
  await err(client, "tavro_export_pdf", { path: at("report.docx"), output_path: at("elsewhere.pdf") },
    "Unknown argument 'output_path' for tavro_export_pdf (it takes: path, output_pdf_path)");
  assert.ok(!fs.existsSync(at("elsewhere.pdf")));
  await err(client, "tavro_sheet_batch", { path: at("batch.xlsx"), commands: [
    { op: "set_cell", sheet: "Inesistente", coord: "A1", raw: "1" }] }, "Foglio inesistente: Inesistente");
  await err(client, "tavro_write_read", { path: at("report.docx") + "\u0000.txt" }, "Failed reading ");
  fs.copyFileSync(at("report.docx"), at("lettera.xlsx"));
  await err(client, "tavro_sheet_read", { path: at("lettera.xlsx") },
    "Formato non corrispondente: lettera.xlsx \u00e8 un documento di testo DOCX");
  await bigWorkbook(client);
  await client.close();

  // A root folder confines every path, links included (Wine shows this
  // system's link to a Windows program as a reparse point).
  fs.mkdirSync(at("jail"), { recursive: true });
  fs.symlinkSync(out, at("jail/escape"));
  fs.copyFileSync(at("budget.xlsx"), at("jail/inside.xlsx"));
  const jailed = await connect({ TAVRO_MCP_ROOT: at("jail") });
  await ok(jailed, "tavro_sheet_read", { path: at("jail/inside.xlsx") });
  await err(jailed, "tavro_sheet_read", { path: at("budget.xlsx") }, `Failed reading ${at("budget.xlsx")}: outside`);
  await err(jailed, "tavro_sheet_read", { path: at("jail/escape/budget.xlsx") }, "Failed reading ");
  await err(jailed, "tavro_convert_format", { source_path: at("jail/inside.xlsx"), target_path: at("jail/../stolen.ods") },
    "Failed writing ");
  assert.ok(!fs.existsSync(at("stolen.ods")));
  // Relative paths lie in the root, not in the working folder of the server.
  const relative = await ok(jailed, "tavro_convert_format", { source_path: "inside.xlsx", target_path: "conv/inside.ods" });
  assert.equal(relative.target_path, "conv/inside.ods");
  assert.ok(fs.existsSync(at("jail/conv/inside.ods")));
  await err(jailed, "tavro_sheet_read", { path: "../budget.xlsx" }, "Failed reading ../budget.xlsx: outside");
  await jailed.close();
  console.log("mcp sdk client: all checks passed");
}

check().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
