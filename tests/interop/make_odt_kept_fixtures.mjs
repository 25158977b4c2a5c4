// Documents for the ODT kept-form interop checks, written by npm's docx;
// LibreOffice turns them into the ODT files the checks read.
//
//   node make_odt_kept_fixtures.mjs <out_dir>
//     writes header_picture.docx: a header holding a picture beside its
//     text, a footer with the page number, and two paragraphs of body text;
//     and kept_body.docx: a table of contents, headings with bookmarks and
//     a link to one, a footnote in the middle of a paragraph, a tracked
//     insertion and deletion, and a continuous section of two columns;
//     and cell_comments.docx: a table with a comment on a cell's words and
//     a picture in another cell; and row_comments.docx: a table with a
//     comment from a cell into the next row, one from a cell into the
//     paragraph after the table, one from the paragraph before the table
//     into a cell, and a row of one merged cell; and box_comments.docx: a
//     text box with a comment on its words beside a comment of the body.
import fs from "node:fs";
import path from "node:path";
import {
  Bookmark, CommentRangeEnd, CommentRangeStart, CommentReference, DeletedTextRun, Document, Footer, FootnoteReferenceRun, Header, HeadingLevel, ImageRun,
  InsertedTextRun, InternalHyperlink, Packer, PageNumber, Paragraph, SectionType, Table, TableCell,
  TableOfContents, TableRow, Textbox, TextRun,
} from "docx";
import { tinyPng } from "./tiny_png.mjs";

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

async function cellComments(outDir) {
  const cell = (children) => new TableCell({ children: [new Paragraph({ children })] });
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Commenti nelle celle",
    comments: {
      children: [{ id: 0, author: "Anna", date: new Date("2026-01-05T10:00:00Z"),
        children: [new Paragraph("Commento nella cella.")] }],
    },
    sections: [{
      children: [
        new Paragraph("Una tabella con un commento in una cella."),
        new Table({ rows: [
          new TableRow({ children: [
            cell([new TextRun("Voce")]),
            cell([new TextRun("Totale "), new CommentRangeStart(0), new TextRun("verificato"),
                  new CommentRangeEnd(0), new TextRun({ children: [new CommentReference(0)] })]),
          ] }),
          new TableRow({ children: [
            cell([new TextRun("Figura "), new ImageRun({ type: "png", data: tinyPng([0, 112, 192]),
              transformation: { width: 24, height: 24 } })]),
            cell([new TextRun("due")]),
          ] }),
        ] }),
        new Paragraph("Ultimo paragrafo del corpo."),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "cell_comments.docx"), await Packer.toBuffer(doc));
}

async function rowComments(outDir) {
  const cell = (children, options = {}) => new TableCell({ children: [new Paragraph({ children })], ...options });
  const comment = (id, text) => ({ id, author: "Anna", date: new Date("2026-01-05T10:00:00Z"),
    children: [new Paragraph(text)] });
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Commenti tra le righe",
    comments: { children: [comment(0, "Commento su due righe."), comment(1, "Commento oltre la tabella."),
      comment(2, "Commento dentro la tabella.")] },
    sections: [{
      children: [
        new Paragraph({ children: [new TextRun("Una tabella con "), new CommentRangeStart(2),
          new TextRun("commenti che escono dalle celle.")] }),
        new Table({ rows: [
          new TableRow({ children: [
            cell([new TextRun("Voce")]),
            cell([new TextRun("Totale "), new CommentRangeStart(0), new TextRun("verificato")]),
          ] }),
          new TableRow({ children: [
            cell([new TextRun("Costi"), new CommentRangeEnd(0), new TextRun({ children: [new CommentReference(0)] })]),
            cell([new TextRun("uno")]),
          ] }),
          new TableRow({ children: [
            cell([new TextRun("Ricavi"), new CommentRangeEnd(2), new TextRun({ children: [new CommentReference(2)] })]),
            cell([new TextRun("due "), new CommentRangeStart(1), new TextRun("fine")]),
          ] }),
          new TableRow({ children: [cell([new TextRun("Somma")], { columnSpan: 2 })] }),
        ] }),
        new Paragraph({ children: [new TextRun("Dopo la tabella"), new CommentRangeEnd(1),
          new TextRun({ children: [new CommentReference(1)] }), new TextRun(" e oltre.")] }),
        new Paragraph("Ultimo paragrafo del corpo."),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "row_comments.docx"), await Packer.toBuffer(doc));
}

async function boxComments(outDir) {
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Commento in un riquadro",
    comments: {
      children: [
        { id: 0, author: "Anna", date: new Date("2026-01-05T10:00:00Z"), children: [new Paragraph("Nota nel riquadro")] },
        { id: 1, author: "Bea", date: new Date("2026-01-05T11:00:00Z"), children: [new Paragraph("Nota del corpo")] },
      ],
    },
    sections: [{
      children: [
        new Paragraph({ children: [
          new TextRun("Primo paragrafo accanto al riquadro. "),
          new Textbox({ style: { width: "2in", height: "1in" }, children: [new Paragraph({ children: [
            new CommentRangeStart(0), new TextRun("Riquadro"), new CommentRangeEnd(0),
            new TextRun({ children: [new CommentReference(0)] }), new TextRun(" con una nota"),
          ] })] }),
        ] }),
        new Paragraph({ children: [new CommentRangeStart(1), new TextRun("Ultimo"), new CommentRangeEnd(1),
          new TextRun({ children: [new CommentReference(1)] }), new TextRun(" paragrafo del corpo.")] }),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "box_comments.docx"), await Packer.toBuffer(doc));
}

await headerPicture(process.argv[2]);
await keptBody(process.argv[2]);
await cellComments(process.argv[2]);
await rowComments(process.argv[2]);
await boxComments(process.argv[2]);
