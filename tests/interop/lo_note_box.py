"""LibreOffice makes a workbook whose notes' boxes were moved and resized
(one shown at all times, one on an empty cell) and saves it as ODS, or
reads workbooks and says where each note's box stands and how large it is.

  /usr/bin/python3 lo_note_box.py make PROFILE_DIR OUT_DIR
  /usr/bin/python3 lo_note_box.py read PROFILE_DIR FILE...

make writes OUT_DIR/note_box.ods and prints its path; read prints one JSON
object: file name -> list of [row, column, text, x, y, width, height,
line start] (the lengths in hundredths of a millimetre, the line start the
name of the marker the box's caption line starts with).
"""
import json
import os
import sys

import uno

from lo_session import props, session


def make(desktop, out):
    os.makedirs(out, exist_ok=True)
    doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, props(Hidden=True))
    try:
        sheet = doc.Sheets.getByIndex(0)
        sheet.getCellRangeByName("B2").setValue(7)
        placed = [("B2", "spostata e allargata", 6100, 300, 5200, 2600, True),
                  ("D5", "su una cella vuota", 9000, 4100, 3100, 1700, False)]
        for ref, text, x, y, w, h, shown in placed:
            address = sheet.getCellRangeByName(ref).CellAddress
            sheet.Annotations.insertNew(address, text)
            note = sheet.getCellByPosition(address.Column, address.Row).Annotation
            note.IsVisible = shown
            shape = note.AnnotationShape
            at = uno.createUnoStruct("com.sun.star.awt.Point")
            at.X, at.Y = x, y
            shape.Position = at
            size = uno.createUnoStruct("com.sun.star.awt.Size")
            size.Width, size.Height = w, h
            shape.Size = size
        target = os.path.join(out, "note_box.ods")
        doc.storeToURL(uno.systemPathToFileUrl(target), props(FilterName="calc8"))
        print(target)
    finally:
        doc.close(True)


def boxes(desktop, path):
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
                                       props(Hidden=True))
    try:
        out = []
        sheet = doc.Sheets.getByIndex(0)
        notes = sheet.Annotations
        for i in range(notes.Count):
            note = notes.getByIndex(i)
            shape = note.AnnotationShape
            out.append([note.Position.Row, note.Position.Column, note.String, shape.Position.X,
                        shape.Position.Y, shape.Size.Width, shape.Size.Height,
                        shape.LineStartName])
        return sorted(out)
    finally:
        doc.close(True)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("make", "read"):
        sys.exit(__doc__)
    with session(sys.argv[2]) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        if sys.argv[1] == "make":
            make(desktop, os.path.abspath(sys.argv[3]))
        else:
            print(json.dumps({os.path.basename(p): boxes(desktop, p) for p in sys.argv[3:]}))


if __name__ == "__main__":
    main()
