// The recalculation workbook of bench/calc_bench.cpp (1,000,000 cells, 100,000
// of them formulas, 5,000 of those lookups into a table on the Data sheet, 500
// lookups into it from Sheet1, 12 whole-column sums) for the peers:
//   node calc_peers.mjs gen OUT   writes it as XLSX with formulas and no cached values (SheetJS)
//   node calc_peers.mjs hf        HyperFormula: prints "build_ms rebuild_ms edit_ms"
// xlsx resolves from tests/interop/node_modules (PEERS_NODE_MODULES), hyperformula
// from HF_NODE_MODULES (default tests/interop/node_modules).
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

function gen(output) {
  const XLSX = requireFrom(process.env.PEERS_NODE_MODULES ?? path.join(here, '../../tests/interop/node_modules'))('xlsx');
  const wb = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(makeSheets())) {
    const ws = {};
    let maxCol = 0;
    rows.forEach((row, r) => row.forEach((v, c) => {
      if (v === null) return;
      ws[XLSX.utils.encode_cell({ r, c })] = typeof v === 'number' ? { t: 'n', v } : { t: 'n', f: v.slice(1) };
      maxCol = Math.max(maxCol, c);
    }));
    ws['!ref'] = XLSX.utils.encode_range({ s: { r: 0, c: 0 }, e: { r: rows.length - 1, c: maxCol } });
    XLSX.utils.book_append_sheet(wb, ws, name);
  }
  XLSX.writeFile(wb, output, { compression: true });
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
if (mode === 'gen' && arg) gen(arg);
else if (mode === 'hf') hf();
else {
  console.error('usage: node calc_peers.mjs gen OUT | hf');
  process.exit(2);
}
