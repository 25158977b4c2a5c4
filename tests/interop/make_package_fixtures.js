// Writes small OOXML packages with three other programs' writers, for the
// package tool tests: node make_package_fixtures.js OUTDIR
// Each carries personal metadata for the sanitiser to scrub and a picture,
// so that carried media and their content types are exercised.
'use strict';
const fs = require('fs');
const path = require('path');
const docx = require('docx');
const ExcelJS = require('exceljs');
const PptxGenJS = require('pptxgenjs');

const out = process.argv[2];
if (!out) {
  console.error('usage: node make_package_fixtures.js OUTDIR');
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

// A 1x1 red pixel.
const pixel = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64');

async function makeDocx() {
  const doc = new docx.Document({
    creator: 'Maria Rossi',
    lastModifiedBy: 'Maria Rossi',
    title: 'Relazione trimestrale',
    description: 'Riservato',
    sections: [{
      children: [
        new docx.Paragraph({ children: [new docx.TextRun({ text: 'Relazione trimestrale', bold: true })] }),
        new docx.Paragraph('Testo del documento con un\u2019immagine.'),
        new docx.Paragraph({
          children: [new docx.ImageRun({ type: 'png', data: pixel, transformation: { width: 20, height: 20 } })],
        }),
      ],
    }],
  });
  fs.writeFileSync(path.join(out, 'npm-docx.docx'), await docx.Packer.toBuffer(doc));
}

async function makeXlsx() {
  const wb = new ExcelJS.Workbook();
  wb.creator = 'Maria Rossi';
  wb.lastModifiedBy = 'Maria Rossi';
  wb.company = 'Rossi SpA';
  wb.manager = 'Giulia Bianchi';
  const ws = wb.addWorksheet('Vendite');
  ws.addRow(['Mese', 'Importo']);
  ws.addRow(['Gennaio', 1234.5]);
  ws.addRow(['Febbraio', 987]);
  ws.getCell('B4').value = { formula: 'SUM(B2:B3)' };
  const image = wb.addImage({ buffer: pixel, extension: 'png' });
  ws.addImage(image, 'D2:E4');
  fs.writeFileSync(path.join(out, 'npm-exceljs.xlsx'), Buffer.from(await wb.xlsx.writeBuffer()));
}

async function makePptx() {
  const pres = new PptxGenJS();
  pres.author = 'Maria Rossi';
  pres.company = 'Rossi SpA';
  pres.title = 'Presentazione';
  const slide = pres.addSlide();
  slide.addText('Risultati', { x: 1, y: 1, w: 6, h: 1, fontSize: 28 });
  slide.addImage({ data: 'image/png;base64,' + pixel.toString('base64'), x: 1, y: 2.5, w: 1, h: 1 });
  pres.addSlide().addText('Seconda', { x: 1, y: 1, w: 6, h: 1 });
  fs.writeFileSync(path.join(out, 'npm-pptxgenjs.pptx'), await pres.write({ outputType: 'nodebuffer' }));
}

Promise.all([makeDocx(), makeXlsx(), makePptx()]).catch((e) => {
  console.error(e);
  process.exit(1);
});
