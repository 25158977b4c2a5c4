// Fixtures and checks for the DOCX interop tests, made with other programs.
//
//   node make_docx_fixtures.mjs make <out_dir>
//     writes docx_lib.docx (npm docx) into out_dir.
//   node make_docx_fixtures.mjs mammoth <file>...
//     prints one JSON object: file -> the raw text mammoth reads, or
//     {"error": message}.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import {
  AlignmentType, Document, HeadingLevel, ImageRun, LevelFormat, Packer, Paragraph, Table,
  TableCell, TableRow, TextRun,
} from "docx";
import mammoth from "mammoth";

// A 4x4 red PNG, built here so that no binary file is checked in.
function tinyPng() {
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
  for (let y = 0; y < 4; y++) rows.push(Buffer.from([0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0]));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0)),
  ]);
}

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

const [mode, ...rest] = process.argv.slice(2);
if (mode === "make") {
  await make(rest[0]);
} else if (mode === "mammoth") {
  await readWithMammoth(rest);
} else {
  process.stderr.write("usage: make <out_dir> | mammoth <file>...\n");
  process.exit(2);
}
