// Documents for the ODT kept-form interop checks, written by npm's docx;
// LibreOffice turns them into the ODT files the checks read.
//
//   node make_odt_kept_fixtures.mjs <out_dir>
//     writes header_picture.docx: a header holding a picture beside its
//     text, a footer with the page number, and two paragraphs of body text;
//     and kept_body.docx: a table of contents, headings with bookmarks and
//     a link to one, a footnote in the middle of a paragraph, a tracked
//     insertion and deletion, and a continuous section of two columns.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import {
  Bookmark, DeletedTextRun, Document, Footer, FootnoteReferenceRun, Header, HeadingLevel, ImageRun,
  InsertedTextRun, InternalHyperlink, Packer, PageNumber, Paragraph, SectionType, TableOfContents, TextRun,
} from "docx";

// A 4x4 PNG of one colour, built here so that no binary file is checked in.
function tinyPng(rgb) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(4, 0);
  ihdr.writeUInt32BE(4, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // RGB
  const rows = [];
  for (let y = 0; y < 4; y++) rows.push(Buffer.from([0, ...rgb, ...rgb, ...rgb, ...rgb]));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0)),
  ]);
}

async function headerPicture(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Intestazione con logo",
    sections: [{
      headers: {
        default: new Header({ children: [new Paragraph({ children: [
          new ImageRun({ type: "png", data: tinyPng([0, 112, 192]), transformation: { width: 48, height: 48 },
            altText: { name: "Logo", description: "Logo", title: "Logo" } }),
          new TextRun(" Ufficio Studi"),
        ] })] }),
      },
      footers: {
        default: new Footer({ children: [new Paragraph({ children: [
          new TextRun("Pagina "), new TextRun({ children: [PageNumber.CURRENT] }),
        ] })] }),
      },
      children: [
        new Paragraph("Relazione con il logo in testa alla pagina."),
        new Paragraph("Un secondo paragrafo del corpo."),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "header_picture.docx"), await Packer.toBuffer(doc));
}

async function keptBody(outDir) {
  const change = { author: "Anna", date: "2026-03-01T10:00:00Z" };
  const words = "Testo che scorre su due colonne per vedere la sezione continua. ".repeat(12);
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Corpo con indice",
    features: { updateFields: false },
    footnotes: { 1: { children: [new Paragraph("Fonte: bilancio 2025.")] } },
    sections: [
      {
        children: [
          new TableOfContents("Indice", { hyperlink: true, headingStyleRange: "1-2" }),
          new Paragraph({ heading: HeadingLevel.HEADING_1,
            children: [new Bookmark({ id: "costi", children: [new TextRun("Costi")] })] }),
          new Paragraph({ children: [
            new TextRun("Headcount is 212"), new FootnoteReferenceRun(1), new TextRun(" on page 1, see "),
            new InternalHyperlink({ anchor: "costi", children: [new TextRun({ text: "Costi", style: "Hyperlink" })] }),
            new TextRun("."),
          ] }),
          new Paragraph({ children: [
            new TextRun("The board "),
            new DeletedTextRun({ text: "rejected", id: 1, ...change }),
            new InsertedTextRun({ text: "approved", id: 2, ...change }),
            new TextRun(" the budget."),
          ] }),
        ],
      },
      {
        properties: { type: SectionType.CONTINUOUS, column: { space: 708, count: 2 } },
        children: [new Paragraph({ heading: HeadingLevel.HEADING_2, text: "Colonne" }), new Paragraph(words)],
      },
      {
        properties: { type: SectionType.CONTINUOUS },
        children: [new Paragraph("Dopo le colonne, di nuovo su una.")],
      },
    ],
  });
  fs.writeFileSync(path.join(outDir, "kept_body.docx"), await Packer.toBuffer(doc));
}

await headerPicture(process.argv[2]);
await keptBody(process.argv[2]);
