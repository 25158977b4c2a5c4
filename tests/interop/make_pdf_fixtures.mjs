// Documents made by other programs for the PDF export interop test, written
// into the folder given as the first argument: npm docx (doc.docx, with
// footnotes, a list of two levels and CJK text), exceljs (book.xlsx) and
// pptxgenjs (deck.pptx, with a table of more rows than its frame holds), and
// expected.json: for each file the texts its PDF must show. Run from tests/interop so node_modules resolves.
import fs from "node:fs";
import path from "node:path";
import {
  AlignmentType, Document, FootnoteReferenceRun, HeadingLevel, LevelFormat, Packer, Paragraph, Table, TableCell,
  TableRow, TextRun,
} from "docx";
import ExcelJS from "exceljs";
import pptxgen from "pptxgenjs";

const out = process.argv[2];
if (!out) {
  console.error("usage: node make_pdf_fixtures.mjs <out_dir>");
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

const docTexts = {
  heading: "Relazione trimestrale",
  body: "Il fatturato è cresciuto del 12 % – più del previsto € 4.500",
  greek: "Formula α + β ≤ γ",
  unicode: "Łódź, Kraków e Čeština",
  cells: ["Regione", "Vendite", "Nord", "120"],
  // Text that the embedded font lacks: an installed font draws it.
  cjk: "東京タワー 🚀 上海",
  footnotes: ["Fonte: rilevazione interna.", "Dati provvisori al 31 marzo."],
  // A list of two levels, numbered 1, 2 and a, b below.
  list: [[0, "Primo punto"], [1, "Sotto punto"], [1, "Altro sotto punto"], [0, "Secondo punto"]],
  listShown: ["1. Primo punto", "a. Sotto punto", "b. Altro sotto punto", "2. Secondo punto"],
};
const doc = new Document({
  creator: "Interop",
  title: "Interop document",
  footnotes: Object.fromEntries(docTexts.footnotes.map((t, i) => [i + 1, { children: [new Paragraph(t)] }])),
  numbering: {
    config: [{
      reference: "levels",
      levels: [
        { level: 0, format: LevelFormat.DECIMAL, text: "%1.", alignment: AlignmentType.LEFT },
        { level: 1, format: LevelFormat.LOWER_LETTER, text: "%2.", alignment: AlignmentType.LEFT },
      ],
    }],
  },
  sections: [{
    children: [
      new Paragraph({ text: docTexts.heading, heading: HeadingLevel.HEADING_1 }),
      new Paragraph({ children: [new TextRun({ text: docTexts.body }), new FootnoteReferenceRun(1)] }),
      new Paragraph({ children: [new TextRun({ text: docTexts.greek, bold: true })] }),
      new Paragraph({ children: [new TextRun({ text: docTexts.unicode, italics: true }), new FootnoteReferenceRun(2)] }),
      new Paragraph({ children: [new TextRun({ text: docTexts.cjk })] }),
      ...docTexts.list.map(([level, text]) => new Paragraph({ text, numbering: { reference: "levels", level } })),
      new Table({
        rows: [
          new TableRow({ children: [docTexts.cells[0], docTexts.cells[1]].map((t) => new TableCell({ children: [new Paragraph(t)] })) }),
          new TableRow({ children: [docTexts.cells[2], docTexts.cells[3]].map((t) => new TableCell({ children: [new Paragraph(t)] })) }),
        ],
      }),
    ],
  }],
});
fs.writeFileSync(path.join(out, "doc.docx"), await Packer.toBuffer(doc));

const wb = new ExcelJS.Workbook();
const ws = wb.addWorksheet("Vendite");
const rows = [["Regione", "Q1", "Q2"], ["Nord", 120, 80.5], ["Sud", 95, 101], ["Città", 7, 9]];
rows.forEach((row, i) => row.forEach((v, j) => { ws.getCell(i + 1, j + 1).value = v; }));
ws.getCell("D2").value = { formula: "B2+C2", result: 200.5 };
const other = wb.addWorksheet("Note è");
other.getCell("A1").value = "ciao & <mondo> αβγ";
await wb.xlsx.writeFile(path.join(out, "book.xlsx"));

const pptx = new pptxgen();
pptx.layout = "LAYOUT_WIDE";
pptx.title = "Interop deck";
const s1 = pptx.addSlide();
s1.addText("Revisione trimestrale", { x: 0.5, y: 0.4, w: 12, h: 1, fontSize: 36 });
s1.addText("Crescita in ogni regione €", { x: 0.5, y: 1.6, w: 12, h: 1, fontSize: 18 });
const s2 = pptx.addSlide();
s2.addText("Tabella regionale", { x: 0.5, y: 0.4, w: 12, h: 1, fontSize: 32 });
// Five rows in the one-inch frame pptxgenjs gives a table without a height:
// the rows grow below it, as presentation programs show them.
const deckRows = [["Regione", "Vendite"], ["Nord", "120"], ["Centro", "96"], ["Sud", "88"], ["Totale", "304"]];
s2.addTable(deckRows.map((r) => r.map((text) => ({ text }))), { x: 0.5, y: 1.8, w: 8, colW: [4, 4] });
await pptx.writeFile({ fileName: path.join(out, "deck.pptx") });

const expected = {
  "doc.docx": [docTexts.heading, docTexts.body, docTexts.greek, docTexts.unicode, ...docTexts.cells, docTexts.cjk,
    ...docTexts.footnotes, ...docTexts.listShown],
  "book.xlsx": ["Regione", "Nord", "120", "80.5", "Sud", "101", "Città", "200.5", "ciao & <mondo> αβγ", "Note è"],
  "deck.pptx": ["Revisione trimestrale", "Crescita in ogni regione €", "Tabella regionale", ...deckRows.flat()],
};
fs.writeFileSync(path.join(out, "expected.json"), JSON.stringify(expected, null, 2));
