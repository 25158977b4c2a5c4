// A DOCX for the check of what crosses into an ODT, made with npm's docx.
//
//   node make_docx_crossing.mjs <out_dir>
//     writes crossing.docx: a header with a picture and a text box holding
//     another, a footer with the page
//     number, the page count and a date; one-column text, a continuous
//     section of two columns, one-column text again; a tracked insertion and
//     a tracked deletion ("The board rejectedapproved the budget" reads as
//     "The board approved the budget" once accepted); a text box (a
//     rectangle with text), an ellipse with text and a floating picture
//     anchored to their paragraphs, and an endnote in the middle of a
//     paragraph. Prints what it holds as JSON: the deleted text, the
//     inserted text, the texts of the box, the ellipse and the endnote.
import fs from "node:fs";
import path from "node:path";
import {
  DeletedTextRun, Document, EndnoteReferenceRun, Footer, Header, HorizontalPositionRelativeFrom,
  ImageRun, InsertedTextRun, Packer, PageNumber, Paragraph, SectionType, SimpleField, TextRun,
  TextWrappingType, VerticalPositionRelativeFrom,
} from "docx";
import { ShapeRun } from "docx/shapes";
import { tinyPng } from "./tiny_png.mjs";

const DELETED = "rejected";
const INSERTED = "approved";
const BOX = "Testo nel riquadro";
const ELLIPSE = "Testo nell'ellisse";
const ENDNOTE = "Nota di chiusura del fatturato";
const HEADER_BOX = "Logo di testa ";
const change = { author: "Ada", date: "2026-12-17T10:00:00Z" };

const floating = (left, top, extra = {}) => ({
  horizontalPosition: { relative: HorizontalPositionRelativeFrom.COLUMN, offset: left * 9525 },
  verticalPosition: { relative: VerticalPositionRelativeFrom.PARAGRAPH, offset: top * 9525 },
  wrap: { type: TextWrappingType.SQUARE }, ...extra,
});

const filler = (label, n) =>
  Array.from({ length: n }, (_, i) =>
    new Paragraph(`${label} ${i + 1}: ` + "lorem ipsum dolor sit amet consectetur ".repeat(6)));

async function main(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const doc = new Document({
    creator: "npm docx",
    title: "Crossing",
    endnotes: { 1: { children: [new Paragraph(ENDNOTE)] } },
    sections: [
      {
        properties: { type: SectionType.CONTINUOUS },
        headers: {
          default: new Header({
            children: [new Paragraph({
              children: [new TextRun("Relazione "),
                         new ImageRun({ type: "png", data: tinyPng([0, 90, 200]),
                                        transformation: { width: 48, height: 24 } }),
                         new ShapeRun({
                           type: "rectangle", transformation: { width: 160, height: 40 },
                           floating: floating(420, 0),
                           children: [new Paragraph({
                             children: [new TextRun(HEADER_BOX),
                                        new ImageRun({ type: "png", data: tinyPng([200, 60, 20]),
                                                       transformation: { width: 24, height: 16 } })],
                           })],
                         })],
            })],
          }),
        },
        footers: {
          default: new Footer({
            children: [new Paragraph({
              children: [new TextRun("Pagina "), new TextRun({ children: [PageNumber.CURRENT] }),
                         new TextRun(" di "), new TextRun({ children: [PageNumber.TOTAL_PAGES] }),
                         new TextRun(" \u2014 "), new SimpleField("DATE \\@ \"dd/MM/yyyy\"", "17/12/2026")],
            })],
          }),
        },
        children: [
          new Paragraph({
            children: [new TextRun("The board "),
                       new DeletedTextRun({ id: 1, text: DELETED, ...change }),
                       new InsertedTextRun({ id: 2, text: INSERTED, ...change }),
                       new TextRun(" the budget.")],
          }),
          new Paragraph({
            children: [new TextRun("Il fatturato"), new EndnoteReferenceRun(1),
                       new TextRun(" cresce ogni anno.")],
          }),
          new Paragraph({
            children: [new TextRun("Prima del riquadro "),
                       new ShapeRun({ type: "rectangle", transformation: { width: 200, height: 60 },
                                      floating: floating(300, 0), children: [new Paragraph(BOX)] }),
                       new TextRun("e dopo il riquadro.")],
          }),
          new Paragraph({
            children: [new TextRun("Una forma: "),
                       new ShapeRun({ type: "ellipse", transformation: { width: 180, height: 90 },
                                      fill: "DDEBF7", floating: floating(0, 10),
                                      children: [new Paragraph(ELLIPSE)] }),
                       new TextRun(" con testo.")],
          }),
          new Paragraph({
            children: [new TextRun("Un'immagine mobile. "),
                       new ImageRun({ type: "png", data: tinyPng([0, 112, 192]),
                                      transformation: { width: 120, height: 80 },
                                      altText: { name: "Mobile blu", description: "Mobile blu",
                                                 title: "Mobile blu" },
                                      floating: floating(200, 0) })],
          }),
          ...filler("Before", 6),
        ],
      },
      {
        properties: { type: SectionType.CONTINUOUS, column: { count: 2, space: 708 } },
        children: filler("Column", 14),
      },
      {
        properties: { type: SectionType.CONTINUOUS },
        children: filler("After", 8),
      },
    ],
  });
  fs.writeFileSync(path.join(outDir, "crossing.docx"), await Packer.toBuffer(doc));
  console.log(JSON.stringify({ deleted: DELETED, inserted: INSERTED, box: BOX, ellipse: ELLIPSE,
                              endnote: ENDNOTE, header_box: HEADER_BOX }));
}

const [outDir] = process.argv.slice(2);
if (!outDir) {
  console.error("usage: node make_docx_crossing.mjs <out_dir>");
  process.exit(2);
}
main(outDir).catch((e) => {
  console.error(e);
  process.exit(1);
});
