// Formatted workbooks for the XLSX style tests, and what exceljs and SheetJS
// see of the formatting of a workbook.
//
//   node xlsx_styles.mjs make <out_dir>     writes exceljs_styled.xlsx
//   node xlsx_styles.mjs read <file>...     prints, per file, the first sheet's
//                                           cells as exceljs and SheetJS see them
//
// Run from tests/interop, where node_modules holds both libraries.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

import { makeOrRead, readWithBoth } from './fixture_cli.mjs';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');
const XLSX = require('xlsx');

const thin = { style: 'thin' };
const medium = { style: 'medium' };

// The C++ test expects exactly these cells.
async function makeStyled(file) {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Stili');
  const header = (ref, text) => {
    const c = ws.getCell(ref);
    c.value = text;
    c.font = { bold: true };
    c.fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFFFF00' } };
    c.border = { top: thin, left: thin, bottom: thin, right: thin };
    c.alignment = { horizontal: 'center' };
  };
  header('A1', 'Voce');
  header('B1', 'Importo');
  ws.getCell('A2').value = 'Ricavi';
  ws.getCell('B2').value = 1250;
  ws.getCell('B2').numFmt = '#,##0.00';
  ws.getCell('C2').value = 0.3127;
  ws.getCell('C2').numFmt = '0.00%';
  ws.getCell('D2').value = 1234.5;
  ws.getCell('D2').numFmt = '[$\u20AC-407]#,##0.00';
  ws.getCell('E2').value = new Date(Date.UTC(2024, 0, 31));
  ws.getCell('E2').numFmt = 'dd/mm/yyyy';
  ws.getCell('F2').value = 'rosso';
  ws.getCell('F2').font = { italic: true, color: { argb: 'FFFF0000' } };
  ws.getCell('G2').value = 'a capo e a destra';
  ws.getCell('G2').alignment = { horizontal: 'right', wrapText: true };
  ws.getCell('H2').value = 7;
  ws.getCell('H2').fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FF00B050' } };
  ws.getCell('H2').border = { top: medium, left: medium, bottom: medium, right: medium };
  ws.getCell('A3').value = 0.6041666666666666;
  ws.getCell('A3').numFmt = 'hh:mm:ss';
  await wb.xlsx.writeFile(file);
}

function argb(color) {
  return color && typeof color.argb === 'string' ? color.argb.toUpperCase() : null;
}

async function readExcelJs(file) {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.readFile(file);
  const ws = wb.worksheets[0];
  const out = {};
  ws.eachRow({ includeEmpty: false }, (row) => {
    row.eachCell({ includeEmpty: true }, (cell) => {
      const font = cell.font || {};
      const fill = cell.fill || {};
      const border = cell.border || {};
      const sides = ['left', 'right', 'top', 'bottom'].map((s) => (border[s] && border[s].style) || null);
      out[cell.address] = {
        bold: !!font.bold,
        italic: !!font.italic,
        color: argb(font.color),
        fill: fill.type === 'pattern' && fill.pattern === 'solid' ? argb(fill.fgColor) : null,
        border: sides.every((s) => s && s === sides[0]) ? sides[0] : null,
        halign: (cell.alignment && cell.alignment.horizontal) || null,
        numFmt: cell.numFmt || null,
      };
    });
  });
  const validations = {};
  const model = (ws.dataValidations && ws.dataValidations.model) || {};
  for (const [ref, v] of Object.entries(model)) {
    validations[ref] = { type: v.type, formulae: (v.formulae || []).map(String) };
  }
  return { cells: out, validations };
}

function readSheetJs(file) {
  const wb = XLSX.read(fs.readFileSync(file), { cellNF: true, cellStyles: true });
  const ws = wb.Sheets[wb.SheetNames[0]];
  const out = {};
  for (const [ref, cell] of Object.entries(ws)) {
    if (ref.startsWith('!')) continue;
    out[ref] = { z: cell.z === undefined ? null : String(cell.z), w: cell.w === undefined ? null : cell.w };
  }
  return out;
}

makeOrRead({
  make: (dir) => makeStyled(path.join(dir, 'exceljs_styled.xlsx')),
  read: (file) => readWithBoth(file, readExcelJs, readSheetJs),
  usage: 'usage: node xlsx_styles.mjs make <out_dir> | read <file>...',
}).catch((e) => { console.error(e); process.exit(1); });
