"""LibreOffice makes a spreadsheet holding what a workbook keeps beside its
cells, and says what it finds of it in spreadsheets: the content
validations (list by range with messages, whole number, list by a
formula), the pivot table,
the array formula, the rich text of a cell, a date's shown text and the
page style's scale.

  /usr/bin/python3 lo_kept_ods_pieces.py make PROFILE_DIR OUT_DIR
      writes OUT_DIR/lo_pieces.ods and OUT_DIR/lo_pieces.xlsx
  /usr/bin/python3 lo_kept_ods_pieces.py facts PROFILE_DIR FILE...
      prints one JSON object: file name -> facts of its first sheet.
"""
import json
import os
import sys

import uno
from com.sun.star.lang import Locale
from com.sun.star.table import CellAddress, CellRangeAddress

from lo_session import props, session

VALIDATION_FIELDS = ("ShowInputMessage", "InputTitle", "InputMessage", "ShowErrorMessage",
                     "ErrorTitle", "ErrorMessage", "IgnoreBlankCells", "ShowList")


def enum(name, value):
    return uno.Enum(name, value)


def make(desktop, out_dir):
    doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, props(Hidden=True))
    try:
        sheet = doc.Sheets.getByIndex(0)
        sheet.Name = "Dati"
        rows = [("Regione", "Importo"), ("Nord", 120), ("Sud", 80), ("Nord", 45), ("Est", 30)]
        for r, (a, b) in enumerate(rows):
            sheet.getCellByPosition(0, r).String = a
            if isinstance(b, str):
                sheet.getCellByPosition(1, r).String = b
            else:
                sheet.getCellByPosition(1, r).Value = b
        for r, name in enumerate(("Nord", "Sud", "Est", "Ovest")):
            sheet.getCellByPosition(7, r).String = name

        # A list by range with its messages, and a whole number between bounds.
        cells = sheet.getCellRangeByName("D2:D9")
        v = cells.Validation
        v.Type = enum("com.sun.star.sheet.ValidationType", "LIST")
        v.setFormula1("$Dati.$H$1:$H$4")
        v.ShowInputMessage = True
        v.InputTitle = "Dove"
        v.InputMessage = "Una regione"
        v.ShowErrorMessage = True
        v.ErrorTitle = "Regione"
        v.ErrorMessage = "Scegli dall'elenco"
        v.ErrorAlertStyle = enum("com.sun.star.sheet.ValidationAlertStyle", "WARNING")
        cells.Validation = v
        cells = sheet.getCellRangeByName("E2:E9")
        v = cells.Validation
        v.Type = enum("com.sun.star.sheet.ValidationType", "WHOLE")
        v.setOperator(enum("com.sun.star.sheet.ConditionOperator", "BETWEEN"))
        v.setFormula1("1")
        v.setFormula2("10")
        v.ShowErrorMessage = True
        v.ErrorMessage = "Da 1 a 10"
        cells.Validation = v
        # A list given by a formula, a condition our model has no rule for.
        cells = sheet.getCellRangeByName("G2:G4")
        v = cells.Validation
        v.Type = enum("com.sun.star.sheet.ValidationType", "LIST")
        v.setFormula1("IF($Dati.$B$2>0;$Dati.$H$1:$H$2;$Dati.$H$3:$H$4)")
        cells.Validation = v
        sheet.getCellRangeByName("D2").String = "Nord"
        sheet.getCellRangeByName("E2").Value = 4

        # An array formula, a date shown day first, a cell of rich text.
        sheet.getCellRangeByName("F2:F5").setArrayFormula("=B2:B5*2")
        formats = doc.NumberFormats
        locale = Locale("it", "IT", "")
        key = formats.queryKey("DD/MM/YYYY", locale, False)
        if key == -1:
            key = formats.addNew("DD/MM/YYYY", locale)
        date = sheet.getCellRangeByName("C2")
        date.Formula = "=DATE(2026;3;14)"
        date.Formula = ""
        date.Value = 46095
        date.NumberFormat = key
        rich = sheet.getCellRangeByName("A8")
        text = rich.getText()
        cursor = text.createTextCursor()
        text.insertString(cursor, "Rosso e blu", False)
        cursor.gotoStart(False)
        cursor.goRight(5, True)
        cursor.CharWeight = 150.0
        cursor.gotoEnd(False)
        cursor.goLeft(3, True)
        cursor.CharColor = 0x0000FF

        # The page style fits the sheet to two pages.
        page = doc.StyleFamilies.getByName("PageStyles").getByName(sheet.PageStyle)
        page.ScaleToPages = 2

        # A pivot table of the amounts by region, beside the data.
        pilots = sheet.getDataPilotTables()
        desc = pilots.createDataPilotDescriptor()
        desc.setSourceRange(CellRangeAddress(0, 0, 0, 1, 4))
        fields = desc.getDataPilotFields()
        fields.getByIndex(0).Orientation = enum("com.sun.star.sheet.DataPilotFieldOrientation", "ROW")
        amount = fields.getByIndex(1)
        amount.Orientation = enum("com.sun.star.sheet.DataPilotFieldOrientation", "DATA")
        amount.Function = enum("com.sun.star.sheet.GeneralFunction", "SUM")
        pilots.insertNewByName("Vendite", CellAddress(0, 10, 0), desc)

        base = os.path.abspath(out_dir)
        doc.storeToURL(uno.systemPathToFileUrl(os.path.join(base, "lo_pieces.ods")),
                       props(FilterName="calc8"))
        doc.storeToURL(uno.systemPathToFileUrl(os.path.join(base, "lo_pieces.xlsx")),
                       props(FilterName="Calc MS Excel 2007 XML"))
    finally:
        doc.close(True)


def validations(sheet):
    groups = {}
    for r in range(12):
        for c in range(8):
            v = sheet.getCellByPosition(c, r).Validation
            if v.Type.value == "ANY":
                continue
            # A list compares with nothing: its operator and second formula say nothing.
            listed = v.Type.value == "LIST"
            key = json.dumps([v.Type.value, "" if listed else v.getOperator().value, v.getFormula1(),
                              "" if listed else v.getFormula2(), v.ErrorAlertStyle.value] +
                             [getattr(v, f) for f in VALIDATION_FIELDS])
            groups.setdefault(key, []).append([r, c])
    return sorted([json.loads(k), cells] for k, cells in groups.items())


def pivots(sheet):
    out = []
    pilots = sheet.getDataPilotTables()
    for name in pilots.ElementNames:
        t = pilots.getByName(name)
        src = t.getSourceRange()
        fields = t.getDataPilotFields()
        out.append([name, [src.StartColumn, src.StartRow, src.EndColumn, src.EndRow],
                    sorted([fields.getByIndex(i).Name, fields.getByIndex(i).Orientation.value]
                           for i in range(fields.Count))])
    return sorted(out)


def portions(cell):
    out = []
    paragraphs = cell.getText().createEnumeration()
    while paragraphs.hasMoreElements():
        parts = paragraphs.nextElement().createEnumeration()
        while parts.hasMoreElements():
            p = parts.nextElement()
            if p.String:
                out.append([p.String, float(p.CharWeight), p.CharColor])
    return out


def facts(doc):
    sheet = doc.Sheets.getByIndex(0)
    page = doc.StyleFamilies.getByName("PageStyles").getByName(sheet.PageStyle)
    return {
        "validations": validations(sheet),
        "pivots": pivots(sheet),
        "array": sheet.getCellRangeByName("F2:F5").getArrayFormula(),
        "array_values": [sheet.getCellByPosition(5, r).Value for r in range(1, 5)],
        "rich": portions(sheet.getCellRangeByName("A8")),
        "date": sheet.getCellRangeByName("C2").String,
        "scale": [page.ScaleToPages, page.PageScale, page.ScaleToPagesX, page.ScaleToPagesY],
    }


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("make", "facts"):
        sys.exit(__doc__)
    with session(sys.argv[2]) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        if sys.argv[1] == "make":
            make(desktop, sys.argv[3])
            return
        out = {}
        for path in sys.argv[3:]:
            url = uno.systemPathToFileUrl(os.path.abspath(path))
            doc = desktop.loadComponentFromURL(url, "_blank", 0, props(Hidden=True))
            try:
                out[os.path.basename(path)] = facts(doc)
            finally:
                doc.close(True)
        print(json.dumps(out, sort_keys=True))


main()
