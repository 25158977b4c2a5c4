// The source workbook of the ODS interop test: exceljs writes it as XLSX and
// the test has LibreOffice save it as ODS, so the ODS reader meets
// LibreOffice's own writer (repeated cells, covered cells, OpenFormula).
//
//   node make_ods_fixtures.mjs <out.xlsx>
//
// Run from tests/interop, where node_modules holds exceljs.
import { createRequire } from 'node:module';

import { addNotes, fillSales } from './sales_sheet.mjs';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');

const wb = new ExcelJS.Workbook();
const ws = wb.addWorksheet('Vendite');
fillSales(ws);
ws.getCell('D5').value = 'dopo';
// Forty equal values side by side: LibreOffice writes them as one repeated cell.
for (let c = 1; c <= 40; c++) ws.getCell(7, c).value = 7;
// Three equal rows: one repeated row.
for (let r = 9; r <= 11; r++) for (let c = 1; c <= 3; c++) ws.getCell(r, c).value = 'x';
// After a long blank run, in both directions.
ws.getCell('Z200').value = 'lontano';
ws.getCell('E2').value = { formula: 'IF(B2>100,"a;b","c,d")', result: 'a;b' };
ws.getCell('F2').value = { formula: "Dati!A1*2", result: 42 };
ws.getCell('G2').value = { formula: "'Note è'!B2+1", result: -2.25 };
const data = wb.addWorksheet('Dati');
data.getCell('A1').value = 21;
addNotes(wb);
await wb.xlsx.writeFile(process.argv[2]);
