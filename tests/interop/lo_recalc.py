"""LibreOffice recalculates workbooks and prints every formula cell's value.

  /usr/bin/python3 lo_recalc.py PROFILE_DIR FILE...

Starts one headless soffice with its own profile, loads each file, runs
calculateAll() and prints one JSON object: file name -> sheet -> cell ->
{"n": number, "shown": text} | {"s": text} | {"e": error code}, where "shown"
is the text LibreOffice shows for the number. soffice is stopped at the end.
"""
import json
import sys

from lo_session import column_name, each_document

FORMULA_CELLS = 16  # com.sun.star.sheet.CellFlags.FORMULA
RESULT_VALUE, RESULT_STRING = 1, 2  # com.sun.star.sheet.FormulaResult


def cells_of(doc):
    out = {}
    sheets = doc.Sheets
    for i in range(sheets.Count):
        sheet = sheets.getByIndex(i)
        found = {}
        ranges = sheet.queryContentCells(FORMULA_CELLS)
        for addr in ranges.RangeAddresses:
            for row in range(addr.StartRow, addr.EndRow + 1):
                for col in range(addr.StartColumn, addr.EndColumn + 1):
                    cell = sheet.getCellByPosition(col, row)
                    ref = column_name(col) + str(row + 1)
                    if cell.getError() != 0:
                        found[ref] = {"e": cell.getError()}
                    elif cell.FormulaResultType2 == RESULT_STRING:
                        found[ref] = {"s": cell.getString()}
                    else:
                        found[ref] = {"n": cell.getValue(), "shown": cell.getString()}
        out[sheet.Name] = found
    return out


def recalculated(doc):
    doc.calculateAll()
    return cells_of(doc)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    print(json.dumps(each_document(sys.argv[1], sys.argv[2:], recalculated)))


main()
