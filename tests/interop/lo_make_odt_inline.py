"""LibreOffice writes a text document with pictures among a paragraph's text,
references to notes and bookmarks, drawings in table cells and in the page
style's header and footer, for the ODT kept-form checks.

  /usr/bin/python3 lo_make_odt_inline.py PROFILE_DIR OUT_DIR

Writes OUT_DIR/inline.odt: paragraphs with a picture as a character, one
anchored to a character and one anchored to the paragraph, each between
words of the paragraph; a footnote, an endnote and a bookmark with
references to each; a table whose cells hold a text box, a rectangle with a
text and a picture, a footnote of its own and a reference to the body's
footnote, with a reference to the cell's footnote after it; a header whose
line holds a link, a text box and a rectangle, and a footer with a text box
that shows a picture and a reference to the body's footnote.
"""
import os
import sys

import uno
from com.sun.star.awt import Point, Size
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK
from com.sun.star.text.TextContentAnchorType import AS_CHARACTER, AT_CHARACTER, AT_PARAGRAPH
from com.sun.star.text.WrapTextMode import PARALLEL

from lo_make_odt_drawings import graphic_of, png
from lo_session import props, session

# com.sun.star.text.ReferenceFieldSource and ReferenceFieldPart
BOOKMARK, FOOTNOTE, ENDNOTE = 2, 3, 4
PAGE, TEXT = 0, 2


def picture(doc, ctx, path, anchor, width=1500, height=1125):
    item = doc.createInstance("com.sun.star.text.TextGraphicObject")
    item.Graphic = graphic_of(ctx, path)
    item.AnchorType = anchor
    item.Size = Size(width, height)
    if anchor != AS_CHARACTER:
        item.TextWrap = PARALLEL
        item.HoriOrient = 0
        item.HoriOrientPosition = 9000
    return item


def reference(doc, text, cursor, source, part, number=None, name=None):
    field = doc.createInstance("com.sun.star.text.TextField.GetReference")
    field.ReferenceFieldSource = source
    field.ReferenceFieldPart = part
    if number is not None:
        field.SequenceNumber = number
    if name is not None:
        field.SourceName = name
    text.insertTextContent(cursor, field, False)


def shape_in(doc, text, cursor, service, words, x, y=200):
    shape = doc.createInstance("com.sun.star.drawing." + service)
    shape.AnchorType = AT_PARAGRAPH
    text.insertTextContent(cursor, shape, False)
    shape.Size = Size(2500, 1000)
    shape.TextWrap = PARALLEL
    shape.HoriOrient = 0
    shape.VertOrient = 0
    shape.Position = Point(x, y)
    shape.setString(words)
    return shape


def box_in(doc, text, cursor, words, x, width=3000, height=900):
    frame = doc.createInstance("com.sun.star.text.TextFrame")
    frame.AnchorType = AT_PARAGRAPH
    frame.Size = Size(width, height)
    frame.HoriOrient = 0
    frame.HoriOrientPosition = x
    frame.TextWrap = PARALLEL
    text.insertTextContent(cursor, frame, False)
    frame.Text.setString(words)
    return frame


def main(profile, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    paths = []
    for i, rgb in enumerate([(0, 140, 60), (120, 40, 160), (230, 160, 0), (20, 90, 200)]):
        path = os.path.join(out_dir, f"inline{i + 1}.png")
        with open(path, "wb") as f:
            f.write(png(24, 18, rgb))
        paths.append(os.path.abspath(path))
    with session(profile) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, props(Hidden=True))
        text = doc.Text
        cursor = text.createTextCursor()
        text.insertString(cursor, "Figure tra le parole, note e riferimenti.", False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)

        # Pictures between the words of a paragraph, each anchored its way.
        for anchor, before, after in (
                (AS_CHARACTER, "Prima della figura in linea ", " e dopo la figura in linea."),
                (AT_CHARACTER, "Prima della figura al carattere ", " e dopo la figura al carattere."),
                (AT_PARAGRAPH, "Prima della figura al paragrafo ", " e dopo la figura al paragrafo.")):
            text.insertString(cursor, before, False)
            text.insertTextContent(cursor, picture(doc, ctx, paths[len(before) % 3], anchor), False)
            text.insertString(cursor, after, False)
            text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)

        # A footnote, an endnote and a bookmark, and references to each.
        text.insertString(cursor, "Il margine sale", False)
        footnote = doc.createInstance("com.sun.star.text.Footnote")
        text.insertTextContent(cursor, footnote, False)
        footnote.setString("Nota a pie di pagina.")
        text.insertString(cursor, " e il costo scende", False)
        endnote = doc.createInstance("com.sun.star.text.Endnote")
        text.insertTextContent(cursor, endnote, False)
        endnote.setString("Nota di chiusura.")
        text.insertString(cursor, " nel ", False)
        mark = doc.createInstance("com.sun.star.text.Bookmark")
        mark.Name = "Anno"
        text.insertString(cursor, "2025", False)
        cursor.goLeft(4, True)
        text.insertTextContent(cursor, mark, True)
        cursor.collapseToEnd()
        text.insertString(cursor, ".", False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        text.insertString(cursor, "Vedi la nota ", False)
        reference(doc, text, cursor, FOOTNOTE, TEXT, number=footnote.ReferenceId)
        text.insertString(cursor, ", la nota di chiusura ", False)
        reference(doc, text, cursor, ENDNOTE, TEXT, number=endnote.ReferenceId)
        text.insertString(cursor, " e l'anno ", False)
        reference(doc, text, cursor, BOOKMARK, TEXT, name="Anno")
        text.insertString(cursor, ".", False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)

        # A table whose cells hold drawings.
        text.insertString(cursor, "Una tabella con disegni nelle celle.", False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        table = doc.createInstance("com.sun.star.text.TextTable")
        table.initialize(2, 3)
        text.insertTextContent(cursor, table, False)
        for name, words in (("A1", "Riquadro"), ("B1", "Rettangolo"), ("C1", "Figura"),
                            ("A2", "uno"), ("B2", "due"), ("C2", "tre")):
            table.getCellByName(name).setString(words)
        cell = table.getCellByName("A1").Text
        box_in(doc, cell, cell.createTextCursorByRange(cell.End), "Nella cella", 200, 2500, 700)
        cell = table.getCellByName("B1").Text
        shape_in(doc, cell, cell.createTextCursorByRange(cell.End), "RectangleShape", "Cella", 300)
        cell = table.getCellByName("C1").Text
        cell.insertTextContent(cell.createTextCursorByRange(cell.End),
                               picture(doc, ctx, paths[0], AS_CHARACTER), False)
        cell = table.getCellByName("A2").Text
        cell_note = doc.createInstance("com.sun.star.text.Footnote")
        cell.insertTextContent(cell.createTextCursorByRange(cell.End), cell_note, False)
        cell_note.setString("Nota nella cella.")
        cell = table.getCellByName("B2").Text
        cc = cell.createTextCursorByRange(cell.End)
        cell.insertString(cc, " vedi ", False)
        reference(doc, cell, cc, FOOTNOTE, TEXT, number=footnote.ReferenceId)
        text.insertString(cursor, "La nota della cella è la ", False)
        reference(doc, text, cursor, FOOTNOTE, TEXT, number=cell_note.ReferenceId)
        text.insertString(cursor, ".", False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        text.insertString(cursor, "Ultimo paragrafo del corpo.", False)

        # The header holds a text box and a rectangle; the footer a text box
        # that shows a picture.
        style = doc.StyleFamilies.getByName("PageStyles").getByName("Standard")
        style.HeaderIsOn = True
        style.FooterIsOn = True
        header = style.HeaderText
        header.setString("Intestazione con disegni e ")
        hc = header.createTextCursorByRange(header.End)
        header.insertString(hc, "sito", False)
        hc.goLeft(4, True)
        hc.HyperLinkURL = "https://example.org/"
        hc.collapseToEnd()
        box_in(doc, header, hc, "Riquadro in testa", 9000)
        shape_in(doc, header, hc, "RectangleShape", "Testa", 13000, 0)
        footer = style.FooterText
        footer.setString("Pie di pagina con un riquadro, nota ")
        fc = footer.createTextCursorByRange(footer.End)
        reference(doc, footer, fc, FOOTNOTE, TEXT, number=footnote.ReferenceId)
        box = box_in(doc, footer, fc, "", 9000, 3000, 1500)
        box.Text.insertTextContent(box.Text.createTextCursor(),
                                   picture(doc, ctx, paths[3], AS_CHARACTER, 1200, 900), False)

        doc.TextFields.refresh()
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, "inline.odt"))),
                       props(FilterName="writer8"))
        doc.close(True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
