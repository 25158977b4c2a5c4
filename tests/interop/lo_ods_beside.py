"""LibreOffice makes a spreadsheet holding what the workbook model leaves to
the ODS reader's kept pieces: an autofilter (a database range), two groups of
rows (one inside the other, the inner one collapsed), a picture anchored in a
cell, and a second sheet that is the active one (the view's settings).

  /usr/bin/python3 lo_ods_beside.py <profile dir> <out.ods>
"""
import os
import struct
import sys
import zlib

import uno
from com.sun.star.awt import Point, Size
from com.sun.star.table import CellRangeAddress
from com.sun.star.table.TableOrientation import ROWS

from lo_session import desktop_of, props, session


def red_png(path, side=8):
    """A PNG of side x side red pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * side for _ in range(side))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    profile, out = sys.argv[1:]
    picture = os.path.join(os.path.dirname(os.path.abspath(out)), "red.png")
    red_png(picture)
    with session(profile) as ctx:
        desktop = desktop_of(ctx)
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, props(Hidden=True))
        try:
            sheets = doc.Sheets
            sheet = sheets.getByIndex(0)
            sheet.Name = "Elenco"
            rows = [["Regione", "Importo"], ["Nord", 12.5], ["Sud", 7], ["Est", 3.25],
                    ["Ovest", 9], ["Centro", 4]]
            for r, row in enumerate(rows):
                for c, v in enumerate(row):
                    cell = sheet.getCellByPosition(c, r)
                    if isinstance(v, str):
                        cell.String = v
                    else:
                        cell.Value = v
            area = sheet.getCellRangeByName("A1:B6").RangeAddress
            doc.DatabaseRanges.addNewByName("Filtro", area)
            doc.DatabaseRanges.getByName("Filtro").AutoFilter = True
            def rows_of(first, last):
                a = CellRangeAddress()
                a.Sheet, a.StartColumn, a.EndColumn, a.StartRow, a.EndRow = 0, 0, 0, first, last
                return a
            sheet.group(rows_of(1, 4), ROWS)
            sheet.group(rows_of(2, 3), ROWS)
            sheet.hideDetail(rows_of(2, 3))
            shape = doc.createInstance("com.sun.star.drawing.GraphicObjectShape")
            shape.GraphicURL = uno.systemPathToFileUrl(os.path.abspath(picture))
            sheet.DrawPage.add(shape)
            shape.Size = Size(2000, 2000)
            shape.Position = Point(6000, 600)
            shape.Anchor = sheet.getCellByPosition(3, 1)
            sheets.insertNewByName("Altro", 1)
            sheets.getByIndex(1).getCellByPosition(0, 0).String = "qui"
            doc.CurrentController.setActiveSheet(sheets.getByIndex(1))
            doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(out)),
                           props(FilterName="calc8"))
        finally:
            doc.close(True)


main()
