// Fixtures and checks for the DOCX interop tests, made with other programs.
//
//   node make_docx_fixtures.mjs make <out_dir>
//     writes docx_lib.docx (npm docx) into out_dir.
//   node make_docx_fixtures.mjs intact <out_dir>
//     writes intact.docx (npm docx): a table with cells merged across
//     columns and rows, comments on passages, footnotes, a header, a footer
//     of page fields, a numbered and a bulleted list, coloured and plain
//     text over two pages; and prints what it holds as JSON.
//   node make_docx_fixtures.mjs sections <out_dir>
//     writes sections.docx (npm docx): an A4 portrait section with a
//     first-page header and footer of its own, then a Letter landscape
//     section with its own; a picture of 200 x 120 and one of half an inch;
//     a table with shaded cells, coloured borders, fixed column widths,
//     right-aligned figures, merged cells and a table nested in a cell;
//     highlighted and small-capital runs, bookmarks, a link, one comment on a
//     passage and two anchored nowhere; and prints what it holds as JSON.
//   node make_docx_fixtures.mjs drawings <out_dir>
//     writes drawings.docx (npm docx): two text boxes (one floating with
//     its text among a paragraph's runs, one of VML), a rectangle and an
//     ellipse with text, two floating pictures (one behind the text) and a
//     footnote whose mark opens a paragraph; and prints what it holds as
//     JSON.
//   node make_docx_fixtures.mjs lines <out_dir>
//     writes lines.docx (npm docx): empty paragraphs between lines of text,
//     a field of one element (PAGE) in the body and a field of begin,
//     separate and end (PAGE) in a table cell, a header holding a text
//     box; and prints what it holds as JSON.
//   node make_docx_fixtures.mjs cells <out_dir>
//     writes cells.docx (npm docx): a table cell whose words hold a comment
//     on a passage and a footnote mark, a header holding a floating text
//     box, and two runs that each hold text and a drawing (a picture, a
//     text box);
//     and prints what it holds as JSON.
//   node make_docx_fixtures.mjs paragraph_cells <out_dir>
//     writes paragraph_cells.docx (npm docx): a table cell of three
//     paragraphs, the first holding a comment and a footnote mark, the
//     second and third a comment whose passage runs from one into the
//     other; and prints its paragraphs' texts as JSON.
//   node make_docx_fixtures.mjs notes <file>...
//     prints one JSON object: file -> the texts of the footnotes mammoth
//     finds, in order, or {"error": message}.
//   node make_docx_fixtures.mjs mammoth <file>...
//     prints one JSON object: file -> the raw text mammoth reads, or
//     {"error": message}.
import fs from "node:fs";
import path from "node:path";
import {
  AlignmentType, BorderStyle, Bookmark, CommentRangeEnd, CommentRangeStart, CommentReference, Document, Footer,
  ExternalHyperlink, FootnoteReferenceRun, Header, HeadingLevel, HighlightColor, ImageRun, LevelFormat,
  Packer, PageBreak, PageNumber, PageOrientation, Paragraph, ShadingType, Table, TableCell, TableRow,
  SimpleField, TextRun, Textbox, VerticalMergeType, WidthType, HorizontalPositionRelativeFrom, VerticalPositionRelativeFrom,
  TextWrappingType, XmlComponent,
} from "docx";
import { ShapeRun } from "docx/shapes";
import mammoth from "mammoth";
import { tinyPng } from "./tiny_png.mjs";

async function make(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const cell = (text) => new TableCell({ children: [new Paragraph(text)] });
  const doc = new Document({
    creator: "npm docx",
    title: "Interop from docx",
    numbering: {
      config: [{
        reference: "steps",
        levels: [{ level: 0, format: LevelFormat.DECIMAL, text: "%1.", alignment: AlignmentType.LEFT }],
      }],
    },
    sections: [{
      children: [
        new Paragraph({ text: "Quarterly Heading", heading: HeadingLevel.HEADING_1 }),
        new Paragraph({ text: "Second Level", heading: HeadingLevel.HEADING_2 }),
        new Paragraph({
          children: [new TextRun({ text: "Bold words", bold: true }), new TextRun(" and plain words")],
        }),
        new Paragraph({ text: "First bullet", bullet: { level: 0 } }),
        new Paragraph({ text: "Second bullet", bullet: { level: 0 } }),
        new Paragraph({ text: "Step one", numbering: { reference: "steps", level: 0 } }),
        new Paragraph({ text: "Step two", numbering: { reference: "steps", level: 0 } }),
        new Table({
          rows: [
            new TableRow({ children: [cell("Region"), cell("Revenue")] }),
            new TableRow({ children: [cell("North"), cell("1200")] }),
          ],
        }),
        new Paragraph({
          children: [new ImageRun({ type: "png", data: tinyPng(), transformation: { width: 120, height: 120 },
                                     altText: { name: "Red square", description: "Red square", title: "Red square" } })],
        }),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "docx_lib.docx"), await Packer.toBuffer(doc));
}

// What intact.docx holds, for the tests to compare with.
const INTACT = {
  title: "Relazione trimestrale",
  author: "Ufficio Studi",
  header: "Relazione trimestrale Nord-Sud",
  grid: [["Regione", "Q1", "Q2", "Q3"], ["Nord", "1200", "1340", "1146"], ["", "980", "1010", "1100"],
         ["Totale Nord", "", "", "6776"], ["Sud", "In attesa", "", "870"]],
  merges: [[1, 0, 2, 1], [3, 0, 1, 3], [4, 1, 1, 2]],
  comments: [{ author: "Anna Rossi", text: "Verificare i totali", anchor: "cresciute in ogni regione" },
             { author: "Marco Bianchi", text: "Fonte da citare", anchor: "una fonte" }],
  footnotes: ["Dati provvisori al 31 marzo.", "Stima interna."],
  numbered: ["Raccogliere i dati", "Confrontare le regioni"],
  coloured: "Testo rosso",
  plain: " e testo senza colore proprio.",
};

async function intact(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const cell = (text, options = {}) => new TableCell({ children: [new Paragraph(text)], ...options });
  const row = (cells) => new TableRow({ children: cells });
  const g = INTACT.grid;
  const doc = new Document({
    creator: INTACT.author,
    title: INTACT.title,
    comments: {
      children: INTACT.comments.map((c, i) => ({
        id: i, author: c.author, date: new Date(`2026-01-0${5 + i}T10:00:00Z`), children: [new Paragraph(c.text)],
      })),
    },
    footnotes: { 1: { children: [new Paragraph(INTACT.footnotes[0])] }, 2: { children: [new Paragraph(INTACT.footnotes[1])] } },
    numbering: {
      config: [{ reference: "steps", levels: [{ level: 0, format: LevelFormat.DECIMAL, text: "%1.", alignment: AlignmentType.LEFT }] }],
    },
    sections: [{
      headers: { default: new Header({ children: [new Paragraph(INTACT.header)] }) },
      footers: {
        default: new Footer({
          children: [new Paragraph({
            children: [new TextRun("Pagina "), new TextRun({ children: [PageNumber.CURRENT] }), new TextRun(" di "),
                       new TextRun({ children: [PageNumber.TOTAL_PAGES] })],
          })],
        }),
      },
      children: [
        new Paragraph({ text: "Risultati del trimestre", heading: HeadingLevel.HEADING_1 }),
        new Paragraph({
          children: [
            new TextRun("Le vendite sono "), new CommentRangeStart(0),
            new TextRun({ text: INTACT.comments[0].anchor, bold: true }), new CommentRangeEnd(0),
            new TextRun({ children: [new CommentReference(0)] }), new TextRun(" rispetto all'anno scorso."),
            new FootnoteReferenceRun(1),
          ],
        }),
        new Paragraph({ children: [new TextRun({ text: INTACT.coloured, color: "C00000" }), new TextRun(INTACT.plain)] }),
        new Table({
          rows: [
            row(g[0].map((t) => cell(t))),
            row([cell(g[1][0], { verticalMerge: VerticalMergeType.RESTART }), ...g[1].slice(1).map((t) => cell(t))]),
            row([cell("", { verticalMerge: VerticalMergeType.CONTINUE }), ...g[2].slice(1).map((t) => cell(t))]),
            row([cell(g[3][0], { columnSpan: 3 }), cell(g[3][3])]),
            row([cell(g[4][0]), cell(g[4][1], { columnSpan: 2 }), cell(g[4][3])]),
          ],
        }),
        new Paragraph({ text: "Passi successivi", heading: HeadingLevel.HEADING_2 }),
        ...INTACT.numbered.map((text) => new Paragraph({ text, numbering: { reference: "steps", level: 0 } })),
        new Paragraph({ text: "Punto elenco", bullet: { level: 0 } }),
        new Paragraph({ children: [new PageBreak()] }),
        new Paragraph({
          children: [
            new TextRun("Seconda pagina con "), new CommentRangeStart(1), new TextRun(INTACT.comments[1].anchor),
            new CommentRangeEnd(1), new TextRun({ children: [new CommentReference(1)] }), new TextRun("."),
            new FootnoteReferenceRun(2),
          ],
        }),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "intact.docx"), await Packer.toBuffer(doc));
  process.stdout.write(JSON.stringify(INTACT));
}

// What sections.docx holds, for the tests to compare with. Sizes in twips,
// pictures in pixels.
const SECTIONS = {
  pages: [[11906, 16838], [15840, 12240]],
  headers: { first: "Intestazione della prima pagina", default: "Intestazione della prima sezione",
             second: "Intestazione della seconda sezione" },
  footers: { first: "Piede della prima pagina", default: "Piede della prima sezione",
             second: "Piede della seconda sezione" },
  pictures: [[200, 120], [48, 48]],
  fills: ["DDEBF7", "FCE4D6"],
  widths: [3000, 2000, 2000],
  grid: [["Voce", "Valore", "Note"], ["Ricavi", "1.250", ""], ["Costi", "980", ""], ["Totale", "", "270"]],
  merges: [[3, 0, 1, 2]],
  nested: [["Interna A", "Interna B"]],
  highlighted: "evidenziato in giallo",
  small_caps: "Maiuscoletto",
  bookmarks: ["inizio_relazione", "tabella_costi"],
  link: { text: "sito del progetto", url: "https://example.org/relazione" },
  comments: [{ author: "Anna Rossi", text: "Controllare la cifra", anchor: "passaggio commentato" },
             { author: "Marco Bianchi", text: "Nota senza ancora", anchor: null },
             { author: "Marco Bianchi", text: "Altra nota senza ancora", anchor: null }],
};

async function sections(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const S = SECTIONS;
  const border = { style: BorderStyle.SINGLE, size: 12, color: "2E75B6" };
  const borders = { top: border, bottom: border, left: border, right: border };
  const right = (text) => new Paragraph({ text, alignment: AlignmentType.RIGHT });
  const cell = (children, i, options = {}) => new TableCell({
    children, borders, width: { size: S.widths[i], type: WidthType.DXA }, ...options,
  });
  const nested = new Table({
    rows: S.nested.map((r) => new TableRow({ children: r.map((t) => new TableCell({ children: [new Paragraph(t)] })) })),
  });
  const g = S.grid;
  const table = new Table({
    columnWidths: S.widths,
    rows: [
      new TableRow({ tableHeader: true, children: g[0].map((t, i) => cell([new Paragraph({ children: [new TextRun({ text: t, bold: true })] })], i,
        { shading: { type: ShadingType.CLEAR, color: "auto", fill: S.fills[0] } })) }),
      new TableRow({ children: [cell([new Paragraph(g[1][0])], 0), cell([right(g[1][1])], 1), cell([nested, new Paragraph("")], 2)] }),
      new TableRow({ children: [cell([new Paragraph(g[2][0])], 0), cell([right(g[2][1])], 1), cell([new Paragraph("")], 2)] }),
      new TableRow({ children: [cell([new Paragraph(g[3][0])], 0, { columnSpan: 2, shading: { type: ShadingType.CLEAR, color: "auto", fill: S.fills[1] } }),
                                cell([right(g[3][2])], 2)] }),
    ],
  });
  const picture = ([width, height], rgb, name) => new ImageRun({
    type: "png", data: tinyPng(rgb), transformation: { width, height },
    altText: { name, description: name, title: name },
  });
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Relazione con sezioni",
    comments: {
      children: S.comments.map((c, i) => ({
        id: i, author: c.author, date: new Date(`2026-02-0${1 + i}T09:00:00Z`), children: [new Paragraph(c.text)],
      })),
    },
    sections: [
      {
        properties: {
          titlePage: true,
          page: { size: { width: S.pages[0][0], height: S.pages[0][1], orientation: PageOrientation.PORTRAIT } },
        },
        headers: { first: new Header({ children: [new Paragraph(S.headers.first)] }),
                   default: new Header({ children: [new Paragraph(S.headers.default)] }) },
        footers: {
          first: new Footer({ children: [new Paragraph(S.footers.first)] }),
          default: new Footer({ children: [new Paragraph(S.footers.default),
            new Paragraph({ children: [new TextRun("Pagina "), new TextRun({ children: [PageNumber.CURRENT] })] })] }),
        },
        children: [
          new Paragraph({ heading: HeadingLevel.HEADING_1,
            children: [new Bookmark({ id: S.bookmarks[0], children: [new TextRun("Relazione con sezioni")] })] }),
          new Paragraph({ children: [
            new TextRun("Un testo "), new TextRun({ text: S.highlighted, highlight: HighlightColor.YELLOW }),
            new TextRun(", un "), new TextRun({ text: S.small_caps, smallCaps: true }), new TextRun(" e un "),
            new CommentRangeStart(0), new TextRun(S.comments[0].anchor), new CommentRangeEnd(0),
            new TextRun({ children: [new CommentReference(0)] }), new TextRun(". Vedi il "),
            new ExternalHyperlink({ link: S.link.url, children: [new TextRun({ text: S.link.text, style: "Hyperlink" })] }),
            new TextRun("."),
          ] }),
          new Paragraph({ children: [picture(S.pictures[0], [0, 112, 192], "Grafico largo")] }),
          new Paragraph({ children: [picture(S.pictures[1], [112, 173, 71], "Quadrato piccolo")] }),
          new Paragraph({ children: [new Bookmark({ id: S.bookmarks[1], children: [new TextRun("Tabella dei costi")] })] }),
          table,
          new Paragraph("Fine della prima sezione."),
        ],
      },
      {
        properties: {
          page: { size: { width: S.pages[1][1], height: S.pages[1][0], orientation: PageOrientation.LANDSCAPE } },
        },
        headers: { default: new Header({ children: [new Paragraph(S.headers.second)] }) },
        footers: { default: new Footer({ children: [new Paragraph(S.footers.second)] }) },
        children: [new Paragraph("Seconda sezione, in orizzontale.")],
      },
    ],
  });
  fs.writeFileSync(path.join(outDir, "sections.docx"), await Packer.toBuffer(doc));
  process.stdout.write(JSON.stringify(S));
}

const DRAWINGS = {
  boxes: ["Nota nel riquadro", "Riquadro VML"],
  shapes: ["Testo nel rettangolo", "Testo nell'ellisse"],
  pictures: 2,
  footnote: "Fonte della nota iniziale",
  edited: "Paragrafo da modificare.",
};

async function drawings(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const D = DRAWINGS;
  const floating = (left, top, extra = {}) => ({
    horizontalPosition: { relative: HorizontalPositionRelativeFrom.COLUMN, offset: left * 9525 },
    verticalPosition: { relative: VerticalPositionRelativeFrom.PARAGRAPH, offset: top * 9525 },
    wrap: { type: TextWrappingType.SQUARE }, ...extra,
  });
  const shape = (type, text, left) => new ShapeRun({
    type, transformation: { width: 180, height: 90 }, fill: "DDEBF7",
    floating: floating(left, 10), children: [new Paragraph(text)],
  });
  const picture = (rgb, name, left, extra) => new ImageRun({
    type: "png", data: tinyPng(rgb), transformation: { width: 120, height: 80 },
    altText: { name, description: name, title: name }, floating: floating(left, 0, extra),
  });
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Disegni e riquadri",
    footnotes: { 1: { children: [new Paragraph(D.footnote)] } },
    sections: [{
      children: [
        new Paragraph({ heading: HeadingLevel.HEADING_1, text: "Disegni e riquadri" }),
        new Paragraph({ children: [
          new TextRun("Prima del riquadro "),
          new ShapeRun({ type: "rectangle", transformation: { width: 200, height: 60 },
            floating: floating(300, 0), children: [new Paragraph(D.boxes[0])] }),
          new TextRun("e dopo il riquadro."),
        ] }),
        new Paragraph({ children: [new TextRun("Un riquadro VML: "),
          new Textbox({ children: [new Paragraph(D.boxes[1])], style: { width: "2in", height: "0.6in" } })] }),
        new Paragraph({ children: [new TextRun("Due forme: "), shape("rectangle", D.shapes[0], 0),
          shape("ellipse", D.shapes[1], 220), new TextRun(" con testo.")] }),
        new Paragraph({ children: [new TextRun("Due immagini mobili. "), picture([0, 112, 192], "Mobile blu", 0),
          picture([192, 80, 77], "Mobile rossa dietro", 200, { behindDocument: true })] }),
        new Paragraph({ children: [new FootnoteReferenceRun(1), new TextRun(" La nota apre questo paragrafo.")] }),
        new Paragraph(D.edited),
        new Paragraph("Ultimo paragrafo."),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "drawings.docx"), await Packer.toBuffer(doc));
  process.stdout.write(JSON.stringify(D));
}

const LINES = {
  edited: "Paragrafo da modificare.",
  cell: " in tabella",
  header: "Relazione annuale",
  headerBox: "Riquadro in testa",
};

async function lines(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const L = LINES;
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Righe e campi",
    sections: [{
      headers: { default: new Header({ children: [new Paragraph({ children: [
        new TextRun(L.header),
        new Textbox({ children: [new Paragraph(L.headerBox)], style: { width: "2in", height: "0.5in" } }),
      ] })] }) },
      children: [
        new Paragraph({ heading: HeadingLevel.HEADING_1, text: "Righe e campi" }),
        new Paragraph("Prima delle righe vuote."),
        new Paragraph({}),
        new Paragraph({}),
        new Paragraph("Dopo due righe vuote."),
        new Paragraph({ children: [new TextRun("Questa pagina: "), new SimpleField("PAGE", "1"),
          new TextRun(" (campo semplice).")] }),
        new Table({ rows: [new TableRow({ children: [
          new TableCell({ children: [new Paragraph({ children: [
            new TextRun({ children: ["Pagina ", PageNumber.CURRENT, " in tabella"] })] })] }),
          new TableCell({ children: [new Paragraph("Altra cella")] }),
        ] })], width: { size: 100, type: WidthType.PERCENTAGE } }),
        new Paragraph({}),
        new Paragraph(L.edited),
        new Paragraph({}),
        new Paragraph("Ultima riga."),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "lines.docx"), await Packer.toBuffer(doc));
  process.stdout.write(JSON.stringify(L));
}

// The drawing a picture or shape run holds, to stand among the children
// of a run of text (a run with both, as word processors write it).
class DrawingOf extends XmlComponent {
  constructor(run) {
    super("w:drawing");
    this.run = run;
  }

  prepForXml(context) {
    const children = this.run.prepForXml(context)["w:r"];
    return children.find((child) => child && !child["w:rPr"]);
  }
}

const CELLS = {
  before: "Ricavi ",
  commented: "212",
  after: " milioni",
  comment: "Cifra da verificare",
  footnote: "Bilancio consolidato.",
  header: "Relazione annuale",
  headerBox: "Riquadro in testa",
  beside: ["Prima della figura ", " e dopo.", "Prima del riquadro ", " e dopo il riquadro."],
  besideBox: "Nel riquadro accanto",
};

async function cells(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const C = CELLS;
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Note nelle celle",
    comments: { children: [{ id: 0, author: "Revisore", date: new Date("2026-03-01T10:00:00Z"),
      children: [new Paragraph(C.comment)] }] },
    footnotes: { 1: { children: [new Paragraph(C.footnote)] } },
    sections: [{
      headers: { default: new Header({ children: [new Paragraph({ children: [
        new TextRun(C.header),
        new ShapeRun({ type: "rectangle", transformation: { width: 200, height: 40 }, children: [new Paragraph(C.headerBox)],
          floating: { horizontalPosition: { relative: HorizontalPositionRelativeFrom.COLUMN, offset: 300 * 9525 },
            verticalPosition: { relative: VerticalPositionRelativeFrom.PARAGRAPH, offset: 0 },
            wrap: { type: TextWrappingType.SQUARE } } }),
      ] })] }) },
      children: [
        new Paragraph({ heading: HeadingLevel.HEADING_1, text: "Note nelle celle" }),
        new Table({ rows: [new TableRow({ children: [
          new TableCell({ children: [new Paragraph({ children: [
            new TextRun(C.before), new CommentRangeStart(0), new TextRun({ text: C.commented, bold: true }),
            new CommentRangeEnd(0), new TextRun({ children: [new CommentReference(0)] }),
            new FootnoteReferenceRun(1), new TextRun(C.after)] })] }),
          new TableCell({ children: [new Paragraph("Altra cella")] }),
        ] })], width: { size: 100, type: WidthType.PERCENTAGE } }),
        new Paragraph({ children: [new TextRun({ children: [C.beside[0], new DrawingOf(new ImageRun({
          type: "png", data: tinyPng([0, 112, 192]), transformation: { width: 60, height: 40 },
          altText: { name: "Figura", description: "Figura", title: "Figura" } })), C.beside[1]] })] }),
        new Paragraph({ children: [new TextRun({ children: [C.beside[2], new DrawingOf(new ShapeRun({
          type: "rectangle", transformation: { width: 160, height: 40 }, children: [new Paragraph(C.besideBox)],
          floating: { horizontalPosition: { relative: HorizontalPositionRelativeFrom.COLUMN, offset: 300 * 9525 },
            verticalPosition: { relative: VerticalPositionRelativeFrom.PARAGRAPH, offset: 0 },
            wrap: { type: TextWrappingType.SQUARE } } })), C.beside[3]] })] }),
        new Paragraph("Ultimo paragrafo."),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "cells.docx"), await Packer.toBuffer(doc));
  process.stdout.write(JSON.stringify(C));
}

async function readWithMammoth(files) {
  const out = {};
  for (const f of files) {
    try {
      out[f] = (await mammoth.extractRawText({ path: f })).value;
    } catch (e) {
      out[f] = { error: String(e && e.message ? e.message : e) };
    }
  }
  process.stdout.write(JSON.stringify(out));
}

async function footnotesWithMammoth(files) {
  const out = {};
  for (const f of files) {
    try {
      const html = (await mammoth.convertToHtml({ path: f })).value;
      const notes = [...html.matchAll(/<li id="footnote-[^"]*">(.*?)<\/li>/gs)].map((m) =>
        m[1].replace(/<a href="#footnote-ref-[^"]*">.*?<\/a>/g, "").replace(/<[^>]*>/g, "")
          .replace(/&amp;/g, "&").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').trim());
      out[f] = notes;
    } catch (e) {
      out[f] = { error: String(e && e.message ? e.message : e) };
    }
  }
  process.stdout.write(JSON.stringify(out));
}

const [mode, ...rest] = process.argv.slice(2);
async function paragraphCells(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const P = ["Ricavi 212 milioni", "Margine alto", "in crescita ora"];
  const doc = new Document({
    creator: "Ufficio Studi",
    title: "Celle di paragrafi",
    comments: { children: [
      { id: 0, author: "Revisore", date: new Date("2026-03-01T10:00:00Z"), children: [new Paragraph("Cifra da verificare")] },
      { id: 1, author: "Revisore", date: new Date("2026-03-01T10:00:00Z"), children: [new Paragraph("Fonte?")] }] },
    footnotes: { 1: { children: [new Paragraph("Bilancio consolidato.")] } },
    sections: [{
      children: [
        new Paragraph("Celle di paragrafi"),
        new Table({ rows: [new TableRow({ children: [
          new TableCell({ children: [
            new Paragraph({ children: [new TextRun("Ricavi "), new CommentRangeStart(0),
              new TextRun({ text: "212", bold: true }), new CommentRangeEnd(0),
              new TextRun({ children: [new CommentReference(0)] }), new FootnoteReferenceRun(1),
              new TextRun(" milioni")] }),
            new Paragraph({ children: [new TextRun("Margine "), new CommentRangeStart(1),
              new TextRun({ text: "alto", italics: true })] }),
            new Paragraph({ children: [new TextRun("in crescita"), new CommentRangeEnd(1),
              new TextRun({ children: [new CommentReference(1)] }), new TextRun(" ora")] }),
          ] }),
          new TableCell({ children: [new Paragraph("Altra cella")] }),
        ] })], width: { size: 100, type: WidthType.PERCENTAGE } }),
        new Paragraph("Ultimo paragrafo."),
      ],
    }],
  });
  fs.writeFileSync(path.join(outDir, "paragraph_cells.docx"), await Packer.toBuffer(doc));
  process.stdout.write(JSON.stringify(P));
}

if (mode === "make") {
  await make(rest[0]);
} else if (mode === "intact") {
  await intact(rest[0]);
} else if (mode === "sections") {
  await sections(rest[0]);
} else if (mode === "drawings") {
  await drawings(rest[0]);
} else if (mode === "lines") {
  await lines(rest[0]);
} else if (mode === "cells") {
  await cells(rest[0]);
} else if (mode === "paragraph_cells") {
  await paragraphCells(rest[0]);
} else if (mode === "notes") {
  await footnotesWithMammoth(rest);
} else if (mode === "mammoth") {
  await readWithMammoth(rest);
} else {
  process.stderr.write("usage: make <out_dir> | intact <out_dir> | sections <out_dir> | drawings <out_dir> | lines <out_dir> | cells <out_dir> | paragraph_cells <out_dir> | notes <file>... | mammoth <file>...\n");
  process.exit(2);
}
