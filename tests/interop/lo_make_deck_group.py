"""LibreOffice makes a deck with a group of shapes for the deck kept-form checks.

  /usr/bin/python3 lo_make_deck_group.py PROFILE_DIR OUT_DIR

Writes OUT_DIR/group.odp and OUT_DIR/group.pptx: one slide holding a group
(made by the page's shape grouper) of two rectangles, each with a solid dark
blue outline, a light fill and a centred text, and beside the group a text
shape to edit ("Nota a margine").
"""
import os
import sys

import uno
from com.sun.star.awt import Point, Size
from com.sun.star.drawing.LineStyle import SOLID
from com.sun.star.style.ParagraphAdjust import CENTER

from lo_session import props, session


def main(profile, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with session(profile) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/simpress", "_blank", 0, props(Hidden=True))
        page = doc.DrawPages.getByIndex(0)
        # The layout's empty placeholders are no part of the check.
        while page.Count:
            page.remove(page.getByIndex(0))
        members = ctx.ServiceManager.createInstanceWithContext("com.sun.star.drawing.ShapeCollection", ctx)
        for i, words in enumerate(("Piano", "Esecuzione")):
            shape = doc.createInstance("com.sun.star.drawing.RectangleShape")
            page.add(shape)
            shape.Position = Point(2000 + i * 7000, 4000)
            shape.Size = Size(6000, 3000)
            shape.FillColor = 0xDDEBF7
            shape.LineStyle = SOLID
            shape.LineColor = 0x1F3864
            shape.LineWidth = 70
            shape.setString(words)
            cursor = shape.getText().createTextCursor()
            cursor.gotoStart(False)
            cursor.gotoEnd(True)
            cursor.ParaAdjust = CENTER
            members.add(shape)
        page.group(members)
        note = doc.createInstance("com.sun.star.drawing.TextShape")
        page.add(note)
        note.Position = Point(2000, 10000)
        note.Size = Size(12000, 1500)
        note.setString("Nota a margine")
        for name, kind in (("group.odp", "impress8"), ("group.pptx", "Impress MS PowerPoint 2007 XML")):
            doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, name))),
                           props(FilterName=kind))
        doc.close(True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
