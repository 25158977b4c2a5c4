// Workbooks for the calculation differential test, made by other programs:
// formulas over the function library on ranges of the same and of other
// sheets, whole columns and rows, huge sparse ranges, criteria and lookups,
// and constructs our engine does not evaluate (with the value the writing
// program would cache).
//
//   node make_calc_workbooks.mjs <out_dir>   writes exceljs_calc.xlsx, sheetjs_calc.xlsx
//   node make_calc_workbooks.mjs cached <file>...
//                                            prints, as SheetJS reads them, the values
//                                            the files carry for their formula cells
//
// Run from tests/interop, where node_modules holds both libraries.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');
const XLSX = require('xlsx');

const NAMES = ['Gamma', 'alpha', 'Beta', 'Gorgon', 'delta', 'Epsilon', 'gnu', 'Zeta', 'Eta', 'Theta'];
const CATS = ['x', 'y', 'x', 'z', 'y', 'x', 'Y', 'z', 'x', 'y'];
const PRICE = [12.5, 3.25, 40, 7.75, 19.99, 5, 60.5, 1.125, 33, 8.4];
const QTY = [3, 10, 1, 4, 2, 8, 1, 20, 2, 5];

// Formulas whose value LibreOffice must reproduce; no cached value is written.
const COMPUTED = [
  // Aggregates over another sheet, whole columns and rows.
  'SUM(Data!D2:D11)', 'AVERAGE(Data!E2:E11)', 'MIN(Data!D2:D11)', 'MAX(Data!D2:D11)',
  'COUNT(Data!A1:E11)', 'MEDIAN(Data!D2:D11)', 'SUM(Data!E:E)', 'SUM(Data!$D:$E)',
  'COUNT(Data!1:1)', 'SUM(Data!2:3)', 'SUM(D:D)', 'AVERAGE($D:$D)', 'MAX(Data!A:A)',
  'STDEV(Data!D2:D11)', 'LARGE(Data!D2:D11,2)', 'SMALL(Data!E2:E11,3)', 'ROUND(AVERAGE(Data!D2:D11),2)',
  'SUM(Data!D2:D11,Data!E2:E3,5)', 'SUM(SUM(Data!D2:D3),1)', 'ABS(Data!D3-Data!D4)',
  // Huge sparse ranges.
  'SUM(Sparse!A1:Z1000000)', 'COUNT(Sparse!A1:B1048576)', 'AVERAGE(Sparse!A1:Z1000000)',
  'MAX(Sparse!A1:Z1000000)', 'SUM(Sparse!A:Z)', 'COUNT(Sparse!1:1048576)',
  // Paired series.
  'SUMPRODUCT(Data!D2:D11,Data!E2:E11)', 'CORREL(Data!D2:D11,Data!E2:E11)',
  'SLOPE(Data!D2:D11,Data!E2:E11)', 'INTERCEPT(Data!D2:D11,Data!E2:E11)',
  'RSQ(Data!D2:D11,Data!E2:E11)', 'FORECAST(5,Data!D2:D11,Data!E2:E11)', 'SUMPRODUCT(D1:D5,D1:D5)',
  // Criteria.
  'SUMIF(Data!C2:C11,"x",Data!D2:D11)', 'SUMIF(Data!D2:D11,">10")', 'COUNTIF(Data!B2:B11,"G*")',
  'COUNTIF(Data!B2:B11,"?eta")', 'COUNTIF(Data!C2:C11,A1)', 'COUNTIF(Data!C:C,"y")',
  'COUNTIF(Data!D2:D11,"<=8.4")', 'COUNTIF(Data!C2:C11,"<>x")', 'COUNTIF(Data!B2:B11,"beta")',
  'AVERAGEIF(Data!C2:C11,"y",Data!E2:E11)', 'SUMIFS(Data!D2:D11,Data!C2:C11,"y",Data!E2:E11,">3")',
  'COUNTIFS(Data!C2:C11,"x",Data!D2:D11,">10")', 'AVERAGEIFS(Data!E2:E11,Data!C2:C11,A1)',
  'SUMIF(Data!C:C,A1,Data!E:E)', 'COUNTIF(D1:D5,">2")',
  // Lookups across sheets.
  'VLOOKUP(3,Data!A2:E11,4,FALSE)', 'VLOOKUP("beta",Data!B2:E11,3,0)', 'VLOOKUP(7.5,Data!A2:E11,2)',
  'VLOOKUP(A2,Data!A:E,5,FALSE)', 'VLOOKUP(7,Data!A2:E11,4,TRUE)', 'HLOOKUP("Price",Data!A1:E11,3,FALSE)',
  'MATCH("Beta",Data!B2:B11,0)', 'MATCH(4.5,Data!A2:A11,1)', 'MATCH(4,Data!A2:A11)',
  'MATCH("G*",Data!B2:B11,0)', 'INDEX(Data!A2:E11,4,2)', 'INDEX(Data!D:D,5)', 'INDEX(Data!A2:E11,3,4)',
  'INDEX(Data!A2:E2,3)', 'VLOOKUP(A2,Data!$A$2:$E$11,2,FALSE)', 'IFERROR(VLOOKUP("none",Data!B2:E11,2,FALSE),-1)',
  'IFERROR(MATCH("none",Data!B2:B11,0),-2)',
  // Logic, text, dates, finance.
  'IF(SUM(Data!D2:D3)>10,"big","small")', 'IF(Data!E2>2,Data!E2*2,0)', 'IFERROR(1/0,7)',
  'UPPER(Data!B2)', 'LEN(Data!B3)', 'LEFT(Data!B4,3)', 'CONCATENATE(Data!B2,"-",Data!C2)',
  'DATE(2024,1,31)', 'YEAR(DATE(2024,1,31))', 'EDATE(DATE(2024,1,31),1)', 'EOMONTH(DATE(2024,2,10),0)',
  'PMT(0.05/12,60,10000)', 'NPV(0.1,Data!D2:D6)', 'FV(0.04,10,-100)', 'PV(0.04,10,-100)',
  'ROUNDUP(Data!D6,1)', 'ROUNDDOWN(Data!D6,1)', 'CHOOSE(2,Data!D2,Data!D3)', 'OFFSET(D1,2,0)',
];

// Constructs our engine keeps from the file: each with the value the
// writing program caches.
const CACHED = [
  ['SUM(Data:Refs!A2)', 21],
  ['2^3', 8],
  ['10%', 0.1],
  ['TRUE+1', 2],
  ['-SUM(Data!D2:D3)', -15.75],
  ['COUNTIF(Data!D2:D11,">"&A3)', 5],
  ['A1&"z"', 'xz'],
  ['SUM(D1:D3*2)', 12],
  ['OFFSET(Data!A1,2,3)', 3.25],
  ['XLOOKUP("Beta",Data!B2:B11,Data!D2:D11)', 40],
  ['XLOOKUP(99,Data!A2:A11,Data!B2:B11,"none")', 'none'],
];
const ARRAY = ['SUM(Data!D2:D11*Data!E2:E11)', 1917.325];

function dataRows() {
  const rows = [['Id', 'Name', 'Cat', 'Price', 'Qty']];
  for (let i = 0; i < 10; i++) rows.push([i + 1, NAMES[i], CATS[i], PRICE[i], QTY[i]]);
  return rows;
}

async function makeExcelJs(file) {
  const wb = new ExcelJS.Workbook();
  const data = wb.addWorksheet('Data');
  dataRows().forEach((row, i) => row.forEach((v, j) => { data.getCell(i + 1, j + 1).value = v; }));
  const mid = wb.addWorksheet('Mid');
  mid.getCell('A2').value = 7;
  const refs = wb.addWorksheet('Refs');
  refs.getCell('A2').value = 13;
  const sparse = wb.addWorksheet('Sparse');
  sparse.getCell('A1').value = 1;
  sparse.getCell('B2').value = 2;
  sparse.getCell('Z999999').value = 4;
  sparse.getCell('AA1').value = { formula: 'SUM(A1:Z1000000)' };
  sparse.getCell('AA2').value = { formula: 'COUNT(A:A)+COUNT(1:1)' };
  sparse.getCell('AB1').value = { formula: 'SUM(A1:AB1000000)' };  // reads itself
  const calc = wb.addWorksheet('Calc');
  calc.getCell('A1').value = 'x';
  calc.getCell('A2').value = 6;
  calc.getCell('A3').value = 10;
  [1, 2, 3, 4.5, 'n'].forEach((v, i) => { calc.getCell(i + 1, 4).value = v; });
  COMPUTED.forEach((f, i) => { calc.getCell(i + 1, 2).value = { formula: f }; });
  CACHED.forEach(([f, v], i) => { calc.getCell(i + 1, 6).value = { formula: f, result: v }; });
  calc.getCell('G1').value = { formula: ARRAY[0], result: ARRAY[1], shareType: 'array', ref: 'G1' };
  await wb.xlsx.writeFile(file);
}

// The shape of a bulk workbook: many criteria and lookups over one table,
// each reading its own row's key.
function makeSheetJs(file) {
  const aoa = [['Key', 'Val', 'Cat']];
  const cats = ['C1', 'C2', 'C3', 'C4', 'C5', 'C6', 'C7', 'C8'];
  for (let r = 2; r <= 101; r++) aoa.push([r, (r * 7) % 13, cats[(r * 5) % 8]]);
  const ws = XLSX.utils.aoa_to_sheet(aoa);
  const table = [['C1', 1.5], ['C2', 10.5], ['C3', 3], ['C4', 4.25], ['C5', 5], ['C6', 6.75], ['C7', 7], ['C8', 8.5]];
  table.forEach(([k, v], i) => {
    ws[XLSX.utils.encode_cell({ r: i + 1, c: 11 })] = { t: 's', v: k };
    ws[XLSX.utils.encode_cell({ r: i + 1, c: 12 })] = { t: 'n', v };
  });
  for (let r = 2; r <= 101; r++) {
    const put = (c, f) => { ws[XLSX.utils.encode_cell({ r: r - 1, c })] = { t: 'n', f }; };
    put(3, `COUNTIF($C$2:$C$101,C${r})`);
    put(4, `VLOOKUP(C${r},$L$2:$M$9,2,FALSE)`);
    put(5, `SUMIF($C$2:$C$101,C${r},$B$2:$B$101)`);
    put(6, `MATCH(C${r},$L$2:$L$9,0)`);
    put(7, `INDEX($M$2:$M$9,MATCH(C${r},$L$2:$L$9,0))`);
    put(8, `COUNTIFS($C$2:$C$101,C${r},$B$2:$B$101,">"&B${r})`);
    put(9, `SUM(Other!A:A)+Other!B${r}`);
    put(10, `VLOOKUP(A${r},Other!$A$1:$B$200,2,FALSE)`);
  }
  ws['!ref'] = 'A1:M101';
  const other = XLSX.utils.aoa_to_sheet(Array.from({ length: 200 }, (_, i) => [i + 1, (i * 3) % 17]));
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, 'Sheet1');
  XLSX.utils.book_append_sheet(wb, other, 'Other');
  XLSX.writeFile(wb, file);
}

function cached(files) {
  const out = {};
  for (const f of files) {
    const wb = XLSX.readFile(f, { cellFormula: true });
    const sheets = {};
    for (const name of wb.SheetNames) {
      const cells = {};
      for (const [ref, c] of Object.entries(wb.Sheets[name])) {
        if (ref.startsWith('!') || !c.f || c.v === undefined) continue;
        cells[ref] = typeof c.v === 'number' ? { n: c.v } : { s: String(c.v) };
      }
      sheets[name] = cells;
    }
    out[path.basename(f)] = sheets;
  }
  console.log(JSON.stringify(out));
}

const [mode, ...rest] = process.argv.slice(2);
if (!mode) {
  console.error('usage: node make_calc_workbooks.mjs <out_dir> | cached <file>...');
  process.exit(2);
}
if (mode === 'cached') {
  cached(rest);
} else {
  await makeExcelJs(path.join(mode, 'exceljs_calc.xlsx'));
  makeSheetJs(path.join(mode, 'sheetjs_calc.xlsx'));
}
