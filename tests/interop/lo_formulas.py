"""LibreOffice evaluates formulas over a few cells and prints each result.

  /usr/bin/python3 lo_formulas.py PROFILE_DIR INPUT.json

INPUT.json: {"cells": {"A1": "abc", "B1": "-1000", ...}, "formulas": ["PMT(0, 12, 1200)", ...]}.
The cells are entered as a user types them (numbers, dates and formulas
recognised, in the en-US locale of a fresh profile); each formula, written
with commas between arguments as spreadsheets show them, is put in a cell of
its own in column Z from row 99 on. After calculateAll() one JSON array is
printed, a result per formula: {"n": number} | {"s": text} | {"e": error code}.
"""
import json
import sys

from lo_session import desktop_of, props, session


def api_syntax(formula):
    """The API grammar separates arguments with ';': every ',' outside a text becomes one."""
    out, quoted = [], False
    for ch in formula:
        if ch == '"':
            quoted = not quoted
        out.append(";" if ch == "," and not quoted else ch)
    return "".join(out)


def position(ref):
    col, i = 0, 0
    while ref[i].isalpha():
        col = col * 26 + ord(ref[i].upper()) - 64
        i += 1
    return col - 1, int(ref[i:]) - 1


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[2], encoding="utf-8") as f:
        spec = json.load(f)
    with session(sys.argv[1]) as ctx:
        doc = desktop_of(ctx).loadComponentFromURL("private:factory/scalc", "_blank", 0, props(Hidden=True))
        sheet = doc.Sheets.getByIndex(0)
        for ref, raw in spec["cells"].items():
            col, row = position(ref)
            sheet.getCellByPosition(col, row).setFormula(api_syntax(raw) if raw.startswith("=") else raw)
        cells = []
        for i, formula in enumerate(spec["formulas"]):
            cell = sheet.getCellByPosition(25, 98 + i)
            cell.setFormula("=" + api_syntax(formula))
            cells.append(cell)
        doc.calculateAll()
        results = []
        for cell in cells:
            if cell.getError() != 0:
                results.append({"e": cell.getError()})
            elif cell.FormulaResultType2 == 2:  # com.sun.star.sheet.FormulaResult.STRING
                results.append({"s": cell.getString()})
            else:
                results.append({"n": cell.getValue()})
        doc.close(True)
    print(json.dumps(results))


main()
