"""LibreOffice reads word-processing documents and prints what they hold.

  /usr/bin/python3 lo_document.py PROFILE_DIR FILE...

Starts one headless soffice with its own profile and loads each file as a
text document model without a view (a view of a document with comments
needs window resources the headless build lacks). Prints one JSON object:
file name -> {
  "title", "author": document properties,
  "paragraphs": [{"text", "label" (the label of a numbered item, "1."),
                  "coloured": [[text, "RRGGBB"] of each portion shown in a colour
                               (its own or its style's), the others inherit],
                  "align": its alignment (0 left, 1 right, 3 centre, 2 justified)}],
  "tables": [{"rows": [[cell text by grid column]], "merges": [[row, col, rows, cols]]}],
  "comments": [{"author", "text", "anchor"}],
  "footnotes": [texts],
  "fields": [service names of the text fields, comments left out],
  "fonts": [the font names body text portions show, sorted, each once],
  "header", "footer": texts of the default page style,
  "page": [width, height] in 1/100 mm,
  "all_text": every text above joined,
  "layout": {"pages": [[page style, width, height, header, footer] of each page
                       style the body starts, in order, sizes in 1/100 mm],
             "graphics": [[name, width, height] of each picture, 1/100 mm],
             "bookmarks": [names], "tables": number of tables, nested ones too,
             "cells": [[cell, "RRGGBB" fill or "", alignment of its first
                        paragraph (0 left, 1 right, 3 centre, 2 justified)] of
                       every cell of every table],
             "columns": [[the edges of the first row's cells, 1/100 mm from
                          the table's left] of every table],
             "portions": [[text, "RRGGBB" highlight or "", small capitals,
                           link, bold] of each body portion that has any of
                          the first three],
             "sizes": [the font sizes (points) body text portions show,
                       sorted, each once],
             "page_starts": how many pages the body starts: its first, and
                            each paragraph or table with a page style of its
                            own or a page break before it}}.
soffice is stopped at the end.
"""
import json
import os
import sys

import uno

from lo_session import column_name, props, session

FILTERS = {".docx": "MS Word 2007 XML", ".odt": "writer8"}


def table_of(table):
    """Cells by grid column: each row's separators give its cells' edges; the
    edges of all rows together are the grid."""
    total = table.TableColumnRelativeSum
    rows = table.Rows
    edges_by_row = []
    for r in range(rows.Count):
        seps = [s.Position for s in rows.getByIndex(r).TableColumnSeparators]
        edges_by_row.append([0] + seps + [total])
    grid = sorted({e for edges in edges_by_row for e in edges})
    column_of = {e: i for i, e in enumerate(grid)}
    names = set(table.getCellNames())
    out_rows, merges = [], []
    for r, edges in enumerate(edges_by_row):
        row = [""] * (len(grid) - 1)
        for k in range(len(edges) - 1):
            name = column_name(k) + str(r + 1)
            if name not in names:
                continue  # covered by a cell above
            cell = table.getCellByName(name)
            col = column_of[edges[k]]
            cols = column_of[edges[k + 1]] - col
            row[col] = cell.getString()
            if cols > 1 or cell.RowSpan > 1:
                merges.append([r, col, max(cell.RowSpan, 1), cols])
        out_rows.append(row)
    return {"rows": out_rows, "merges": merges}


def paragraph_of(par, fonts):
    coloured = []
    portions = par.createEnumeration()
    while portions.hasMoreElements():
        portion = portions.nextElement()
        if portion.TextPortionType == "Text" and portion.getString():
            fonts.add(portion.CharFontName)
        if portion.TextPortionType == "Text" and portion.getString() and portion.CharColor != -1:
            coloured.append([portion.getString(), "%06X" % (portion.CharColor & 0xFFFFFF)])
    label = par.ListLabelString if par.NumberingIsNumber else ""
    return {"text": par.getString(), "label": label, "coloured": coloured,
            "align": par.ParaAdjust}


def read(doc):
    out = {"title": doc.DocumentProperties.Title, "author": doc.DocumentProperties.Author,
           "paragraphs": [], "tables": [], "comments": [], "footnotes": [], "fields": []}
    texts = [out["title"], out["author"]]
    fonts = set()
    body = doc.Text.createEnumeration()
    while body.hasMoreElements():
        part = body.nextElement()
        if part.supportsService("com.sun.star.text.TextTable"):
            table = table_of(part)
            out["tables"].append(table)
            texts += [c for row in table["rows"] for c in row]
        else:
            par = paragraph_of(part, fonts)
            out["paragraphs"].append(par)
            texts += [par["text"], par["label"]]
    out["fonts"] = sorted(fonts)
    fields = doc.TextFields.createEnumeration()
    while fields.hasMoreElements():
        field = fields.nextElement()
        if field.supportsService("com.sun.star.text.textfield.Annotation"):
            comment = {"author": field.Author, "text": field.Content, "anchor": field.getAnchor().getString()}
            out["comments"].append(comment)
            texts += comment.values()
        else:
            out["fields"] += [s for s in field.SupportedServiceNames if s.startswith("com.sun.star.text.textfield.")]
    notes = doc.Footnotes
    for i in range(notes.Count):
        out["footnotes"].append(notes.getByIndex(i).getString())
    texts += out["footnotes"]
    style = doc.StyleFamilies.getByName("PageStyles").getByName("Standard")
    out["header"] = style.HeaderText.getString() if style.HeaderIsOn else ""
    out["footer"] = style.FooterText.getString() if style.FooterIsOn else ""
    out["page"] = [style.Width, style.Height]
    texts += [out["header"], out["footer"]]
    out["all_text"] = "\n".join(t for t in texts if t)
    out["layout"] = layout_of(doc)
    return out


def colour(value):
    return "" if value is None or value == -1 else "%06X" % (value & 0xFFFFFF)


def layout_of(doc):
    styles = doc.StyleFamilies.getByName("PageStyles")
    pages, portions, sizes, starts = [], [], set(), 0
    breaks_after = False

    def page(name):
        s = styles.getByName(name)
        return [name, s.Width, s.Height, s.HeaderText.getString() if s.HeaderIsOn else "",
                s.FooterText.getString() if s.FooterIsOn else ""]

    body = doc.Text.createEnumeration()
    while body.hasMoreElements():
        part = body.nextElement()
        name = part.PageDescName
        if name or not pages:
            pages.append(page(name or "Standard"))
        breaks = part.BreakType.value
        if name or not starts or breaks_after or breaks in ("PAGE_BEFORE", "PAGE_BOTH"):
            starts += 1
        breaks_after = breaks in ("PAGE_AFTER", "PAGE_BOTH")
        if part.supportsService("com.sun.star.text.TextTable"):
            continue
        each = part.createEnumeration()
        while each.hasMoreElements():
            portion = each.nextElement()
            if portion.TextPortionType != "Text" or not portion.getString():
                continue
            sizes.add(portion.CharHeight)
            highlight = colour(portion.CharHighlight) or colour(portion.CharBackColor)
            small = portion.CharCaseMap == 4
            if highlight or small or portion.HyperLinkURL:
                portions.append([portion.getString(), highlight, small, portion.HyperLinkURL,
                                 portion.CharWeight >= 150])
    graphics = []
    objects = doc.GraphicObjects
    for i in range(objects.Count):
        g = objects.getByIndex(i)
        graphics.append([g.Name, g.Size.Width, g.Size.Height])
    cells, columns = [], []
    tables = doc.TextTables
    for i in range(tables.Count):
        table = tables.getByIndex(i)
        for name in table.getCellNames():
            cell = table.getCellByName(name)
            first = cell.createEnumeration().nextElement()
            adjust = first.ParaAdjust if first.supportsService("com.sun.star.text.Paragraph") else -1
            cells.append([name, colour(cell.BackColor), adjust])
        total = table.TableColumnRelativeSum or 1
        seps = [s.Position for s in table.Rows.getByIndex(0).TableColumnSeparators]
        columns.append([round(p * table.Width / total) for p in seps + [total]])
    return {"pages": pages, "graphics": graphics, "bookmarks": list(doc.Bookmarks.ElementNames),
            "tables": tables.Count, "cells": cells, "columns": columns, "portions": portions, "sizes": sorted(sizes),
            "page_starts": starts}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    result = {}
    with session(sys.argv[1]) as ctx:
        smgr = ctx.ServiceManager
        for f in sys.argv[2:]:
            doc = smgr.createInstanceWithContext("com.sun.star.text.TextDocument", ctx)
            filter_name = FILTERS.get(os.path.splitext(f)[1].lower(), "writer8")
            try:
                doc.load(props(URL=uno.systemPathToFileUrl(os.path.abspath(f)), FilterName=filter_name))
                result[os.path.basename(f)] = read(doc)
            except Exception as e:  # a file LibreOffice cannot open is the test's finding
                result[os.path.basename(f)] = {"error": str(e)}
            finally:
                doc.close(True)
    print(json.dumps(result))


main()
