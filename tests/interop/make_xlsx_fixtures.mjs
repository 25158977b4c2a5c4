// Workbooks made by other programs for the XLSX tests, and the reading of
// ours by those programs.
//
//   node make_xlsx_fixtures.mjs make <out_dir>     writes exceljs.xlsx, sheetjs.xlsx
//   node make_xlsx_fixtures.mjs read <file>...     prints, per file, the cells
//                                                  exceljs and SheetJS see
//
// Run from tests/interop, where node_modules holds both libraries.
import { createRequire } from 'node:module';
import path from 'node:path';

import { makeOrRead, readWithBoth } from './fixture_cli.mjs';
import { ROWS, addNotes, fillSales } from './sales_sheet.mjs';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');
const XLSX = require('xlsx');

// sales_sheet.mjs holds the content both fixture workbooks carry; the C++
// test expects the same.

async function makeExcelJs(file) {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Vendite');
  fillSales(ws);
  ws.getColumn(1).width = 20;
  addNotes(wb);
  await wb.xlsx.writeFile(file);
}

function makeSheetJs(file) {
  const ws = XLSX.utils.aoa_to_sheet(ROWS);
  ws.D2 = { t: 'n', f: 'B2+C2', v: 200.5 };
  ws.D3 = { t: 'n', f: 'SUM(B3:C3)', v: 196 };
  ws.A5 = { t: 's', v: 'Unito' };
  ws['!merges'] = [XLSX.utils.decode_range('A5:C5')];
  ws['!ref'] = 'A1:D5';
  const notes = XLSX.utils.aoa_to_sheet([['ciao & <mondo>'], [null, -3.25]]);
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, 'Vendite');
  XLSX.utils.book_append_sheet(wb, notes, 'Note è');
  XLSX.writeFile(wb, file);
}

function plain(v) {
  if (v === null || v === undefined) return null;
  if (typeof v === 'object') {
    if ('result' in v || 'formula' in v || 'sharedFormula' in v) return plain(v.result);
    if ('richText' in v) return v.richText.map((r) => r.text).join('');
    if ('text' in v) return v.text;
    if (v instanceof Date) return v.toISOString();
    return JSON.stringify(v);
  }
  return v;
}

async function readExcelJs(file) {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.readFile(file);
  const out = {};
  wb.eachSheet((ws) => {
    const cells = {};
    ws.eachRow({ includeEmpty: false }, (row) => {
      row.eachCell({ includeEmpty: false }, (cell) => {
        // A merged block's other cells echo its first one.
        if (cell.isMerged && cell.master && cell.master.address !== cell.address) return;
        const v = plain(cell.value);
        if (v !== null && v !== '') cells[cell.address] = v;
      });
    });
    out[ws.name] = cells;
  });
  return out;
}

function readSheetJs(file) {
  const wb = XLSX.readFile(file, { dense: false });
  const out = {};
  for (const name of wb.SheetNames) {
    const ws = wb.Sheets[name];
    const cells = {};
    for (const key of Object.keys(ws)) {
      if (key.startsWith('!')) continue;
      const v = ws[key].v;
      if (v !== undefined && v !== null && v !== '') cells[key] = v;
    }
    out[name] = cells;
  }
  return out;
}

await makeOrRead({
  make: async (dir) => {
    await makeExcelJs(path.join(dir, 'exceljs.xlsx'));
    makeSheetJs(path.join(dir, 'sheetjs.xlsx'));
  },
  read: (file) => readWithBoth(file, readExcelJs, readSheetJs),
  usage: 'usage: make <dir> | read <file>...',
});
