// Workbooks whose cells tell their types apart, made by exceljs and SheetJS
// for the cell-type round trip, and SheetJS's reading of any workbook.
//
//   node make_cell_type_fixtures.mjs make <out_dir>   writes exceljs-types.xlsx, sheetjs-types.xlsx
//   node make_cell_type_fixtures.mjs read <file>...   prints, per file, sheet -> cell ->
//                                                     {t, v, f?, date?} as SheetJS reads it
//
// Texts that look like numbers, formulas, booleans or error codes, texts of
// spaces and line breaks, booleans, dates, times, percentages and amounts,
// and formulas whose results depend on how a program compares texts.
// Run from tests/interop, where node_modules holds both libraries.
import { createRequire } from 'node:module';
import path from 'node:path';

import { makeOrRead } from './fixture_cli.mjs';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');
const XLSX = require('xlsx');

// Column A of "Tipi": texts that would read as something else if typed.
const TEXTS = [
  '00123', '0.00%', '0.00E+00', '0', '=1+1', ' ', '  padded  ', 'line one\nline two',
  'TRUE', 'false', "'quoted", '1,234', '$5', '50%', '#N/A', 'tab\there', 'a  b',
  'Citt\u00e0 \u00e8', 'inf', '1e5', ' 42 ', '=SUM(B1:B3)', 'a\n\nb',
];
// Column B of "Tipi": values with their number formats.
const VALUES = [
  { v: 42 }, { v: -3.25 }, { v: 0.1 + 0.2 }, { v: 0.25, z: '0.00%' },
  { v: 1234.5, z: '[$\u20ac-410]#,##0.00' }, { v: 45306, z: 'yyyy-mm-dd', date: true },
  { v: 0.5, z: 'hh:mm:ss', date: true }, { v: 45306.75, z: 'yyyy-mm-dd hh:mm:ss', date: true },
  { v: true }, { v: false }, { v: true }, { v: false }, { v: false }, { v: 1e21 }, { v: 0 },
];
// Column C of "Tipi": names for the wildcard criteria.
const NAMES = ['Giulia', 'Gianni', 'Marco', 'giorgio', 'Anna'];

// "Formule": formulas, cached results as the making program would store them.
const FORMULAS = [
  ['A1', 'TRIM("  lots   of   space  ")', 'lots of space'],
  ['A2', '"abc"="ABC"', true],
  ['A3', 'COUNTIF(Tipi!C1:C5,"G*")', 2],
  ['A4', 'COUNTIFS(Tipi!B9:B13,FALSE)', 3],
  ['A5', 'Budget*1', 1234.5],
  ['A6', 'Tipi!B1*2', 84],
  ['A7', 'LEN(Tipi!A7)', 10],
  ['A8', 'ISTEXT(Tipi!A1)', true],
  ['A9', 'Tipi!A4+1', 1],
  ['A10', 'IF(Tipi!B9,"si","no")', 'si'],
  ['A11', 'COUNTIF(Tipi!A1:A23,"0")', 1],
  ['A12', 'SUM(Tipi!B1:B3)', 38.75 + 0.1 + 0.2],
  ['A13', 'COUNTA(Tipi!A1:A23)', 23],
  ['A14', 'COUNT(Tipi!A1:A23)', 0],
  ['A15', 'UPPER("\u00e0 b  c")', '\u00c0 B  C'],
  ['A16', 'COUNTIF(Tipi!C1:C5,"gi*")', 3],
  ['A17', 'Tipi!A1', '00123'],
  ['A18', 'LEN(Tipi!A6)', 1],
];
const BUDGET = "Tipi!$B$5";

async function makeExcelJs(file) {
  const wb = new ExcelJS.Workbook();
  const types = wb.addWorksheet('Tipi');
  TEXTS.forEach((t, i) => {
    const cell = types.getCell(i + 1, 1);
    cell.value = t;
    // exceljs would take a leading "=" for a formula only in a formula object.
    if (i === 0) cell.numFmt = '@';
  });
  VALUES.forEach((x, i) => {
    const cell = types.getCell(i + 1, 2);
    cell.value = x.date ? excelDate(x.v) : x.v;
    if (x.z) cell.numFmt = x.z;
  });
  NAMES.forEach((n, i) => { types.getCell(i + 1, 3).value = n; });
  const formulas = wb.addWorksheet('Formule');
  for (const [ref, formula, result] of FORMULAS) formulas.getCell(ref).value = { formula, result };
  wb.definedNames.add(BUDGET, 'Budget');
  await wb.xlsx.writeFile(file);
}

// exceljs writes a Date as the serial of its UTC day and time.
function excelDate(serial) {
  return new Date(Math.round((serial - 25569) * 86400000));
}

function makeSheetJs(file) {
  const types = {};
  TEXTS.forEach((t, i) => { types[`A${i + 1}`] = { t: 's', v: t }; });
  types.A1.z = '@';
  VALUES.forEach((x, i) => {
    const cell = typeof x.v === 'boolean' ? { t: 'b', v: x.v } : { t: 'n', v: x.v };
    if (x.z) cell.z = x.z;
    types[`B${i + 1}`] = cell;
  });
  NAMES.forEach((n, i) => { types[`C${i + 1}`] = { t: 's', v: n }; });
  types['!ref'] = `A1:C${Math.max(TEXTS.length, VALUES.length)}`;
  const formulas = {};
  for (const [ref, f, result] of FORMULAS) {
    const t = typeof result === 'boolean' ? 'b' : typeof result === 'number' ? 'n' : 's';
    formulas[ref] = { t, v: result, f };
  }
  formulas['!ref'] = `A1:A${FORMULAS.length}`;
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, types, 'Tipi');
  XLSX.utils.book_append_sheet(wb, formulas, 'Formule');
  wb.Workbook = { Names: [{ Name: 'Budget', Ref: BUDGET }] };
  XLSX.writeFile(wb, file, { cellStyles: true });
}

function readSheetJs(file) {
  const wb = XLSX.readFile(file, { cellFormula: true, cellNF: true, cellText: false });
  const out = {};
  for (const name of wb.SheetNames) {
    const ws = wb.Sheets[name];
    const cells = {};
    for (const key of Object.keys(ws)) {
      if (key.startsWith('!')) continue;
      const c = ws[key];
      if (c.t === 'z' || (c.v === undefined && !c.f)) continue;
      const entry = { t: c.t, v: c.v instanceof Date ? c.v.toISOString() : c.v };
      if (c.f) entry.f = c.f;
      if (c.z && typeof c.z === 'string' && XLSX.SSF.is_date(c.z)) entry.date = true;
      cells[key] = entry;
    }
    out[name] = cells;
  }
  return out;
}

await makeOrRead({
  make: async (dir) => {
    await makeExcelJs(path.join(dir, 'exceljs-types.xlsx'));
    makeSheetJs(path.join(dir, 'sheetjs-types.xlsx'));
  },
  read: (file) => {
    try { return readSheetJs(file); } catch (e) { return { error: String(e) }; }
  },
  usage: 'usage: make <dir> | read <file>...',
});
