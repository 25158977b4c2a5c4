// Notes of XLSX workbooks as exceljs and SheetJS read them, and a workbook of
// threaded comments as SheetJS writes one.
//
//   node xlsx_notes.mjs make <out_dir>   writes sheetjs_threads.xlsx: A1 a thread
//                                        of Anna's with a reply of Bruno's, B2 a
//                                        plain note of Carla's; and
//                                        exceljs_three_notes.xlsx: notes on A1,
//                                        B2 and C3; exceljs_ and
//                                        sheetjs_empty_notes.xlsx: notes on
//                                        the empty cells C2 and D4
//   node xlsx_notes.mjs read <file>...   prints, per file and program, each
//                                        sheet's notes: cell -> [author, text]
//
// Run from tests/interop, where node_modules holds both libraries.
import { createRequire } from 'node:module';
import path from 'node:path';

import { makeOrRead, readWithBoth } from './fixture_cli.mjs';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');
const XLSX = require('xlsx');

function makeThreads(file) {
  const ws = XLSX.utils.aoa_to_sheet([['Voce', 'Importo'], ['Affitto', 900]]);
  ws.A1.c = [
    { a: 'Anna', t: 'Controlla la voce', T: true },
    { a: 'Bruno', t: 'Fatto', T: true },
  ];
  ws.B2.c = [{ a: 'Carla', t: 'Importo di marzo' }];
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, 'Conti');
  XLSX.writeFile(wb, file);
}

// Three plain notes on a sheet, as exceljs writes them: A1, B2 and C3.
async function makeThreeNotes(file) {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Conti');
  ws.addRows([['Voce', 'Importo', 'Nota'], ['Affitto', 900, 'x'], ['Luce', 120, 'y']]);
  ws.getCell('A1').note = 'Voce di spesa';
  ws.getCell('B2').note = 'Importo di marzo';
  ws.getCell('C3').note = 'Da togliere';
  await wb.xlsx.writeFile(file);
}

// Notes on cells of no value: C2 after its row's last value, D4 beyond
// the data; as exceljs and as SheetJS write them.
async function makeEmptyCellNotes(dir) {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Conti');
  ws.addRows([['Voce', 'Importo'], ['Affitto', 900]]);
  ws.getCell('C2').note = 'Dopo il valore';
  ws.getCell('D4').note = 'Cella vuota';
  await wb.xlsx.writeFile(path.join(dir, 'exceljs_empty_notes.xlsx'));
  const sheet = XLSX.utils.aoa_to_sheet([['Voce', 'Importo'], ['Affitto', 900]]);
  sheet.C2 = { t: 'z', c: [{ a: 'Carla', t: 'Dopo il valore' }] };
  sheet.D4 = { t: 'z', c: [{ a: 'Carla', t: 'Cella vuota' }] };
  sheet['!ref'] = 'A1:D4';
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, 'Conti');
  XLSX.writeFile(book, path.join(dir, 'sheetjs_empty_notes.xlsx'));
}

function noteText(note) {
  if (typeof note === 'string') return note;
  if (note && Array.isArray(note.texts)) return note.texts.map((t) => t.text).join('');
  return JSON.stringify(note);
}

async function readExcelJs(file) {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.readFile(file);
  const out = {};
  wb.eachSheet((ws) => {
    const notes = {};
    ws.eachRow({ includeEmpty: true }, (row) => {
      row.eachCell({ includeEmpty: true }, (cell) => {
        // exceljs keeps no author of a note.
        if (cell.note !== undefined) notes[cell.address] = [null, noteText(cell.note)];
      });
    });
    out[ws.name] = notes;
  });
  return out;
}

// SheetJS gives a thread's text as the part writes it, its entities
// unresolved, and names a person of no name by the person's id.
function threadNote(c) {
  const text = c.T
    ? c.t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
        .replace(/&apos;/g, "'").replace(/&amp;/g, '&')
    : c.t;
  const author = c.T && /^\{[0-9A-F-]+\}$/.test(c.a || '') ? null : c.a || null;
  return [author, text];
}

function readSheetJs(file) {
  const wb = XLSX.readFile(file);
  const out = {};
  for (const name of wb.SheetNames) {
    const ws = wb.Sheets[name];
    const notes = {};
    for (const key of Object.keys(ws)) {
      if (key.startsWith('!') || !ws[key].c || !ws[key].c.length) continue;
      // A thread's first entry is the note; its replies follow it.
      notes[key] = threadNote(ws[key].c[0]);
    }
    out[name] = notes;
  }
  return out;
}

await makeOrRead({
  make: async (dir) => {
    makeThreads(path.join(dir, 'sheetjs_threads.xlsx'));
    await makeThreeNotes(path.join(dir, 'exceljs_three_notes.xlsx'));
    await makeEmptyCellNotes(dir);
  },
  read: (file) => readWithBoth(file, readExcelJs, readSheetJs),
  usage: 'usage: make <dir> | read <file>...',
});
