// The command line the workbook fixture scripts share:
//   make <out_dir>    make(out_dir), the folder made first
//   read <file>...    prints one JSON object: file name -> await read(file)
// Anything else prints `usage` and exits with 2.
import fs from 'node:fs';
import path from 'node:path';

export async function makeOrRead({ make, read, usage }) {
  const [mode, ...args] = process.argv.slice(2);
  if (mode === 'make') {
    fs.mkdirSync(args[0], { recursive: true });
    await make(args[0]);
  } else if (mode === 'read') {
    const out = {};
    for (const file of args) out[path.basename(file)] = await read(file);
    process.stdout.write(JSON.stringify(out));
  } else {
    process.stderr.write(`${usage}\n`);
    process.exit(2);
  }
}

// What exceljs and SheetJS each read of `file`, or the error each gave.
export async function readWithBoth(file, readExcelJs, readSheetJs) {
  const entry = {};
  try { entry.exceljs = await readExcelJs(file); } catch (e) { entry.exceljs_error = String(e); }
  try { entry.sheetjs = readSheetJs(file); } catch (e) { entry.sheetjs_error = String(e); }
  return entry;
}
