"""LibreOffice writes a text document with drawings for the ODT kept-form checks.

  /usr/bin/python3 lo_make_odt_drawings.py [--boxes | --pages] PROFILE_DIR OUT_DIR

Writes OUT_DIR/drawings.odt: body paragraphs holding two text-box frames
(one anchored to its paragraph, one as a character), a rectangle and an
ellipse each with a text of its own, a picture anchored to a paragraph and
one anchored to the page with the text running around them, and two
endnotes in the middle of a paragraph. With --boxes, also a text box
holding a picture, a text box anchored to the page and one in the header
holding a picture too.
With --pages, OUT_DIR/pages.odt instead (see `pages`).
"""
import os
import struct
import sys
import zlib

import uno
from com.sun.star.awt import Point, Size
from com.sun.star.style import LineSpacing
from com.sun.star.style.BreakType import NONE, PAGE_BEFORE
from com.sun.star.style.LineSpacingMode import PROP
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK
from com.sun.star.text.TextContentAnchorType import AS_CHARACTER, AT_PAGE, AT_PARAGRAPH
from com.sun.star.text.WrapTextMode import DYNAMIC, PARALLEL

from lo_session import props, session


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def graphic_of(ctx, path):
    provider = ctx.ServiceManager.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
    return provider.queryGraphic(props(URL=uno.systemPathToFileUrl(path)))


def floating(text, cursor, item, anchor, width, height, x, wrap):
    """Anchors `item` where the cursor stands, `x` (1/100 mm) from the left."""
    item.AnchorType = anchor
    item.Size = Size(width, height)
    item.HoriOrient = 0
    item.HoriOrientPosition = x
    item.TextWrap = wrap
    text.insertTextContent(cursor, item, False)


def on_page(text, cursor, item, page, y, width, height, x):
    """Anchors `item` to page `page`, `y` from its top (1/100 mm), the text running beside it."""
    item.AnchorPageNo = page
    item.VertOrient = 0
    item.VertOrientPosition = y
    floating(text, cursor, item, AT_PAGE, width, height, x, PARALLEL)


def paragraph(text, cursor, words):
    text.insertString(cursor, words, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)


def picture_in_box(ctx, doc, box, path, width, height):
    """A picture standing as a character after the words of a text box."""
    picture = doc.createInstance("com.sun.star.text.TextGraphicObject")
    picture.Graphic = graphic_of(ctx, path)
    picture.AnchorType = AS_CHARACTER
    picture.Size = Size(width, height)
    box.Text.insertTextContent(box.Text.getEnd(), picture, False)


def main(profile, out_dir, boxes=False):
    os.makedirs(out_dir, exist_ok=True)
    pictures = []
    for i, rgb in enumerate([(0, 112, 192), (200, 60, 20)]):
        path = os.path.join(out_dir, f"picture{i + 1}.png")
        with open(path, "wb") as f:
            f.write(png(40, 30, rgb))
        pictures.append(os.path.abspath(path))
    filler = "Testo di riempimento che scorre intorno agli oggetti della pagina. " * 5
    with session(profile) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, props(Hidden=True))
        text = doc.Text
        cursor = text.createTextCursor()
        paragraph(text, cursor, "Disegni, riquadri e note di chiusura.")

        # A text box anchored to its paragraph, text running beside it.
        frame = doc.createInstance("com.sun.star.text.TextFrame")
        floating(text, cursor, frame, AT_PARAGRAPH, 5000, 2000, 9000, PARALLEL)
        frame.Text.setString("Riquadro accanto al testo")
        paragraph(text, cursor, "Primo paragrafo con un riquadro. " + filler)

        # A text box that stands as a character in its line.
        text.insertString(cursor, "Prima del riquadro in linea ", False)
        inline = doc.createInstance("com.sun.star.text.TextFrame")
        inline.AnchorType = AS_CHARACTER
        inline.Size = Size(4000, 1000)
        text.insertTextContent(cursor, inline, False)
        inline.Text.setString("In linea")
        paragraph(text, cursor, " e dopo il riquadro.")

        # A rectangle and an ellipse with texts of their own.
        for service, words, x in (("RectangleShape", "Rettangolo", 1000),
                                  ("EllipseShape", "Ellisse", 8000)):
            shape = doc.createInstance("com.sun.star.drawing." + service)
            shape.AnchorType = AT_PARAGRAPH
            text.insertTextContent(cursor, shape, False)
            shape.Size = Size(4000, 2000)
            shape.TextWrap = PARALLEL
            shape.HoriOrient = 0
            shape.VertOrient = 0
            shape.Position = Point(x, 500)
            shape.setString(words)
        paragraph(text, cursor, "Un paragrafo con un rettangolo e un'ellisse. " + filler)

        # A picture anchored to its paragraph, one to the page.
        picture = doc.createInstance("com.sun.star.text.TextGraphicObject")
        picture.Graphic = graphic_of(ctx, pictures[0])
        floating(text, cursor, picture, AT_PARAGRAPH, 3000, 2250, 12000, DYNAMIC)
        paragraph(text, cursor, "Un paragrafo con una figura al suo fianco. " + filler)

        page_picture = doc.createInstance("com.sun.star.text.TextGraphicObject")
        page_picture.Graphic = graphic_of(ctx, pictures[1])
        on_page(text, cursor, page_picture, 1, 22000, 3000, 2250, 15000)

        if boxes:
            # A text box holding a picture among its words.
            holder = doc.createInstance("com.sun.star.text.TextFrame")
            floating(text, cursor, holder, AT_PARAGRAPH, 5000, 3000, 11000, PARALLEL)
            holder.Text.setString("Riquadro con figura ")
            picture_in_box(ctx, doc, holder, pictures[0], 2000, 1500)
            paragraph(text, cursor, "Un paragrafo vicino a un riquadro con figura. " + filler)

            # A text box standing on the first page, near its top.
            page_box = doc.createInstance("com.sun.star.text.TextFrame")
            on_page(text, cursor, page_box, 1, 24000, 4000, 1500, 2000)
            page_box.Text.setString("Riquadro sulla pagina")

            # A header with a line and a text box beside it.
            page_style = doc.StyleFamilies.getByName("PageStyles").getByName("Standard")
            page_style.HeaderIsOn = True
            header = page_style.HeaderText
            header.setString("Intestazione")
            header_box = doc.createInstance("com.sun.star.text.TextFrame")
            header_box.AnchorType = AT_PARAGRAPH
            header_box.Size = Size(4000, 800)
            header_box.HoriOrient = 0
            header_box.HoriOrientPosition = 10000
            header.insertTextContent(header.getEnd(), header_box, False)
            header_box.Text.setString("Riquadro in testa ")
            picture_in_box(ctx, doc, header_box, pictures[1], 1000, 500)

        # Two endnotes in the middle of a paragraph.
        text.insertString(cursor, "Il ricavo cresce", False)
        for words in ("Fonte: bilancio 2025.", "Stima dell'ufficio."):
            note = doc.createInstance("com.sun.star.text.Endnote")
            text.insertTextContent(cursor, note, False)
            note.setString(words)
            text.insertString(cursor, " ogni anno" if words.startswith("Fonte") else " e resta.", False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        text.insertString(cursor, "Ultimo paragrafo del corpo.", False)

        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, "drawings.odt"))),
                       props(FilterName="writer8"))
        doc.close(True)


def pages(profile, out_dir):
    """OUT_DIR/pages.odt: a first page of one-line paragraphs running over
    into the second, a third page after a page break, a text box anchored
    to the second page and a picture to the third, each placed from the
    page's top. Its paragraphs are set as a DOCX's plain paragraphs print
    (11 pt, 115 % lines, 8 pt after), so that the file and a DOCX of it
    begin their pages at the same paragraphs."""
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.abspath(os.path.join(out_dir, "page_picture.png"))
    with open(path, "wb") as f:
        f.write(png(40, 30, (0, 150, 60)))
    with session(profile) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, props(Hidden=True))
        standard = doc.StyleFamilies.getByName("ParagraphStyles").getByName("Standard")
        standard.CharFontName = "Geist"
        standard.CharHeight = 11
        standard.ParaLineSpacing = LineSpacing(PROP, 115)
        standard.ParaBottomMargin = 282
        text = doc.Text
        cursor = text.createTextCursor()
        paragraph(text, cursor, "Disegni sulle pagine dopo la prima.")
        for i in range(50):
            paragraph(text, cursor, f"Riga {i + 1} del corpo, che scorre sulla pagina seguente.")
        cursor.BreakType = PAGE_BEFORE
        paragraph(text, cursor, "Terza pagina, dopo un'interruzione.")
        cursor.BreakType = NONE
        text.insertString(cursor, "Ultimo paragrafo del corpo.", False)

        box = doc.createInstance("com.sun.star.text.TextFrame")
        on_page(text, cursor, box, 2, 12000, 6000, 1500, 9000)
        box.Text.setString("Riquadro della seconda pagina")
        picture = doc.createInstance("com.sun.star.text.TextGraphicObject")
        picture.Graphic = graphic_of(ctx, path)
        on_page(text, cursor, picture, 3, 8000, 3000, 2250, 12000)

        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, "pages.odt"))),
                       props(FilterName="writer8"))
        doc.close(True)


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--pages" in sys.argv[1:]:
        pages(args[0], args[1])
    else:
        main(args[0], args[1], boxes="--boxes" in sys.argv[1:])
