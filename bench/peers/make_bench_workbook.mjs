// The workbook of http_xlsx_peers.sh, written by exceljs: 100,000 rows of
// five texts and five numbers on one sheet, the cells of bench/xlsx_workbook.h.
//   node make_bench_workbook.mjs OUT.xlsx [ROWS]
// Packages resolve from tests/interop/node_modules (or PEERS_NODE_MODULES).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = process.env.PEERS_NODE_MODULES ?? path.join(here, '../../tests/interop/node_modules');
const require = createRequire(path.join(modules, '..', 'package.json'));

const [output, rowsArg] = process.argv.slice(2);
if (!output) {
  console.error('usage: node make_bench_workbook.mjs OUT.xlsx [ROWS]');
  process.exit(2);
}
const rows = Number(rowsArg ?? 100000);
const cols = 10;
const ExcelJS = require('exceljs');
// The streaming writer keeps memory flat; shared strings as Excel writes them.
const wb = new ExcelJS.stream.xlsx.WorkbookWriter({ filename: output, useSharedStrings: true });
const ws = wb.addWorksheet('Dati');
for (let r = 0; r < rows; ++r) {
  const values = [];
  for (let c = 0; c < cols; ++c) {
    values.push(c % 2 === 0 ? `testo ${(r * 7 + c) % 5000}` : r * 1.25 + c);
  }
  ws.addRow(values).commit();
}
ws.commit();
await wb.commit();
