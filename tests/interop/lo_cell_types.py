"""LibreOffice prints what every cell of workbooks holds, and what it computes.

  /usr/bin/python3 lo_cell_types.py PROFILE_DIR FILE...

Starts one headless soffice with its own profile, loads each file and prints
one JSON object: file name -> {"sheets": sheet -> cell -> entry, "names":
defined name -> its content}. A literal cell's entry is {"t": "text", "s":
its text} or {"t": "value", "v": its number, "k": the kind of its number
format}; a formula cell's is {"t": "formula", "f": the formula in the file's
own syntax, then, after calculateAll(), "v" (a number), "s" (a text) or "e"
(an error code)}. The kind is one of "date", "time", "datetime", "percent",
"currency", "logical" or "" for any other format.
"""
import json
import sys

from lo_session import column_name, each_document

# com.sun.star.util.NumberFormat
DATE, TIME, CURRENCY, PERCENT, LOGICAL = 2, 4, 8, 128, 1024
# com.sun.star.sheet.FormulaResult
RESULT_STRING = 2


def kind_of(formats, key):
    t = formats.getByKey(key).Type
    if t & DATE and t & TIME:
        return "datetime"
    for bit, name in ((DATE, "date"), (TIME, "time"), (PERCENT, "percent"),
                      (CURRENCY, "currency"), (LOGICAL, "logical")):
        if t & bit:
            return name
    return ""


# com.sun.star.sheet.CellFlags: VALUE, DATETIME, STRING, FORMULA
CONTENT_CELLS = 1 | 2 | 4 | 16


def used_cells(sheet):
    for addr in sheet.queryContentCells(CONTENT_CELLS).RangeAddresses:
        for row in range(addr.StartRow, addr.EndRow + 1):
            for col in range(addr.StartColumn, addr.EndColumn + 1):
                yield column_name(col) + str(row + 1), sheet.getCellByPosition(col, row)


def read(doc):
    formats = doc.NumberFormats
    sheets = {}
    formulas = []
    for i in range(doc.Sheets.Count):
        sheet = doc.Sheets.getByIndex(i)
        cells = {}
        for ref, cell in used_cells(sheet):
            kind = cell.Type.value
            if kind == "EMPTY":
                continue
            if kind == "TEXT":
                cells[ref] = {"t": "text", "s": cell.getString()}
            elif kind == "VALUE":
                cells[ref] = {"t": "value", "v": cell.getValue(), "k": kind_of(formats, cell.NumberFormat)}
            else:
                cells[ref] = {"t": "formula", "f": cell.getFormula()}
                formulas.append((cells[ref], cell))
        sheets[sheet.Name] = cells
    doc.calculateAll()
    for entry, cell in formulas:
        if cell.getError() != 0:
            entry["e"] = cell.getError()
        elif cell.FormulaResultType2 == RESULT_STRING:
            entry["s"] = cell.getString()
        else:
            entry["v"] = cell.getValue()
    names = {}
    ranges = doc.NamedRanges
    for name in ranges.ElementNames:
        names[name] = ranges.getByName(name).Content
    return {"sheets": sheets, "names": names}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    print(json.dumps(each_document(sys.argv[1], sys.argv[2:], read)))


main()
