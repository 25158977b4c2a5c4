"""LibreOffice makes a workbook with a picture placed on the sheet (anchored
to the page, as an ODS writes it with svg:x and svg:y from the sheet's
corner) below rows of an optimal height and right of wide columns and of a
long run of columns past the used ones, and saves it as ODS.

  /usr/bin/python3 lo_make_placed_picture.py PROFILE_DIR OUT_DIR

writes OUT_DIR/placed.ods and prints its path.
"""
import os
import sys

import uno

from lo_session import props, session

# A picture of 2 x 2 red pixels.
RED_PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a"
    "730000001049444154789c63f8cfc000440c100a001fee03fd8b5f14d4000000"
    "0049454e44ae426082")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: lo_make_placed_picture.py PROFILE_DIR OUT_DIR")
    out = os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    picture = os.path.join(out, "rosso.png")
    with open(picture, "wb") as f:
        f.write(RED_PNG)
    with session(sys.argv[1]) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                           props(Hidden=True))
        try:
            sheet = doc.Sheets.getByIndex(0)
            # Three wide columns of no whole pixels, then a long run of
            # narrower ones past the used columns.
            for col in range(3):
                sheet.Columns.getByIndex(col).Width = 4037
            for col in range(3, 120):
                sheet.Columns.getByIndex(col).Width = 1311
            # Rows whose wrapped text of a large font makes them taller than
            # the default: LibreOffice works their optimal height out.
            for row in range(8):
                cell = sheet.getCellByPosition(0, row)
                cell.setString("testo lungo che va a capo nella cella %d" % (row + 1))
                cell.CharHeight = 14 + 2 * (row % 3)
                cell.IsTextWrapped = True
                sheet.getCellByPosition(1, row).setValue(row + 1)
            sheet.Rows.OptimalHeight = True
            provider = ctx.ServiceManager.createInstanceWithContext(
                "com.sun.star.graphic.GraphicProvider", ctx)
            shape = doc.createInstance("com.sun.star.drawing.GraphicObjectShape")
            sheet.DrawPage.add(shape)
            shape.Graphic = provider.queryGraphic(props(URL=uno.systemPathToFileUrl(picture)))
            size = uno.createUnoStruct("com.sun.star.awt.Size")
            size.Width, size.Height = 2000, 1500
            shape.Size = size
            # Past the eighth row and far into the run of narrow columns.
            at = uno.createUnoStruct("com.sun.star.awt.Point")
            rows = sheet.getCellRangeByName("A9").Position.Y
            cols = sheet.getCellRangeByName("BZ1").Position.X
            at.X, at.Y = cols + 400, rows + 700
            shape.Position = at
            target = os.path.join(out, "placed.ods")
            doc.storeToURL(uno.systemPathToFileUrl(target), props(FilterName="calc8"))
            print(target)
        finally:
            doc.close(True)


if __name__ == "__main__":
    main()
