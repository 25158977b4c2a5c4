"""LibreOffice reads spreadsheets and says what it finds of what a workbook
keeps beyond its cells: per sheet its charts (name and diagram type), its
conditional formats (ranges and entry types), its hidden rows and columns,
its notes, its merged ranges, whether it is protected and whether the
password "segreto" takes the protection away, its print ranges and its
page style (orientation, paper size in millimetres, fitting, scale, the
header's and footer's texts), how each cell looks (fill, font, colour,
alignment, borders) and the lines of its drawn objects' frames.

  /usr/bin/python3 lo_kept_ods_more.py PROFILE_DIR FILE...

prints one JSON object: file name -> sheet name -> facts.
"""
import json
import os
import sys

import uno

from lo_session import props, session


def used_area(sheet):
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    a = cursor.getRangeAddress()
    return a.EndRow, a.EndColumn


def header_text(content):
    return [content.LeftText.String, content.CenterText.String, content.RightText.String]


def page_facts(doc, sheet):
    page = doc.StyleFamilies.getByName("PageStyles").getByName(sheet.PageStyle)
    facts = {"landscape": bool(page.IsLandscape), "size": [round(page.Width / 100), round(page.Height / 100)],
             "fit": [page.ScaleToPagesX, page.ScaleToPagesY], "scale": page.PageScale}
    if page.HeaderIsOn:
        facts["header"] = header_text(page.RightPageHeaderContent)
    if page.FooterIsOn:
        facts["footer"] = header_text(page.RightPageFooterContent)
    return facts


def border(line):
    return [line.OuterLineWidth, line.InnerLineWidth, line.Color] if line.OuterLineWidth else None


def looks(sheet, last_row, last_col):
    out = []
    for r in range(last_row + 1):
        for c in range(last_col + 1):
            cell = sheet.getCellByPosition(c, r)
            out.append([r, c, cell.CellBackColor, cell.CharFontName, round(cell.CharHeight, 1),
                        float(cell.CharWeight), cell.CharPosture.value, cell.CharColor,
                        cell.HoriJustify.value,
                        [border(getattr(cell, side)) for side in
                         ("TopBorder", "BottomBorder", "LeftBorder", "RightBorder")]])
    return out


def frame_lines(sheet):
    out = []
    page = sheet.DrawPage
    for i in range(page.Count):
        shape = page.getByIndex(i)
        try:
            out.append([shape.ShapeType, shape.LineStyle.value])
        except AttributeError:
            out.append([shape.ShapeType, "no line"])
    return sorted(out)


def sheet_facts(doc, sheet):
    last_row, last_col = used_area(sheet)
    facts = {}
    charts = sheet.Charts
    facts["charts"] = sorted(
        (name, charts.getByName(name).EmbeddedObject.Diagram.DiagramType)
        for name in charts.ElementNames)
    rules = []
    formats = sheet.ConditionalFormats.ConditionalFormats
    for f in formats:
        ranges = [r.RangeAddressesAsString for r in [f.Range]]
        entries = [[f.getByIndex(i).Type, getattr(f.getByIndex(i), "StyleName", "")]
                   for i in range(f.Count)]
        rules.append([ranges, entries])
    facts["rules"] = sorted(rules)
    facts["hidden_rows"] = [r for r in range(last_row + 2) if not sheet.Rows.getByIndex(r).IsVisible]
    facts["hidden_cols"] = [c for c in range(last_col + 2) if not sheet.Columns.getByIndex(c).IsVisible]
    notes = sheet.Annotations
    facts["notes"] = sorted(
        (notes.getByIndex(i).Position.Row, notes.getByIndex(i).Position.Column, notes.getByIndex(i).String)
        for i in range(notes.Count))
    merged = []
    for r in range(last_row + 1):
        for c in range(last_col + 1):
            cur = sheet.createCursorByRange(sheet.getCellByPosition(c, r))
            cur.collapseToMergedArea()
            a = cur.getRangeAddress()
            if (a.StartRow, a.StartColumn) == (r, c) and (a.EndRow > r or a.EndColumn > c):
                merged.append([r, c, a.EndRow, a.EndColumn])
    facts["merged"] = merged
    facts["protected"] = bool(sheet.isProtected())
    if facts["protected"]:
        try:
            sheet.unprotect("sbagliata")
            facts["wrong_password_opens"] = not sheet.isProtected()
        except Exception:
            facts["wrong_password_opens"] = False
        try:
            sheet.unprotect("segreto")
            facts["password_opens"] = not sheet.isProtected()
        except Exception:
            facts["password_opens"] = False
    facts["print_ranges"] = [
        [a.StartRow, a.StartColumn, a.EndRow, a.EndColumn] for a in sheet.getPrintAreas()]
    facts["page"] = page_facts(doc, sheet)
    facts["looks"] = looks(sheet, last_row, last_col)
    facts["frames"] = frame_lines(sheet)
    return facts


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = {}
    with session(sys.argv[1]) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        for path in sys.argv[2:]:
            url = uno.systemPathToFileUrl(os.path.abspath(path))
            doc = desktop.loadComponentFromURL(url, "_blank", 0, props(Hidden=True))
            try:
                sheets = doc.Sheets
                out[os.path.basename(path)] = {
                    sheets.getByIndex(i).Name: sheet_facts(doc, sheets.getByIndex(i))
                    for i in range(sheets.Count)}
            finally:
                doc.close(True)
    print(json.dumps(out, sort_keys=True))


main()
