"""Makes, through LibreOffice, OUT_DIR/rendered.docx: paragraphs of several
lines running over three pages, some pages beginning inside a paragraph and
one after a page break, with a `w:lastRenderedPageBreak` where each page
began as LibreOffice laid the text out (its own ODT of the document marks
those places as soft page breaks), as Word leaves them in the files it
saves. OUT_DIR/rendered.odt is LibreOffice's ODT of the same document.

  /usr/bin/python3 lo_make_docx_rendered_pages.py PROFILE_DIR OUT_DIR
"""
import os
import re
import sys
import zipfile

import uno
from com.sun.star.style.BreakType import PAGE_BEFORE, NONE

from lo_session import new_text_document, props, session


def words(i):
    return " ".join(f"parola{i}x{k}" for k in range(60 + (i % 3) * 25))


def make(profile, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with session(profile) as ctx:
        doc, text, cursor = new_text_document(ctx)
        for i in range(14):
            if i == 10:
                cursor.BreakType = PAGE_BEFORE
            text.insertString(cursor, f"Paragrafo {i + 1}: " + words(i), False)
            text.insertControlCharacter(cursor, 0, False)  # PARAGRAPH_BREAK
            cursor.BreakType = NONE
        text.insertString(cursor, "Ultimo paragrafo.", False)
        for name, flt in (("rendered.odt", "writer8"), ("plain.docx", "MS Word 2007 XML")):
            doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(os.path.join(out_dir, name))),
                           props(FilterName=flt))
        doc.close(True)

    # Where each page began: the paragraph and the characters before it.
    with zipfile.ZipFile(os.path.join(out_dir, "rendered.odt")) as z:
        content = z.read("content.xml").decode()
    body = content[content.index("<office:text"):]
    starts = []
    for n, m in enumerate(re.finditer(r"<text:p\b[^>]*?(?:/>|>(.*?)</text:p>)", body, re.S)):
        inner = m.group(1) or ""
        at = inner.find("<text:soft-page-break/>")
        if at >= 0:
            starts.append((n, len(re.sub(r"<[^>]+>", "", inner[:at]))))
    if not starts:
        sys.exit("LibreOffice marked no page start")

    with zipfile.ZipFile(os.path.join(out_dir, "plain.docx")) as z:
        entries = {i.filename: z.read(i.filename) for i in z.infolist()}
    document = entries["word/document.xml"].decode()
    paragraphs = list(re.finditer(r"<w:p\b[^>]*?(?:/>|>.*?</w:p>)", document, re.S))
    pieces, last = [], 0
    for n, chars in starts:
        p = paragraphs[n]
        xml = p.group(0)
        t = re.search(r"(<w:r>(?:<w:rPr>.*?</w:rPr>|<w:rPr/>)?)<w:t(?: [^>]*)?>(.*?)</w:t></w:r>", xml, re.S)
        if not t:
            sys.exit(f"no text in paragraph {n}")
        run_open, words_in = t.group(1), t.group(2)
        if chars == 0:
            marked = run_open + "<w:lastRenderedPageBreak/>" + t.group(0)[len(run_open):]
        else:
            marked = (run_open + '<w:t xml:space="preserve">' + words_in[:chars] + "</w:t></w:r>" +
                      run_open + '<w:lastRenderedPageBreak/><w:t xml:space="preserve">' +
                      words_in[chars:] + "</w:t></w:r>")
        xml = xml[:t.start()] + marked + xml[t.end():]
        pieces.append(document[last:p.start()])
        pieces.append(xml)
        last = p.end()
    pieces.append(document[last:])
    entries["word/document.xml"] = "".join(pieces).encode()
    with zipfile.ZipFile(os.path.join(out_dir, "rendered.docx"), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)


if __name__ == "__main__":
    make(sys.argv[1], sys.argv[2])
