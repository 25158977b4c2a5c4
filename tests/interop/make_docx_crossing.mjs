// A DOCX for the check of what crosses into an ODT, made with npm's docx.
//
//   node make_docx_crossing.mjs <out_dir>
//     writes crossing.docx: a header with a picture, a footer with the page
//     number, the page count and a date; one-column text, a continuous
//     section of two columns, one-column text again; a tracked insertion and
//     a tracked deletion ("The board rejectedapproved the budget" reads as
//     "The board approved the budget" once accepted). Prints what it holds as
//     JSON: the deleted text, the inserted text.
import fs from "node:fs";
import path from "node:path";
import {
  DeletedTextRun, Document, Footer, Header, ImageRun, InsertedTextRun, Packer, PageNumber, Paragraph,
  SectionType, SimpleField, TextRun,
} from "docx";
import { tinyPng } from "./tiny_png.mjs";

const DELETED = "rejected";
const INSERTED = "approved";
const change = { author: "Ada", date: "2026-12-17T10:00:00Z" };

const filler = (label, n) =>
  Array.from({ length: n }, (_, i) =>
    new Paragraph(`${label} ${i + 1}: ` + "lorem ipsum dolor sit amet consectetur ".repeat(6)));

async function main(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const doc = new Document({
    creator: "npm docx",
    title: "Crossing",
    sections: [
      {
        properties: { type: SectionType.CONTINUOUS },
        headers: {
          default: new Header({
            children: [new Paragraph({
              children: [new TextRun("Relazione "),
                         new ImageRun({ type: "png", data: tinyPng([0, 90, 200]),
                                        transformation: { width: 48, height: 24 } })],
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
  console.log(JSON.stringify({ deleted: DELETED, inserted: INSERTED }));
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
