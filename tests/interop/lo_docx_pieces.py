"""LibreOffice writes a DOCX with pictures inside tracked changes, and reads
DOCX files for what the DOCX kept-form checks compare.

  /usr/bin/python3 lo_docx_pieces.py tracked PROFILE_DIR OUT_DIR
  /usr/bin/python3 lo_docx_pieces.py read PROFILE_DIR FILE...

tracked: with changes recorded, LibreOffice inserts a picture among the words
of a paragraph as a user does (through the view: a picture the API inserts
is not recorded as a change), and deletes a passage holding a picture that
was there before; it saves the document as OUT_DIR/tracked.docx and prints
the texts it wrote as JSON.
read: prints one JSON object: file name -> {"redlines": [the type, author
and date of each tracked change, in document order], "graphics": pictures, "text": the
body's text, "table_texts": [[text of each cell] of each table, nested ones
too]}, or {"error": message}.
soffice is stopped at the end.
"""
import json
import os
import sys

import uno
from com.sun.star.awt import Size
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK
from com.sun.star.text.TextContentAnchorType import AS_CHARACTER

from lo_make_odt_drawings import png
from lo_session import props, session

TEXTS = {
    "title": "Modifiche con disegni.",
    "inserted": ["Prima della figura inserita ", " e dopo."],
    "deleted": ["Qui resta ", "la figura tolta", " e il resto."],
    "last": "Ultimo paragrafo del corpo.",
}


def tracked(profile, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.abspath(os.path.join(out_dir, "picture.png"))
    with open(path, "wb") as f:
        f.write(png(40, 30, (0, 112, 192)))
    T = TEXTS
    with session(profile) as ctx:
        smgr = ctx.ServiceManager
        desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, props(Hidden=True))
        text = doc.Text
        cursor = text.createTextCursor()
        for words in (T["title"], "".join(T["inserted"])):
            text.insertString(cursor, words, False)
            text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        # The passage to delete holds a picture before changes are recorded.
        text.insertString(cursor, T["deleted"][0] + T["deleted"][1], False)
        provider = smgr.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
        picture = doc.createInstance("com.sun.star.text.TextGraphicObject")
        picture.Graphic = provider.queryGraphic(props(URL=uno.systemPathToFileUrl(path)))
        picture.AnchorType = AS_CHARACTER
        picture.Size = Size(2000, 1500)
        text.insertTextContent(cursor, picture, False)
        text.insertString(cursor, T["deleted"][2], False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        text.insertString(cursor, T["last"], False)

        doc.RecordChanges = True
        each = text.createEnumeration()
        paragraphs = []
        while each.hasMoreElements():
            paragraphs.append(each.nextElement())
        at = text.createTextCursorByRange(paragraphs[1].getStart())
        at.goRight(len(T["inserted"][0]), False)
        controller = doc.getCurrentController()
        controller.select(at)
        dispatcher = smgr.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
        dispatcher.executeDispatch(controller.getFrame(), ".uno:InsertGraphic", "", 0,
                                   props(FileName=uno.systemPathToFileUrl(path), AsLink=False))
        at = text.createTextCursorByRange(paragraphs[2].getStart())
        at.goRight(len(T["deleted"][0]), False)
        at.goRight(len(T["deleted"][1]) + 1, True)
        at.setString("")

        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, "tracked.docx"))),
                       props(FilterName="MS Word 2007 XML"))
        doc.close(True)
    print(json.dumps(T))


def facts(doc):
    graphics = doc.GraphicObjects
    redlines = []
    each = doc.Redlines.createEnumeration()
    while each.hasMoreElements():
        redline = each.nextElement()
        when = redline.RedlineDateTime
        redlines.append("%s %s %04d-%02d-%02dT%02d:%02d:%02d" % (
            redline.RedlineType, redline.RedlineAuthor, when.Year, when.Month, when.Day,
            when.Hours, when.Minutes, when.Seconds))
    tables = []
    for i in range(doc.TextTables.Count):
        table = doc.TextTables.getByIndex(i)
        tables.append([table.getCellByName(n).getString() for n in table.getCellNames()])
    return {"redlines": redlines, "graphics": graphics.Count, "text": doc.Text.getString(),
            "table_texts": tables}


def read(profile, files):
    result = {}
    with session(profile) as ctx:
        smgr = ctx.ServiceManager
        for f in files:
            try:
                # A model without a view: a view of a document with comments
                # needs window resources the headless build lacks.
                doc = smgr.createInstanceWithContext("com.sun.star.text.TextDocument", ctx)
                doc.load(props(URL=uno.systemPathToFileUrl(os.path.abspath(f)), FilterName="MS Word 2007 XML"))
                result[os.path.basename(f)] = facts(doc)
                doc.close(True)
            except Exception as e:
                result[os.path.basename(f)] = {"error": str(e)}
    print(json.dumps(result))


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("tracked", "read"):
        sys.exit(__doc__)
    if sys.argv[1] == "tracked":
        tracked(sys.argv[2], sys.argv[3])
    else:
        read(sys.argv[2], sys.argv[3:])
