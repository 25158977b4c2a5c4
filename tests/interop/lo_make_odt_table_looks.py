"""Makes, through LibreOffice, OUT_DIR/table_looks.odt: a table of three
rows and two columns of their own widths, named "Tabella1", its first two
rows its header rows (repeated on each page), its first row tall (a fixed
height) and kept on one page, its cells shaded each its colour.

  /usr/bin/python3 lo_make_odt_table_looks.py PROFILE_DIR OUT_DIR
"""
import os
import sys

import uno

from lo_session import new_text_document, props, session

WORDS = [["Voce", "Totale"], ["Ricavi", "212"], ["Costi", "98"]]
SHADES = [[0xFFD966, 0xFFD966], [0xC6E0B4, 0xF8CBAD], [0xC6E0B4, 0xF8CBAD]]


def make(profile, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with session(profile) as ctx:
        doc, text, cursor = new_text_document(ctx)
        text.insertString(cursor, "Prima della tabella.", False)
        table = doc.createInstance("com.sun.star.text.TextTable")
        table.initialize(len(WORDS), len(WORDS[0]))
        text.insertTextContent(cursor, table, False)
        table.Name = "Tabella1"
        table.RepeatHeadline = True
        table.HeaderRowCount = 2
        # Columns of their own widths: the one separator away from the middle.
        separators = table.TableColumnSeparators
        separators[0].Position = 7000
        table.TableColumnSeparators = separators
        for r, row in enumerate(WORDS):
            for c, words in enumerate(row):
                cell = table.getCellByName(chr(ord("A") + c) + str(r + 1))
                cell.setString(words)
                cell.BackColor = SHADES[r][c]
        tall = table.Rows.getByIndex(0)
        tall.IsAutoHeight = False
        tall.Height = 2500
        tall.IsSplitAllowed = False
        doc.storeToURL(
            uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, "table_looks.odt"))),
            props(FilterName="writer8"))
        doc.close(True)


if __name__ == "__main__":
    make(sys.argv[1], sys.argv[2])
