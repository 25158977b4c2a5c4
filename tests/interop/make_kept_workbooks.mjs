// The exceljs workbook of the open-and-save tests: what a workbook holds that
// the model holds only in part (number format codes, hidden sheets, rows and
// columns, protection, tab colours, rotated cells, hyperlinks, print setup,
// header and footer, conditional formats with their styles (fills, fonts,
// borders and number formats; of cell values, formulas, ranks and the
// average), colour scales, data bars and icon sets, a literal error, merges,
// notes and fills, list validations of a name and of a range with their
// titles and messages, grouped rows, rich text of theme and indexed colours).
//
//   node make_kept_workbooks.mjs <out_dir>     writes exceljs_kept.xlsx
//
// Run from tests/interop, where node_modules holds exceljs. With
// lo_kept_workbooks.py it makes the workbooks that are opened and saved here
// and compared page by page with the originals through LibreOffice.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');

// Number format codes with a value each, in column A (codes) and B (values).
export const FORMATS = [
  ['0.00E+00', 12345.678],
  ['# ?/?', 2.75],
  ['"Qty: "0', 12],
  ['[Red]-0.00;0.00', -3.5],
  ['#,##0;(#,##0);"-"', -1234],
  ['#,##0;(#,##0);"-"', 0],
  ['dd/mm/yyyy', 45322],
  ['mmm d, yyyy', 45322],
  ['h:mm AM/PM', 0.75],
  ['0.00%', 0.3127],
  ['#,##0.00 [$€-407]', 1234.5],
  ['@', 'testo'],
];

async function make(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Formati', {
    properties: { tabColor: { argb: 'FFFF0000' } },
    pageSetup: {
      orientation: 'landscape', paperSize: 9, fitToPage: true, fitToWidth: 1, fitToHeight: 0,
      printArea: 'A1:D20', printTitlesRow: '1:1', printTitlesColumn: 'A:A',
    },
    headerFooter: { oddHeader: '&CRiepilogo', oddFooter: '&CPagina &P di &N' },
  });
  ws.getCell('A1').value = 'Codice';
  ws.getCell('B1').value = 'Valore';
  ws.getCell('A1').font = { bold: true, name: 'Arial', size: 14 };
  ws.getCell('B1').font = { bold: true, name: 'Arial', size: 14 };
  FORMATS.forEach(([code, value], i) => {
    const r = i + 2;
    ws.getCell(r, 1).value = code;
    ws.getCell(r, 2).value = value;
    ws.getCell(r, 2).numFmt = code;
  });
  // A rotated cell, a filled one, a hyperlink, a merge, a note, a literal error.
  ws.getCell('C2').value = 'ruotato';
  ws.getCell('C2').alignment = { textRotation: 45 };
  ws.getCell('C3').value = 'giallo';
  ws.getCell('C3').fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFFFF00' } };
  ws.getCell('C4').value = { text: 'sito', hyperlink: 'https://example.com/' };
  ws.getCell('C5').value = { text: 'interno', hyperlink: '#Nascosto!A1' };
  ws.mergeCells('C7:D7');
  ws.getCell('C7').value = 'unite';
  ws.getCell('C8').value = 'nota';
  ws.getCell('C8').note = 'una nota';
  ws.getCell('C9').value = { error: '#N/A' };
  // Fonts, sizes, underlines, strike-through and vertical alignment.
  ws.getCell('C10').value = 'serif';
  ws.getCell('C10').font = { name: 'DejaVu Serif', size: 13, italic: true };
  ws.getCell('C11').value = 'sottolineato';
  ws.getCell('C11').font = { name: 'Calibri', size: 11, underline: true, strike: true };
  ws.getCell('C11').alignment = { vertical: 'top' };
  ws.getCell('C12').value = 'doppio';
  ws.getCell('C12').font = { name: 'Arial', size: 16, underline: 'double' };
  ws.getCell('C12').alignment = { vertical: 'middle', horizontal: 'center' };
  // Rich text whose runs take their colours from the theme (one darkened by
  // a tint) and from the indexed palette.
  ws.getCell('C13').value = {
    richText: [
      { font: { bold: true, color: { theme: 4 } }, text: 'Tema' },
      { font: { color: { theme: 5, tint: -0.249977111117893 } }, text: ' scuro' },
      { font: { italic: true, color: { indexed: 10 } }, text: ' indice' },
    ],
  };
  // Hidden row 15 and column E, with content.
  ws.getCell('E2').value = 'colonna nascosta';
  ws.getColumn(5).hidden = true;
  ws.getCell('A15').value = 'riga nascosta';
  ws.getRow(15).hidden = true;

  // Conditional formats: a cell rule with its own fill, a colour scale, a
  // data bar and an icon set; and, below, rules of a formula, a rank and
  // the average.
  const rules = wb.addWorksheet('Regole');
  for (let r = 1; r <= 10; r++) {
    rules.getCell(r, 1).value = r;
    rules.getCell(r, 2).value = r * 10;
    rules.getCell(r, 3).value = 11 - r;
    rules.getCell(r, 4).value = r % 4;
    rules.getCell(r, 5).value = (r * 7) % 10;
    rules.getCell(r, 7).value = (r * 3) % 7;
    rules.getCell(r, 8).value = (r * 5) % 7;
  }
  // A formula's rule with a border and a number format, its references
  // relative to the range's first cell; rules of a rank and of the average.
  // (exceljs writes a text rule without its text.)
  const thin = { style: 'thin', color: { argb: 'FF2A6099' } };
  rules.addConditionalFormatting({
    ref: 'E1:E10',
    rules: [{
      type: 'expression', formulae: ['E1>C1'], priority: 5,
      style: { font: { color: { argb: 'FF0000FF' } }, numFmt: '0.00',
               border: { top: thin, left: thin, bottom: thin, right: thin } },
    }],
  });
  rules.addConditionalFormatting({
    ref: 'G1:G10',
    rules: [{ type: 'top10', rank: 3, priority: 6,
              style: { fill: { type: 'pattern', pattern: 'solid', bgColor: { argb: 'FFC6EFCE' } } } }],
  });
  rules.addConditionalFormatting({
    ref: 'H1:H10',
    rules: [{ type: 'aboveAverage', aboveAverage: false, priority: 7,
              style: { font: { bold: true },
                       border: { bottom: { style: 'medium', color: { argb: 'FFFF0000' } } } } }],
  });
  rules.addConditionalFormatting({
    ref: 'A1:A10',
    rules: [{
      type: 'cellIs', operator: 'greaterThan', formulae: [5], priority: 1,
      style: { fill: { type: 'pattern', pattern: 'solid', bgColor: { argb: 'FFFF9999' } },
               font: { bold: true } },
    }],
  });
  rules.addConditionalFormatting({
    ref: 'B1:B10',
    rules: [{
      type: 'colorScale', priority: 2,
      cfvo: [{ type: 'min' }, { type: 'max' }],
      color: [{ argb: 'FFF8696B' }, { argb: 'FF63BE7B' }],
    }],
  });
  rules.addConditionalFormatting({
    ref: 'C1:C10',
    rules: [{ type: 'dataBar', priority: 3, cfvo: [{ type: 'min' }, { type: 'max' }],
              color: { argb: 'FF638EC6' } }],
  });
  rules.addConditionalFormatting({
    ref: 'D1:D10',
    rules: [{ type: 'iconSet', priority: 4, iconSet: '3TrafficLights1',
              cfvo: [{ type: 'percent', value: 0 }, { type: 'percent', value: 33 },
                     { type: 'percent', value: 67 }] }],
  });

  // Lists to choose from: by a name and by a range, with titles and
  // messages; two grouped rows.
  const pick = wb.addWorksheet('Scelte');
  ['Nord', 'Sud', 'Est', 'Ovest'].forEach((region, i) => { pick.getCell(i + 1, 8).value = region; });
  wb.definedNames.add('Scelte!$H$1:$H$4', 'RegionList');
  for (let r = 1; r <= 4; r++) {
    for (const [col, formula] of [[2, 'RegionList'], [3, '$H$1:$H$4']]) {
      pick.getCell(r, col).dataValidation = {
        type: 'list', allowBlank: true, formulae: [formula],
        showErrorMessage: true, errorStyle: 'warning', errorTitle: 'Regione',
        error: "Scegli dall'elenco", showInputMessage: true, promptTitle: 'Dove',
        prompt: 'Una regione',
      };
    }
  }
  pick.getRow(2).outlineLevel = 1;
  pick.getRow(3).outlineLevel = 1;

  const hidden = wb.addWorksheet('Nascosto', { state: 'hidden' });
  hidden.getCell('A1').value = 'non si vede';

  const locked = wb.addWorksheet('Protetto', { properties: { tabColor: { argb: 'FF00B050' } } });
  locked.getCell('A1').value = 'protetto';
  await locked.protect('segreto', { selectLockedCells: true, selectUnlockedCells: true });

  await wb.xlsx.writeFile(path.join(dir, 'exceljs_kept.xlsx'));
}

await make(process.argv[2]);
