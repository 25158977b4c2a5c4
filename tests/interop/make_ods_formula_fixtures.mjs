// The formula workbook of the ODS interop test: exceljs writes it as XLSX and
// the test has LibreOffice save it as ODS, so the ODS reader meets
// LibreOffice's own forms of array formulas (matrix cells), spans of sheets
// and whole rows and columns, a date with a time of day its format hides and
// number formats of their own.
// The first sheet holds every formula, so one CSV shows them all.
//
//   node make_ods_formula_fixtures.mjs <out.xlsx>
//
// Run from tests/interop, where node_modules holds exceljs.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');

const wb = new ExcelJS.Workbook();
const ws = wb.addWorksheet('Data');
const values = [[5, 2], [6, 3], [7, 4], [5, 1]];
values.forEach(([a, b], i) => {
  ws.getCell(i + 1, 1).value = a;
  ws.getCell(i + 1, 2).value = b;
});
ws.getCell('C3').value = 100;
const f = (ref, formula) => { ws.getCell(ref).value = { formula }; };
f('E1', 'SUM(Jan:Mar!B2)');
f('E2', 'SUM(3:3)');
f('E3', 'SUM(A:A)');
f('E4', 'SUM($3:$3)*2');
f('E5', 'SUM(Data!A:A)+SUM(Data!2:2)');
f('E6', 'SUM(Jan:Mar!B2:C3)');
f('E7', 'SUM(Feb:Mar!A1)-Jan!C3');
f('E8', 'COUNT(Jan!1:1)+SUM(Jan:Mar!$C$3)');
f('E9', 'HOUR(D1)*100+DAY(D1)');
// A date at noon shown as a day only.
ws.getCell('D1').value = new Date(Date.UTC(2024, 1, 29, 12, 0, 0));
ws.getCell('D1').numFmt = 'dd/mm/yyyy';
// An amount with the sign after it.
ws.getCell('D2').value = 12.5;
ws.getCell('D2').numFmt = '#,##0.00 "€"';
const arr = (anchor, ref, formula) => {
  ws.getCell(anchor).value = { formula, shareType: 'array', ref };
};
arr('G1', 'G1:G4', 'A1:A4*2');
arr('H1', 'H1', 'SUM(A1:A4*B1:B4)');
arr('I1', 'I1:J1', 'A1:B1*10');
arr('K1', 'K1:L2', 'A1:B2+Jan!B2');
const months = [['Jan', 1], ['Feb', 2], ['Mar', 3], ['Q 1', 40]];
for (const [name, v] of months) {
  const s = wb.addWorksheet(name);
  s.getCell('A1').value = v;
  s.getCell('B2').value = v;
  s.getCell('C3').value = v * 10;
}
await wb.xlsx.writeFile(process.argv[2]);
