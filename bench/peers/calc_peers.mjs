// The recalculation workbook of bench/calc_bench.cpp (1,000,000 cells, 100,000
// of them formulas, 5,000 of those lookups into a table on the Data sheet, 500
// lookups into it from Sheet1, 12 whole-column sums) for the peers:
//   node calc_peers.mjs gen OUT   writes it as XLSX with formulas and no cached values (SheetJS)
//   node calc_peers.mjs hf        HyperFormula: prints "build_ms rebuild_ms edit_ms"
//   node calc_peers.mjs mixes     the names of the mixes of formulas as real workbooks hold
//                                 them, with each one's check cell and edited input:
//                                 "name check_sheet check_ref edit_sheet edit_ref" per line
//   node calc_peers.mjs gen-mix NAME OUT   writes that mix as XLSX (SheetJS)
//   node calc_peers.mjs hf-mix NAME   HyperFormula on the mix: prints
//                                 "build_ms rebuild_ms edit_ms check"
//   node calc_peers.mjs sets      the sets calc_service_peers.sh posts: "name check_sheet check_ref"
//   node calc_peers.mjs gen-set NAME OUT   writes that set as XLSX
//   node calc_peers.mjs json-set NAME OUT [plain]   writes it as the evaluate-workbook
//                                 route's body (plain: 0 in place of every formula)
// xlsx resolves from tests/interop/node_modules (PEERS_NODE_MODULES), hyperformula
// from HF_NODE_MODULES (default tests/interop/node_modules).
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireFrom = (dir) => createRequire(path.join(dir, '..', 'package.json'));

const kLiteralRows = 87480;  // A..J
const kFormulaRows = 25000;  // K..N, and Data!A
const kTableRows = 100;      // Data!C1:D100, keys 0..99
const kLookupEvery = 5;      // rows with a lookup on Data!B instead of an L average
const kCrossLookupEvery = 50;  // rows with a lookup from Sheet1!P into Data
const kCols = 'ABCDEFGHIJ';

function lookupFormula(r) {
  if (r % (2 * kLookupEvery) === 0) return `=VLOOKUP(A${r},C1:D100,2,0)`;
  return `=INDEX(D1:D100,MATCH(A${r},C1:C100,0))`;
}

// Rows of Sheet1 and Data as HyperFormula takes them: numbers, "=..." texts
// and null for an empty cell.
function makeSheets() {
  const sheet1 = [];
  for (let r = 1; r <= kLiteralRows; ++r) {
    const row = [];
    for (let c = 0; c < kCols.length; ++c) row.push((r * 7 + kCols.charCodeAt(c)) % 1000);
    if (r <= kFormulaRows) {
      const lookup = r % kLookupEvery === 0;
      row.push(`=SUM(A${r}:J${r})`, lookup ? null : `=AVERAGE(A${r}:E${r})`,
               r === 1 ? '=K1' : `=K${r}+M${r - 1}*0.5`,
               lookup ? `=Data!B${r}+M${r}` : `=Data!A${r}+M${r}`);
      // O: whole-column sums; P: lookups into the Data sheet.
      const o = r <= 10 ? `=SUM(${kCols[r - 1]}:${kCols[r - 1]})`
        : r === 11 ? '=SUM(Data!A:A)' : r === 12 ? '=SUM(Data!$C:$D)' : null;
      const p = r % kCrossLookupEvery === 0
        ? `=VLOOKUP(Data!A${r},Data!C1:D100,2,0)+INDEX(Data!D1:D100,MATCH(Data!A${r},Data!C1:C100,0))`
        : null;
      if (o !== null || p !== null) row.push(o, p);
    }
    sheet1.push(row);
  }
  const data = [];
  for (let r = 1; r <= kFormulaRows; ++r) {
    const row = [r % 97, r % kLookupEvery === 0 ? lookupFormula(r) : null];
    if (r <= kTableRows) row.push(r - 1, (r * 37) % 101);
    data.push(row);
  }
  return { Sheet1: sheet1, Data: data };
}

// --- Mixes: formulas as real workbooks hold them ----------------------------------------
// Each mix is its sheets (rows of numbers, texts, "=..." formulas, null), a
// check cell on the sheet Check that sums its formula results, and an input
// cell the one-cell edit changes.

const range = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1));

// A loan book: payments, interest, values now and later, flags and a running total.
function financeMix() {
  const n = 20000;
  const model = range(n, (r) => [
    10000 + ((r * 37) % 90000), 0.01 + (r % 40) / 1000, 5 + (r % 26),
    `=PMT(B${r}/12,C${r}*12,-A${r})`, `=D${r}*C${r}*12-A${r}`,
    `=FV(B${r}/12,12,-D${r},-A${r})`, `=PV(B${r}/12,C${r}*12,-D${r})`,
    `=IF(E${r}>A${r}*0.5,"high","ok")`, `=ROUND(E${r}/A${r},4)`,
    r === 1 ? '=E1/1000' : `=J${r - 1}+E${r}/1000`,
    `=MAX(D${r},G${r}/100)+MIN(E${r},F${r})`, `=IF((B${r}>0.03)*(C${r}<20),ABS(F${r}-G${r}),0)`,
  ]);
  return {
    sheets: { Model: model, Check: [[`=SUM(Model!D1:G${n})+SUM(Model!I1:L${n})`]] },
    check: ['Check', 'A1'], edit: ['Model', 'A1'],
  };
}

// Students' scores with averages, counts, a grading scale looked up and texts.
function gradesMix() {
  const n = 10000;
  const grades = range(n, (r) => [
    `Student ${r}`, ...range(8, (k) => (r * k * 7 + k * 13) % 101),
    `=AVERAGE(B${r}:I${r})`, `=MAX(B${r}:I${r})`, `=MIN(B${r}:I${r})`,
    `=COUNTIF(B${r}:I${r},">=60")`, `=VLOOKUP(J${r},Bands!$A$1:$B$5,2,1)`,
    `=IF(J${r}>=90,"A",IF(J${r}>=80,"B",IF(J${r}>=70,"C","D")))`,
    `=UPPER(LEFT(A${r},3))&"-"&N${r}&"-"&ROUND(J${r},1)`, `=LEN(P${r})+J${r}-Bands!$D$1`,
    `=IF(LEN(SUBSTITUTE(A${r},"1",""))<LEN(A${r}),K${r},L${r})`,
  ]);
  const scale = [[0, 'F', null, `=AVERAGE(Grades!J1:J${n})`], [60, 'D'], [70, 'C'], [80, 'B'], [90, 'A']];
  return {
    sheets: { Grades: grades, Bands: scale,
      Check: [[`=SUM(Grades!J1:M${n})+SUM(Grades!Q1:R${n})+Bands!D1`]] },
    check: ['Check', 'A1'], edit: ['Grades', 'B1'],
  };
}

// Products and the orders that name them: prices looked up exactly, sold
// quantities summed and counted per product.
function inventoryMix() {
  const products = 2000, orders = 20000;
  const prod = range(products, (r) => [
    1000 + r, `Item ${r}`, 1 + ((r * 13) % 500) / 4, 50 + ((r * 7) % 300),
    `=SUMIF(Orders!$B$1:$B$${orders},A${r},Orders!$C$1:$C$${orders})`, `=D${r}-E${r}`,
    `=IF(F${r}<0,"reorder","ok")`, `=COUNTIF(Orders!$B$1:$B$${orders},A${r})`,
  ]);
  const ord = range(orders, (r) => [
    r, 1001 + ((r * 7919) % products), 1 + (r % 9),
    `=VLOOKUP(B${r},Products!$A$1:$C$${products},3,FALSE)`, `=C${r}*D${r}`,
    `=INDEX(Products!$B$1:$B$${products},MATCH(B${r},Products!$A$1:$A$${products},0))`,
    `=IF(E${r}>500,E${r}*0.95,E${r})`,
  ]);
  return {
    sheets: { Products: prod, Orders: ord,
      Check: [[`=SUM(Products!E1:F${products})+SUM(Products!H1:H${products})+SUM(Orders!D1:E${orders})+SUM(Orders!G1:G${orders})`]] },
    check: ['Check', 'A1'], edit: ['Orders', 'C1'],
  };
}

// A report of 20,000 criteria formulas over 2,000 rows of data: sums, counts
// and averages by region, category and amount, and SUMPRODUCT comparisons.
function reportMix() {
  const n = 2000, rows = 4000;
  const regions = ['North', 'South', 'East', 'West'];
  const data = range(n, (r) => [
    regions[(r * 7) % 4], `cat${1 + ((r * 3) % 8)}`, ((r * 7919) % 10007) / 10,
    45000 + ((r * 31) % 365), 1 + (r % 17),
  ]);
  const d = (c) => `Data!$${c}$1:$${c}$${n}`;
  // A: an amount, G: a category, H: a day of the year, the criteria's operands.
  const report = range(rows, (r) => [
    (r * 13) % 1000,
    `=SUMIF(${d('C')},">"&A${r},${d('E')})`,
    `=COUNTIFS(${d('A')},"${regions[r % 4]}",${d('C')},"<="&A${r})`,
    `=SUMPRODUCT((${d('C')}<A${r})*${d('E')})`,
    `=AVERAGEIF(${d('B')},G${r},${d('C')})`,
    `=SUMIFS(${d('E')},${d('A')},"${regions[(r + 1) % 4]}",${d('D')},">="&(45000+H${r}))`,
    `cat${1 + (((r * 13) % 1000) % 8)}`, (r * 17) % 365,
  ]);
  return {
    sheets: { Data: data, Report: report, Check: [[`=SUM(Report!B1:F${rows})`]] },
    check: ['Check', 'A1'], edit: ['Report', 'A1'],
  };
}

// Lookups of the next smaller and larger code and of names by a wildcard
// pattern, and SUMPRODUCT over a text column's equality with a name, over
// 2,000 rows of data.
function matchesMix() {
  const n = 2000, rows = 4000;
  const regions = ['North', 'South', 'East', 'West'];
  const data = range(n, (r) => [
    (r * 7919) % 20011, `Item ${(r * 31) % 500}`, ((r * 13) % 1000) / 4, regions[(r * 7) % 4],
  ]);
  const d = (c) => `Data!$${c}$1:$${c}$${n}`;
  // A: a code, G: a name, H: a region, the lookups' and comparisons' operands.
  const report = range(rows, (r) => [
    (r * 104729) % 20011,
    `=XLOOKUP(A${r},${d('A')},${d('C')},0,-1)`,
    `=XLOOKUP(A${r},${d('A')},${d('C')},0,1,-1)`,
    `=XLOOKUP(G${r}&"*",${d('B')},${d('C')},0,2)`,
    `=SUMPRODUCT((${d('B')}=G${r})*${d('C')})`,
    `=SUMPRODUCT(--(${d('D')}=H${r}))`,
    `Item ${(r * 17) % 520}`, regions[r % 4].toUpperCase(),
  ]);
  return {
    sheets: { Data: data, Report: report, Check: [[`=SUM(Report!B1:F${rows})`]] },
    check: ['Check', 'A1'], edit: ['Report', 'A1'],
  };
}

const kMixes = {
  finance: financeMix, grades: gradesMix, inventory: inventoryMix, report: reportMix, matches: matchesMix,
};

// The sets calc_service_peers.sh posts to the service's evaluate route, one
// sheet each: 100,000 rows of mixed formulas (criteria and lookups over
// small tables, texts, dates, finance, logic), and 20,000 SUMIF and
// SUMPRODUCT formulas over 2,000 cells each. The check cell (on the sheet,
// after the rows) sums every formula's result.
function mixedSet() {
  const n = 100000;
  const cats = ['red', 'green', 'blue', 'grey'];
  const rows = range(n, (r) => {
    const k = r % 6;
    const formula = k === 0 ? `=COUNTIF($G$1:$G$100,">"&A${r})+SUMIF($H$1:$H$100,B${r},$G$1:$G$100)`
      : k === 1 ? `=VLOOKUP(E${r},$G$1:$I$100,3,0)+MATCH(E${r},$G$1:$G$100,0)`
        : k === 2 ? `=LEN(UPPER(LEFT(B${r},3))&"-"&A${r}&"-"&MID(B${r},2,2))+LEN(SUBSTITUTE(B${r},"e",""))`
          : k === 3 ? `=YEAR(C${r})*12+MONTH(C${r})+DAY(EDATE(C${r},1))+DAY(EOMONTH(C${r},0))`
            : k === 4 ? `=ROUND(PMT(0.05/12,12+ROUNDDOWN(A${r}/50,0),-A${r}*100),2)+ROUND(FV(0.04/12,12,-A${r}),2)`
              : `=IF((A${r}>50)*(B${r}<>"red"),A${r}*2,IF((A${r}<10)+(B${r}="blue"),A${r}/2,MAX(A${r},7)))`;
    // E: the row's key into the table G1:I100.
    const row = [(r * 37) % 1000, cats[r % 4], 44000 + ((r * 11) % 3000), formula, r % 100];
    if (r <= 100) row.push(null, r - 1, cats[r % 4], (r * 7) % 53);
    return row;
  });
  rows.push([null, null, null, `=SUM(D1:D${n})`]);
  return { sheets: { Data: rows }, check: ['Data', `D${n + 1}`] };
}

function criteriaSet() {
  const n = 2000, formulas = 20000;
  const rows = range(formulas, (r) => {
    const row = [(r * 7919) % 1000, (r * 31) % 97];
    // E: the operand of row r's criterion.
    row.push(null, r % 2 === 0 ? `=SUMIF($A$1:$A$${n},">"&E${r},$B$1:$B$${n})`
      : `=SUMPRODUCT(($A$1:$A$${n}<E${r})*$B$1:$B$${n})`, (r * 13) % 1000);
    if (r > n) { row[0] = null; row[1] = null; }
    return row;
  });
  rows.push([null, null, null, `=SUM(D1:D${formulas})`]);
  return { sheets: { Data: rows }, check: ['Data', `D${formulas + 1}`] };
}

const kServiceSets = { mixed: mixedSet, criteria: criteriaSet };

// A set as the evaluate-workbook route takes it; `plain` puts 0 in place of
// every formula, the same request without formulas.
function writeModelJson(sheets, output, plain) {
  const colName = (c) => (c < 26 ? '' : String.fromCharCode(64 + Math.floor(c / 26))) +
    String.fromCharCode(65 + (c % 26));
  const model = { title: 'set', sheets: [], active_sheet: 0, engine: 'bench', named_ranges: {} };
  for (const [name, rows] of Object.entries(sheets)) {
    const cells = {};
    let cols = 0;
    rows.forEach((row, r) => row.forEach((v, c) => {
      if (v === null || v === undefined) return;
      const raw = typeof v === 'number' ? String(v) : v.startsWith('=') && plain ? '0' : v;
      cells[`${colName(c)}${r + 1}`] = { raw, display: raw.startsWith('=') ? '' : raw };
      cols = Math.max(cols, c + 1);
    }));
    model.sheets.push({ id: `sheet-${name}`, name, rows: rows.length, cols, cells });
  }
  fs.writeFileSync(output, JSON.stringify(model));
}

function writeXlsx(sheets, output) {
  const XLSX = requireFrom(process.env.PEERS_NODE_MODULES ?? path.join(here, '../../tests/interop/node_modules'))('xlsx');
  const wb = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) {
    const ws = {};
    let maxCol = 0;
    rows.forEach((row, r) => row.forEach((v, c) => {
      if (v === null || v === undefined) return;
      ws[XLSX.utils.encode_cell({ r, c })] = typeof v === 'number' ? { t: 'n', v }
        : v.startsWith('=') ? { t: 'n', f: v.slice(1) } : { t: 's', v };
      maxCol = Math.max(maxCol, c);
    }));
    ws['!ref'] = XLSX.utils.encode_range({ s: { r: 0, c: 0 }, e: { r: rows.length - 1, c: maxCol } });
    XLSX.utils.book_append_sheet(wb, ws, name);
  }
  XLSX.writeFile(wb, output, { compression: true });
}

function gen(output) { writeXlsx(makeSheets(), output); }

function hfMix(name) {
  const { HyperFormula } = requireFrom(process.env.HF_NODE_MODULES ?? path.join(here, '../../tests/interop/node_modules'))('hyperformula');
  const mix = kMixes[name]();
  const t0 = performance.now();
  const engine = HyperFormula.buildFromSheets(mix.sheets, { licenseKey: 'gpl-v3', maxRows: 100000 });
  const buildMs = performance.now() - t0;
  const t1 = performance.now();
  engine.rebuildAndRecalculate();
  const rebuildMs = performance.now() - t1;
  const at = (sheet, ref) => ({ ...engine.simpleCellAddressFromString(ref, engine.getSheetId(sheet)) });
  const edit = at(...mix.edit);
  const old = engine.getCellValue(edit);
  const t2 = performance.now();
  engine.setCellContents(edit, [[old + 1]]);
  const editMs = performance.now() - t2;
  engine.setCellContents(edit, [[old]]);
  const check = engine.getCellValue(at(...mix.check));
  console.log(`${buildMs.toFixed(1)} ${rebuildMs.toFixed(1)} ${editMs.toFixed(1)} ${check}`);
}

function hf() {
  const { HyperFormula } = requireFrom(process.env.HF_NODE_MODULES ?? path.join(here, '../../tests/interop/node_modules'))('hyperformula');
  const sheets = makeSheets();
  const t0 = performance.now();
  // The default stops at 40,000 rows.
  const engine = HyperFormula.buildFromSheets(sheets, { licenseKey: 'gpl-v3', maxRows: 100000 });
  const buildMs = performance.now() - t0;
  const t1 = performance.now();
  engine.rebuildAndRecalculate();
  const rebuildMs = performance.now() - t1;
  const sheet = engine.getSheetId('Sheet1');
  const t2 = performance.now();
  engine.setCellContents({ sheet, row: 0, col: 0 }, [[12345]]);
  const editMs = performance.now() - t2;
  // A value the others compute too, to see that all sides did the work.
  const n = engine.getCellValue({ sheet, row: kFormulaRows - 1, col: 13 });
  console.log(`${buildMs.toFixed(1)} ${rebuildMs.toFixed(1)} ${editMs.toFixed(1)} ${n}`);
}

const [mode, arg] = process.argv.slice(2);
const arg2 = process.argv[4];
if (mode === 'gen' && arg) gen(arg);
else if (mode === 'hf') hf();
else if (mode === 'mixes') {
  for (const [name, make] of Object.entries(kMixes)) {
    const m = make();
    console.log(`${name} ${m.check.join(' ')} ${m.edit.join(' ')}`);
  }
} else if (mode === 'gen-mix' && kMixes[arg] && arg2) writeXlsx(kMixes[arg]().sheets, arg2);
else if (mode === 'hf-mix' && kMixes[arg]) hfMix(arg);
else if (mode === 'sets') {
  for (const [name, make] of Object.entries(kServiceSets)) console.log(`${name} ${make().check.join(' ')}`);
} else if (mode === 'gen-set' && kServiceSets[arg] && arg2) writeXlsx(kServiceSets[arg]().sheets, arg2);
else if (mode === 'json-set' && kServiceSets[arg] && arg2) {
  writeModelJson(kServiceSets[arg]().sheets, arg2, process.argv[5] === 'plain');
} else {
  console.error('usage: node calc_peers.mjs gen OUT | hf | mixes | gen-mix NAME OUT | hf-mix NAME' +
                ' | sets | gen-set NAME OUT | json-set NAME OUT [plain]');
  process.exit(2);
}
