"""Makes, through LibreOffice, OUT_DIR/styled.odt: several pages of
paragraphs of LibreOffice's own default styles, "Default Paragraph Style"
(no spacing, single lines) and "Text Body" (spacing below, taller lines),
one of three in the first, so that a page holds as many lines as the
paragraphs' styles let it.

  /usr/bin/python3 lo_make_odt_styled.py PROFILE_DIR OUT_DIR
"""
import os
import sys

import uno

from lo_session import new_text_document, props, session


def make(profile, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with session(profile) as ctx:
        doc, text, cursor = new_text_document(ctx)
        for i in range(70):
            cursor.ParaStyleName = "Text Body" if i % 3 else "Standard"
            words = " ".join(["testo di prova"] * (3 + (i * 7) % 23))
            text.insertString(cursor, f"Paragrafo {i + 1}. {words}", False)
            text.insertControlCharacter(cursor, 0, False)  # PARAGRAPH_BREAK
        text.insertString(cursor, "Fine.", False)
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, "styled.odt"))),
                       props(FilterName="writer8"))
        doc.close(True)


if __name__ == "__main__":
    make(sys.argv[1], sys.argv[2])
