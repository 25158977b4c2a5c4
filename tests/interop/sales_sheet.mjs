// The sales sheet the XLSX and ODS interop fixtures start from, written with
// exceljs: three rows of values, two formulas with their cached results, a
// bold heading and a merged block; and the notes sheet beside it.
export const ROWS = [
  ['Regione', 'Q1', 'Q2', 'Totale'],
  ['Nord', 120, 80.5],
  ['Sud', 95, 101],
];

// Fills the exceljs worksheet `ws`.
export function fillSales(ws) {
  ROWS.forEach((row, i) => {
    row.forEach((v, j) => { ws.getCell(i + 1, j + 1).value = v; });
  });
  ws.getCell('D2').value = { formula: 'B2+C2', result: 200.5 };
  ws.getCell('D3').value = { formula: 'SUM(B3:C3)', result: 196 };
  ws.getCell('A1').font = { bold: true };
  ws.mergeCells('A5:C5');
  ws.getCell('A5').value = 'Unito';
}

// Adds the sheet "Note è" to the exceljs workbook `wb`.
export function addNotes(wb) {
  const notes = wb.addWorksheet('Note è');
  notes.getCell('A1').value = 'ciao & <mondo>';
  notes.getCell('B2').value = -3.25;
}
