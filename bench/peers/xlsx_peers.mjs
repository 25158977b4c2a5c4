// One peer reading and writing the bench workbook in this process:
//   node xlsx_peers.mjs sheetjs|exceljs IN OUT   prints "read_ms write_ms cells"
// Packages resolve from tests/interop/node_modules (or PEERS_NODE_MODULES).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = process.env.PEERS_NODE_MODULES ?? path.join(here, '../../tests/interop/node_modules');
const require = createRequire(path.join(modules, '..', 'package.json'));

const [tool, input, output] = process.argv.slice(2);

async function sheetjs() {
  const XLSX = require('xlsx');
  const t0 = performance.now();
  const wb = XLSX.readFile(input, { dense: true });
  const readMs = performance.now() - t0;
  let cells = 0;
  for (const name of wb.SheetNames) {
    // Dense sheets are row arrays in 0.18, '!data' from 0.19 on.
    const ws = wb.Sheets[name];
    for (const row of ws['!data'] ?? (Array.isArray(ws) ? ws : [])) if (row) cells += row.filter(Boolean).length;
  }
  const t1 = performance.now();
  XLSX.writeFile(wb, output, { compression: true });  // the others deflate too
  return [readMs, performance.now() - t1, cells];
}

async function exceljs() {
  const ExcelJS = require('exceljs');
  const t0 = performance.now();
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.readFile(input);
  const readMs = performance.now() - t0;
  let cells = 0;
  wb.eachSheet((ws) => ws.eachRow((row) => { cells += row.actualCellCount; }));
  const t1 = performance.now();
  await wb.xlsx.writeFile(output);
  return [readMs, performance.now() - t1, cells];
}

const runs = { sheetjs, exceljs };
if (!runs[tool]) {
  console.error('usage: node xlsx_peers.mjs sheetjs|exceljs IN OUT');
  process.exit(2);
}
const [readMs, writeMs, cells] = await runs[tool]();
console.log(`${readMs.toFixed(1)} ${writeMs.toFixed(1)} ${cells}`);
