"""LibreOffice makes the workbook of the open-and-save tests and saves it as
XLSX and as ODS: number format codes, a hidden sheet, hidden rows and
columns, a protected sheet, tab colours, a rotated cell, a hyperlink, a
comment, a merge, a fill, fonts (a face, sizes, underlines, strike-through,
vertical alignment), a border, an alignment, a block of four cells of one
link (in the ODS one row repeated, of one cell repeated, as programs that
write repeats of linked cells write it), page setup (landscape, paper, fit
to one page wide, header and footer, print area, a title row and column),
conditional formats (a cell rule with a style, a formula's rule with a style
of a border and a number format, rules of a text, a rank, the average and
duplicates, a colour scale, a data bar, an icon set), charts (a bar chart
of four series with data labels and a colour of its own, a pie chart, an area
chart, a scatter chart), list validations (of a named range and of a
range, with their titles, messages and alert style), and on a sheet of their
own rich text (a cell of a bold, an italic and a red run), comments, rows
grouped in two levels, a picture anchored to a cell and a stacked chart of bars lying across.

  /usr/bin/python3 lo_kept_workbooks.py PROFILE_DIR OUT_DIR [--pdf]

writes OUT_DIR/lo_kept.xlsx and OUT_DIR/lo_kept.ods, then the empty file
OUT_DIR/lo_kept.made, and then, in the same soffice, reads each workbook
whose path comes on a line of standard input. At the end of the input it
prints one JSON object: file name -> kind -> what LibreOffice finds of it
(see facts_of); with --pdf each workbook read is also printed to FILE.pdf.
The caller saves its own workbooks from the ones made here while this waits
for their names, so one soffice start serves the whole comparison.
"""
import json
import os
import posixpath
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

import uno
from com.sun.star.awt import Rectangle
from com.sun.star.table import CellRangeAddress

from lo_session import column_name, props, session

FORMATS = [
    ("0.00E+00", 12345.678),
    ("# ?/?", 2.75),
    ('"Qty: "0', 12),
    ("[RED]-0.00;0.00", -3.5),
    ('#,##0;(#,##0);"-"', -1234),
    ('#,##0;(#,##0);"-"', 0),
    ("DD/MM/YYYY", 45322),
    ("MMM D, YYYY", 45322),
    ("H:MM AM/PM", 0.75),
    ("0.00%", 0.3127),
    ("#,##0.00 [$€-407]", 1234.5),
]


def format_key(doc, code):
    formats = doc.NumberFormats
    locale = uno.createUnoStruct("com.sun.star.lang.Locale")
    key = formats.queryKey(code, locale, False)
    if key == -1:
        key = formats.addNew(code, locale)
    return key


def fill_formats(doc, sheet):
    sheet.getCellByPosition(0, 0).setString("Codice")
    sheet.getCellByPosition(1, 0).setString("Valore")
    for col in (0, 1):
        sheet.getCellByPosition(col, 0).CharWeight = 150
    for i, (code, value) in enumerate(FORMATS):
        sheet.getCellByPosition(0, i + 1).setString(code)
        cell = sheet.getCellByPosition(1, i + 1)
        cell.setValue(value)
        cell.NumberFormat = format_key(doc, code)
    rotated = sheet.getCellRangeByName("C2")
    rotated.setString("ruotato")
    rotated.RotateAngle = 4500
    filled = sheet.getCellRangeByName("C3")
    filled.setString("giallo")
    filled.CellBackColor = 0xFFFF00
    link = sheet.getCellRangeByName("C4")
    text = link.getText()
    field = doc.createInstance("com.sun.star.text.TextField.URL")
    field.URL = "https://example.com/"
    field.Representation = "sito"
    text.insertTextContent(text.createTextCursor(), field, False)
    for ref in ("C18", "D18", "C19", "D19"):
        text = sheet.getCellRangeByName(ref).getText()
        field = doc.createInstance("com.sun.star.text.TextField.URL")
        field.URL = "https://example.com/ripetuto"
        field.Representation = "ripetuto"
        text.insertTextContent(text.createTextCursor(), field, False)
    sheet.getCellRangeByName("C7:D7").merge(True)
    sheet.getCellRangeByName("C7").setString("unite")
    sheet.getCellRangeByName("C8").setString("nota")
    address = sheet.getCellRangeByName("C8").CellAddress
    sheet.Annotations.insertNew(address, "una nota")
    fill_looks(sheet)
    sheet.getCellRangeByName("E2").setString("colonna nascosta")
    sheet.Columns.getByIndex(4).IsVisible = False
    sheet.getCellRangeByName("A15").setString("riga nascosta")
    sheet.Rows.getByIndex(14).IsVisible = False
    sheet.TabColor = 0xFF0000
    area = CellRangeAddress()
    area.Sheet, area.StartColumn, area.StartRow, area.EndColumn, area.EndRow = 0, 0, 0, 3, 19
    sheet.setPrintAreas((area,))
    # The first row atop every page and the first column at the left of it:
    # A1, where a range address starts.
    titles = CellRangeAddress()
    sheet.TitleRows = titles
    sheet.PrintTitleRows = True
    sheet.TitleColumns = titles
    sheet.PrintTitleColumns = True


def fill_looks(sheet):
    """Cells of a font, a colour, a border and an alignment of their own."""
    lines = sheet.getCellRangeByName("D10")
    lines.setString("sottolineato")
    lines.CharUnderline = 1  # single
    lines.CharStrikeout = 1
    lines.VertJustify = 1  # top
    double = sheet.getCellRangeByName("D11")
    double.setString("doppio")
    double.CharUnderline = 2  # double
    double.CharHeight = 16
    double.VertJustify = 2  # centre
    font = sheet.getCellRangeByName("C10")
    font.setString("serif")
    font.CharFontName = "DejaVu Serif"
    font.CharHeight = 14
    font.CharPosture = uno.Enum("com.sun.star.awt.FontSlant", "ITALIC")
    font.CharColor = 0xC9211E
    framed = sheet.getCellRangeByName("C11")
    framed.setString("bordo")
    line = uno.createUnoStruct("com.sun.star.table.BorderLine2")
    line.OuterLineWidth, line.LineWidth, line.Color = 26, 26, 0x2A6099
    for side in ("TopBorder", "BottomBorder", "LeftBorder", "RightBorder"):
        framed.setPropertyValue(side, line)
    centred = sheet.getCellRangeByName("C12")
    centred.setString("centro")
    centred.HoriJustify = uno.Enum("com.sun.star.table.CellHoriJustify", "CENTER")
    centred.CellBackColor = 0xDDE8CB
    right = sheet.getCellRangeByName("D12")
    right.setValue(42)
    right.HoriJustify = uno.Enum("com.sun.star.table.CellHoriJustify", "RIGHT")
    right.CharWeight = 150


ROW = re.compile(r"<table:table-row(?P<attrs>[^>]*)>(?P<body>(?:(?!</table:table-row>).)*)"
                 r"</table:table-row>", re.S)
CELL = re.compile(r"<table:table-cell[^>]*/>|<table:table-cell[^>]*>.*?</table:table-cell>", re.S)


def repeated_cells(body):
    """A row's cells with each run of equal linked cells as one repeated
    cell; the row as it is when it holds anything else."""
    cells = CELL.findall(body)
    if "".join(cells) != body:
        return body
    out = []
    i = 0
    while i < len(cells):
        n = 1
        while "<text:a " in cells[i] and i + n < len(cells) and cells[i + n] == cells[i]:
            n += 1
        cell = cells[i]
        if n > 1:
            cell = cell.replace("<table:table-cell",
                                '<table:table-cell table:number-columns-repeated="%d"' % n, 1)
        out.append(cell)
        i += n
    return "".join(out)


def repeated_rows(xml):
    """content.xml with each run of equal adjacent rows that hold links as one
    repeated row, its equal linked cells as one repeated cell."""
    rows = list(ROW.finditer(xml))
    out = []
    at = 0
    i = 0
    while i < len(rows):
        row = rows[i]
        n = 1
        linked = "<text:a " in row.group(0)
        while (linked and i + n < len(rows) and rows[i + n].group(0) == row.group(0) and
               rows[i + n - 1].end() == rows[i + n].start()):
            n += 1
        out.append(xml[at:row.start()])
        if n > 1:
            out.append('<table:table-row%s table:number-rows-repeated="%d">%s</table:table-row>' %
                       (row.group("attrs"), n, repeated_cells(row.group("body"))))
        else:
            out.append(row.group(0))
        at = rows[i + n - 1].end()
        i += n
    out.append(xml[at:])
    return "".join(out)


def repeat_linked_rows(path):
    """The ODS at `path` rewritten with its linked rows repeated (LibreOffice
    writes every linked cell on its own)."""
    with zipfile.ZipFile(path) as z:
        entries = [(info, z.read(info)) for info in z.infolist()]
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            if info.filename == "content.xml":
                data = repeated_rows(data.decode("utf-8")).encode("utf-8")
            z.writestr(info, data)


def page_setup(doc, sheet):
    styles = doc.StyleFamilies.getByName("PageStyles")
    style = doc.createInstance("com.sun.star.style.PageStyle")
    styles.insertByName("Stampa", style)
    style = styles.getByName("Stampa")
    style.IsLandscape = True
    size = uno.createUnoStruct("com.sun.star.awt.Size")
    size.Width, size.Height = 29700, 21000  # A4, landscape
    style.Size = size
    style.ScaleToPagesX = 1
    style.ScaleToPagesY = 0
    style.HeaderIsOn = True
    header = style.RightPageHeaderContent
    header.CenterText.setString("Riepilogo")
    style.RightPageHeaderContent = header
    style.FooterIsOn = True
    footer = style.RightPageFooterContent
    centre = footer.CenterText
    centre.setString("Pagina ")
    cursor = centre.createTextCursor()
    cursor.gotoEnd(False)
    centre.insertTextContent(cursor, doc.createInstance("com.sun.star.text.TextField.PageNumber"),
                             False)
    cursor.gotoEnd(False)
    centre.insertString(cursor, " di ", False)
    cursor.gotoEnd(False)
    centre.insertTextContent(cursor, doc.createInstance("com.sun.star.text.TextField.PageCount"),
                             False)
    style.RightPageFooterContent = footer
    sheet.PageStyle = "Stampa"


def fill_rules(doc, sheet):
    for r in range(10):
        sheet.getCellByPosition(0, r).setValue(r + 1)
        sheet.getCellByPosition(1, r).setValue((r + 1) * 10)
        sheet.getCellByPosition(2, r).setValue(10 - r)
        sheet.getCellByPosition(3, r).setValue((r + 1) % 4)
    cell_styles = doc.StyleFamilies.getByName("CellStyles")
    style = doc.createInstance("com.sun.star.style.CellStyle")
    cell_styles.insertByName("Evidenza", style)
    style = cell_styles.getByName("Evidenza")
    style.CellBackColor = 0xFF9999
    style.CharWeight = 150
    # A cell rule with its style, through the classic entries.
    cells = sheet.getCellRangeByName("A1:A10")
    entries = cells.ConditionalFormat
    entries.addNew(props(Operator=uno.Enum("com.sun.star.sheet.ConditionOperator", "GREATER"),
                         Formula1="5", StyleName="Evidenza"))
    cells.ConditionalFormat = entries
    # A formula's rule with a style of a border and a number format, its
    # references relative to the range's first cell.
    style = doc.createInstance("com.sun.star.style.CellStyle")
    cell_styles.insertByName("Cornice", style)
    style = cell_styles.getByName("Cornice")
    line = uno.createUnoStruct("com.sun.star.table.BorderLine2")
    line.OuterLineWidth, line.LineWidth, line.Color = 26, 26, 0x2A6099
    for side in ("TopBorder", "BottomBorder", "LeftBorder", "RightBorder"):
        style.setPropertyValue(side, line)
    style.NumberFormat = format_key(doc, "0.00")
    style.CharColor = 0x0000FF
    for r in range(10):
        sheet.getCellByPosition(4, r).setValue((r * 7) % 10)
        sheet.getCellByPosition(5, r).setString(["alfa", "beta", "alfabeto"][r % 3])
        sheet.getCellByPosition(6, r).setString(["beta", "gamma"][r % 2])
        for col in (7, 8, 9):
            sheet.getCellByPosition(col, r).setValue((r * (col - 4)) % 7)
    cells = sheet.getCellRangeByName("E1:E10")
    entries = cells.ConditionalFormat
    entries.addNew(props(Operator=uno.Enum("com.sun.star.sheet.ConditionOperator", "FORMULA"),
                         Formula1="E1>C1", StyleName="Cornice",
                         SourcePosition=sheet.getCellRangeByName("E1").CellAddress))
    cells.ConditionalFormat = entries
    # A colour scale, a data bar and an icon set.
    formats = sheet.ConditionalFormats
    kinds = uno.getConstantByName

    def add(range_name, entry_type):
        ranges = doc.createInstance("com.sun.star.sheet.SheetCellRanges")
        ranges.addRangeAddress(sheet.getCellRangeByName(range_name).RangeAddress, False)
        key = formats.createByRange(ranges)
        cf = next(f for f in formats.ConditionalFormats if f.ID == key)
        cf.createEntry(entry_type, 0)
        return cf

    add("B1:B10", kinds("com.sun.star.sheet.ConditionEntryType.COLORSCALE"))
    add("C1:C10", kinds("com.sun.star.sheet.ConditionEntryType.DATABAR"))
    add("D1:D10", kinds("com.sun.star.sheet.ConditionEntryType.ICONSET"))
    # Rules of a text, a rank, the average and duplicates, with a style each.
    for range_name, operator, formula in (("F1:F10", "CONTAINS", '"alfa"'),
                                          ("G1:G10", "BEGINS_WITH", '"be"'),
                                          ("H1:H10", "TOP_N_ELEMENTS", "3"),
                                          ("I1:I10", "ABOVE_AVERAGE", ""),
                                          ("J1:J10", "DUPLICATE", "")):
        cf = add(range_name, kinds("com.sun.star.sheet.ConditionEntryType.CONDITION"))
        entry = cf.getByIndex(cf.Count - 1)
        entry.Operator = kinds("com.sun.star.sheet.ConditionFormatOperator." + operator)
        if formula:
            entry.Formula1 = formula
        entry.StyleName = "Evidenza" if operator != "DUPLICATE" else "Cornice"


def add_chart(sheet, name, rect, ranges, diagram=None, labels=False, colour=None):
    charts = sheet.Charts
    charts.addNewByName(name, rect, ranges, True, True)
    chart = charts.getByName(name).EmbeddedObject
    if diagram:
        chart.Diagram = chart.createInstance(diagram)
    chart.HasMainTitle = True
    chart.Title.String = name
    first = chart.getFirstDiagram().CoordinateSystems[0].ChartTypes[0].DataSeries
    if labels or colour is not None:
        for series in first:
            if labels:
                label = series.Label
                label.ShowNumber = True
                series.Label = label
        if colour is not None:
            first[0].Color = colour
    return chart


# A picture of 2 x 2 red pixels.
RED_PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a"
    "730000001049444154789c63f8cfc000440c100a001fee03fd8b5f14d4000000"
    "0049454e44ae426082")


def fill_kept_more(ctx, doc, sheet, out):
    """Rich text, comments, grouped rows, a picture and a stacked chart."""
    for r in range(12):
        sheet.getCellByPosition(0, r).setString("riga %d" % (r + 1))
        sheet.getCellByPosition(1, r).setValue(r + 1)
        sheet.getCellByPosition(2, r).setValue(2 * r + 1)
    rich = sheet.getCellRangeByName("D2")
    text = rich.getText()
    cursor = text.createTextCursor()
    for part, bold, italic, colour in (("Grassetto", True, False, None),
                                       (" corsivo", False, True, None),
                                       (" rosso", False, False, 0xFF0000)):
        text.insertString(cursor, part, False)
        cursor.goLeft(len(part), True)
        cursor.CharWeight = 150 if bold else 100
        cursor.CharPosture = uno.Enum("com.sun.star.awt.FontSlant", "ITALIC" if italic else "NONE")
        cursor.CharColor = colour if colour is not None else -1
        cursor.collapseToEnd()
    for ref, note in (("A3", "prima nota"), ("C7", "seconda nota")):
        sheet.Annotations.insertNew(sheet.getCellRangeByName(ref).CellAddress, note)
    rows = uno.Enum("com.sun.star.table.TableOrientation", "ROWS")

    def group(first, last):
        a = CellRangeAddress()
        a.Sheet = sheet.RangeAddress.Sheet
        a.StartColumn, a.StartRow, a.EndColumn, a.EndRow = 0, first, 0, last
        sheet.group(a, rows)

    group(1, 8)
    group(3, 5)
    picture = os.path.join(out, "rosso.png")
    with open(picture, "wb") as f:
        f.write(RED_PNG)
    shape = doc.createInstance("com.sun.star.drawing.GraphicObjectShape")
    sheet.DrawPage.add(shape)
    shape.Graphic = graphic_of(ctx, picture)
    size = uno.createUnoStruct("com.sun.star.awt.Size")
    size.Width, size.Height = 2000, 2000
    shape.Size = size
    shape.Anchor = sheet.getCellRangeByName("F3")
    a = CellRangeAddress()
    a.Sheet = sheet.RangeAddress.Sheet
    a.StartColumn, a.StartRow, a.EndColumn, a.EndRow = 0, 0, 2, 5
    chart = add_chart(sheet, "Pile", Rectangle(9000, 6000, 9000, 6000), (a,))
    chart.Diagram.Stacked = True
    # Its bars lie across.
    chart.Diagram.Vertical = True


def graphic_of(ctx, path):
    provider = ctx.ServiceManager.createInstanceWithContext(
        "com.sun.star.graphic.GraphicProvider", ctx)
    return provider.queryGraphic((props(URL=uno.systemPathToFileUrl(path))))


def fill_charts(doc, sheet):
    rows = [["", "Nord", "Sud", "Est", "Ovest"],
            ["Q1", 10, 20, 30, 40], ["Q2", 15, 25, 35, 45],
            ["Q3", 12, 22, 32, 42], ["Q4", 18, 28, 38, 48]]
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            cell = sheet.getCellByPosition(c, r)
            if isinstance(v, str):
                cell.setString(v)
            else:
                cell.setValue(v)

    def address(c1, r1, c2, r2):
        a = CellRangeAddress()
        a.Sheet = sheet.RangeAddress.Sheet
        a.StartColumn, a.StartRow, a.EndColumn, a.EndRow = c1, r1, c2, r2
        return a

    add_chart(sheet, "Barre", Rectangle(500, 3000, 12000, 7000), (address(0, 0, 4, 4),),
              labels=True, colour=0x8000FF)
    add_chart(sheet, "Torta", Rectangle(13000, 3000, 9000, 7000), (address(0, 0, 1, 4),),
              diagram="com.sun.star.chart.PieDiagram")
    add_chart(sheet, "Aree", Rectangle(500, 11000, 12000, 7000), (address(0, 0, 2, 4),),
              diagram="com.sun.star.chart.AreaDiagram")
    add_chart(sheet, "Punti", Rectangle(13000, 11000, 9000, 7000), (address(1, 0, 2, 4),),
              diagram="com.sun.star.chart.XYDiagram")


# What LibreOffice finds of each kind in a workbook, as lists of plain values
# so that two workbooks compare as JSON.

def used_end(sheet):
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    return cursor.RangeAddress


def each_cell(sheet):
    end = used_end(sheet)
    for row in range(end.EndRow + 1):
        for col in range(end.EndColumn + 1):
            yield column_name(col) + str(row + 1), sheet.getCellByPosition(col, row)


def range_text(a):
    return "%s%d:%s%d" % (column_name(a.StartColumn), a.StartRow + 1, column_name(a.EndColumn),
                          a.EndRow + 1)


def number_formats(doc, sheet):
    formats = doc.NumberFormats
    out = []
    for ref, cell in each_cell(sheet):
        if cell.NumberFormat == 0 or cell.getType().value == "EMPTY":
            continue
        out.append([ref, formats.getByKey(cell.NumberFormat).FormatString, cell.getString()])
    return out


def hidden_lines(doc, sheet):
    end = used_end(sheet)
    rows = [r + 1 for r in range(end.EndRow + 5) if not sheet.Rows.getByIndex(r).IsVisible]
    cols = [column_name(c) for c in range(end.EndColumn + 5)
            if not sheet.Columns.getByIndex(c).IsVisible]
    return [rows, cols] if rows or cols else None


def validations(doc, sheet):
    """The cells that check their input: kind, list, titles, messages, style."""
    out = []
    for ref, cell in each_cell(sheet):
        v = cell.Validation
        if v.Type.value == "ANY":
            continue
        out.append([ref, v.Type.value, v.Formula1, v.ShowErrorMessage, v.ErrorTitle,
                    v.ErrorMessage, v.ErrorAlertStyle.value, v.ShowInputMessage, v.InputTitle,
                    v.InputMessage])
    return out


def fill_validations(doc, sheet):
    for r, region in enumerate(["Nord", "Sud", "Est", "Ovest"]):
        sheet.getCellByPosition(7, r).setString(region)
    doc.NamedRanges.addNewByName("RegionList", "$Scelte.$H$1:$H$4",
                                 sheet.getCellByPosition(0, 0).CellAddress, 0)
    for cells, formula in (("B1:B4", "RegionList"), ("C1:C4", "$Scelte.$H$1:$H$4")):
        target = sheet.getCellRangeByName(cells)
        v = target.Validation
        v.Type = uno.Enum("com.sun.star.sheet.ValidationType", "LIST")
        v.Formula1 = formula
        v.ShowErrorMessage = True
        v.ErrorTitle = "Regione"
        v.ErrorMessage = "Scegli dall'elenco"
        v.ErrorAlertStyle = uno.Enum("com.sun.star.sheet.ValidationAlertStyle", "WARNING")
        v.ShowInputMessage = True
        v.InputTitle = "Dove"
        v.InputMessage = "Una regione"
        target.Validation = v


def rotated(doc, sheet):
    return [[ref, cell.RotateAngle] for ref, cell in each_cell(sheet) if cell.RotateAngle]


def cell_fonts(doc, sheet):
    """The cells whose text differs from the default cell style's: its font
    and size where they differ, its underline and strike-through, and its
    vertical alignment (the standard one is the bottom)."""
    styles = doc.StyleFamilies.getByName("CellStyles")
    default = styles.getByName("Default") if styles.hasByName("Default") else None
    name = default.CharFontName if default else ""
    height = round(default.CharHeight, 1) if default else 0
    out = []
    for ref, cell in each_cell(sheet):
        vertical = cell.VertJustify if cell.VertJustify != 0 else 3
        fact = [cell.CharFontName if cell.CharFontName != name else None,
                round(cell.CharHeight, 1) if round(cell.CharHeight, 1) != height else None,
                cell.CharUnderline, cell.CharStrikeout != 0, vertical]
        if fact != [None, None, 0, False, 3]:
            out.append([ref] + fact)
    return out


def links(doc, sheet):
    out = []
    for ref, cell in each_cell(sheet):
        fields = cell.TextFields.createEnumeration()
        while fields.hasMoreElements():
            f = fields.nextElement()
            if hasattr(f, "URL"):
                # A link into the workbook itself names the file it was read from.
                out.append([ref, f.URL.replace(doc.URL, ""), f.Representation])
    return out


def header_text(content):
    return [content.LeftText.getString(), content.CenterText.getString(),
            content.RightText.getString()]


NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "pr": "http://schemas.openxmlformats.org/package/2006/relationships",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
}


def attr(element, name):
    prefix, local = name.split(":")
    return element.get("{%s}%s" % (NS[prefix], local))


def page_facts_stated(path):
    """What each sheet's file states of its page, by sheet name: "paper",
    "margins". What a file leaves to its reader is LibreOffice's own choice,
    which differs by format (Letter paper and margins of 1.9 cm and 1.3 cm
    for an XLSX, its locale's paper and 2 cm for an ODS)."""
    out = {}
    with zipfile.ZipFile(path) as z:
        if path.endswith(".xlsx"):
            book = ET.fromstring(z.read("xl/workbook.xml"))
            rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
            targets = {r.get("Id"): r.get("Target") for r in rels.findall("pr:Relationship", NS)}
            for entry in book.find("m:sheets", NS):
                target = targets[attr(entry, "r:id")]
                part = target.lstrip("/") if target.startswith("/") else posixpath.join("xl", target)
                sheet = ET.fromstring(z.read(part))
                setup = sheet.find("m:pageSetup", NS)
                stated = out.setdefault(entry.get("name"), set())
                if setup is not None and (setup.get("paperSize") or setup.get("paperWidth")):
                    stated.add("paper")
                if sheet.find("m:pageMargins", NS) is not None:
                    stated.add("margins")
            return out
        content, styles = ET.fromstring(z.read("content.xml")), ET.fromstring(z.read("styles.xml"))
        masters = {attr(m, "style:name"): attr(m, "style:page-layout-name")
                   for m in styles.iter("{%s}master-page" % NS["style"])}
        layouts = {}
        for layout in styles.iter("{%s}page-layout" % NS["style"]):
            stated = layouts.setdefault(attr(layout, "style:name"), set())
            for p in layout.findall("style:page-layout-properties", NS):
                if attr(p, "fo:page-width"):
                    stated.add("paper")
                if any(attr(p, "fo:" + m) for m in
                       ("margin", "margin-left", "margin-right", "margin-top", "margin-bottom")):
                    stated.add("margins")
        pages = {attr(t, "style:name"): attr(t, "style:master-page-name")
                 for t in content.iter("{%s}style" % NS["style"])
                 if attr(t, "style:family") == "table"}
        for table in content.iter("{%s}table" % NS["table"]):
            master = pages.get(attr(table, "table:style-name")) or "Default"
            out[attr(table, "table:name")] = layouts.get(masters.get(master), set())
        return out


STATED = {}


def print_areas(sheet):
    """The sheet's print areas; LibreOffice prints by no area of an XLSX whose
    rows or columns are not all absolute ("'Formati'!$A1:$D20", as exceljs
    writes it) and keeps it as a name of the sheet: that name's area."""
    areas = [range_text(a) for a in sheet.getPrintAreas()]
    names = sheet.NamedRanges
    if areas or not names.hasByName("_xlnm.Print_Area"):
        return areas
    content = names.getByName("_xlnm.Print_Area").Content
    return [":".join(corner.split(".")[-1].replace("$", "") for corner in area.split(":"))
            for area in content.split(";")]


def first_page(doc, sheet):
    """The number the sheet's pages start from, or 0 where they go on from the
    sheet before's: a page style's first page number counts where the sheet
    before is printed on another style."""
    index = sheet.RangeAddress.Sheet
    if index > 0 and doc.Sheets.getByIndex(index - 1).PageStyle == sheet.PageStyle:
        return 0
    styles = doc.StyleFamilies.getByName("PageStyles")
    return styles.getByName(sheet.PageStyle).FirstPageNumber


def print_setup(doc, sheet):
    style = doc.StyleFamilies.getByName("PageStyles").getByName(sheet.PageStyle)
    path = uno.fileUrlToSystemPath(doc.URL)
    if path not in STATED:
        STATED[path] = page_facts_stated(path)
    stated = STATED[path].get(sheet.Name, set())
    out = {
        "landscape": style.IsLandscape,
        "size": [style.Size.Width, style.Size.Height] if "paper" in stated else "unstated",
        "fit": [style.ScaleToPagesX, style.ScaleToPagesY, style.ScaleToPages],
        "scale": style.PageScale,
        "margins": [style.LeftMargin, style.RightMargin, style.TopMargin, style.BottomMargin]
        if "margins" in stated else "unstated",
        "header": header_text(style.RightPageHeaderContent) if style.HeaderIsOn else None,
        "footer": header_text(style.RightPageFooterContent) if style.FooterIsOn else None,
        "areas": print_areas(sheet),
        "first page": first_page(doc, sheet),
    }
    if sheet.PrintTitleRows:
        t = sheet.TitleRows
        out["title_rows"] = [t.StartRow + 1, t.EndRow + 1]
    if sheet.PrintTitleColumns:
        t = sheet.TitleColumns
        out["title_columns"] = [column_name(t.StartColumn), column_name(t.EndColumn)]
    return out


def border_facts(style):
    """Each side's colour and line style, where the style draws one."""
    out = []
    for side in ("TopBorder", "BottomBorder", "LeftBorder", "RightBorder"):
        line = style.getPropertyValue(side)
        width = line.OuterLineWidth + line.InnerLineWidth + line.LineDistance
        out.append([line.Color, line.LineStyle] if width else None)
    return out


def style_facts(doc, name):
    styles = doc.StyleFamilies.getByName("CellStyles")
    if not styles.hasByName(name):
        return ["no style " + name]
    style = styles.getByName(name)
    code = doc.NumberFormats.getByKey(style.NumberFormat).FormatString
    return [style.CellBackColor, float(style.CharWeight), style.CharColor, border_facts(style),
            code]


def scale_entries(entries):
    return [[e.Type, e.Formula, getattr(e, "Color", None)] for e in entries]


def conditional(doc, sheet):
    out = []
    for cf in sheet.ConditionalFormats.ConditionalFormats:
        entries = []
        for i in range(cf.Count):
            e = cf.getByIndex(i)
            kind = e.Type
            if kind == 0:  # a condition with its cell style
                entries.append(["condition", e.Operator, e.Formula1, e.Formula2,
                                style_facts(doc, e.StyleName)])
            elif kind == 1:
                entries.append(["colour scale", scale_entries(e.ColorScaleEntries)])
            elif kind == 2:
                entries.append(["data bar", e.Color, e.UseGradient,
                                [[x.Type, x.Formula] for x in e.DataBarEntries]])
            elif kind == 3:
                entries.append(["icon set", e.Icons, e.Reverse,
                                [[x.Type, x.Formula] for x in e.IconSetEntries]])
            else:
                entries.append(["kind %d" % kind])
        out.append([cf.Range.RangeAddressesAsString, entries])
    return sorted(out)


def charts(doc, sheet):
    out = []
    for i in range(sheet.Charts.Count):
        holder = sheet.Charts.getByIndex(i)
        chart = holder.EmbeddedObject
        kinds = []
        for system in chart.getFirstDiagram().CoordinateSystems:
            for chart_type in system.ChartTypes:
                series = []
                for s in chart_type.DataSeries:
                    sequences = [[q.Values.Role, q.Values.SourceRangeRepresentation]
                                 for q in s.DataSequences]
                    series.append([sequences, s.Label.ShowNumber, s.Color])
                kinds.append([chart_type.ChartType, series])
        title = chart.Title.String if chart.HasMainTitle else None
        out.append([title, kinds])
    return sorted(out, key=json.dumps)


def chart_stacking(doc, sheet):
    """Each chart's title with whether its series stand one on another, and
    whether its bars lie across."""
    out = []
    for i in range(sheet.Charts.Count):
        chart = sheet.Charts.getByIndex(i).EmbeddedObject
        systems = chart.getFirstDiagram().CoordinateSystems
        stacked = [s.StackingDirection.value
                   for system in systems
                   for chart_type in system.ChartTypes for s in chart_type.DataSeries]
        across = any(system.getPropertyValue("SwapXAndYAxis") for system in systems)
        out.append([chart.Title.String if chart.HasMainTitle else None, stacked, across])
    return sorted(out, key=json.dumps)


def rich_text(doc, sheet):
    """The cells of more than one run: each run's text, weight, slant and colour."""
    out = []
    for ref, cell in each_cell(sheet):
        if cell.getType().value != "TEXT":
            continue
        runs = []
        paragraphs = cell.getText().createEnumeration()
        while paragraphs.hasMoreElements():
            portions = paragraphs.nextElement().createEnumeration()
            while portions.hasMoreElements():
                p = portions.nextElement()
                if p.getString():
                    runs.append([p.getString(), float(p.CharWeight), p.CharPosture.value,
                                 p.CharColor])
        if len(runs) > 1:
            out.append([ref, runs])
    return out


def comments(doc, sheet):
    out = []
    for note in sheet.Annotations:
        a = note.Position
        out.append([column_name(a.Column) + str(a.Row + 1), note.String])
    return sorted(out)


def row_groups(doc, sheet):
    """The rows each outline level hides, from the outermost down: rows grouped
    alike hide alike."""
    end = used_end(sheet)
    rows = uno.Enum("com.sun.star.table.TableOrientation", "ROWS")
    out = []
    for level in (0, 1, 2):
        sheet.showLevel(level, rows)
        out.append([r + 1 for r in range(end.EndRow + 5)
                    if not sheet.Rows.getByIndex(r).IsVisible])
    return out if any(out[:2]) else None


def pictures(doc, sheet):
    """The pictures on the sheet, by their size in millimetres (LibreOffice
    anchors the same picture to its cell in an XLSX, to the page in an ODS)."""
    page = sheet.DrawPage
    out = []
    for i in range(page.Count):
        shape = page.getByIndex(i)
        if shape.ShapeType == "com.sun.star.drawing.GraphicObjectShape":
            out.append([round(shape.Size.Width / 100), round(shape.Size.Height / 100)])
    return sorted(out)


PER_SHEET = {
    "number formats": number_formats,
    "hidden rows and columns": hidden_lines,
    "rotated cells": rotated,
    "cell fonts": cell_fonts,
    "hyperlinks": links,
    "print setup": print_setup,
    "conditional styles": conditional,
    "charts": charts,
    "validations": validations,
    "chart stacking": chart_stacking,
    "rich text": rich_text,
    "comments": comments,
    "pictures": pictures,
    # Last: it shows and hides the grouped rows.
    "row groups": row_groups,
}


def facts_of(doc):
    """kind -> what each sheet holds of it; the sheets' own kinds (hidden,
    protected, tab colour) as [name, value] in their order."""
    sheets = [doc.Sheets.getByIndex(i) for i in range(doc.Sheets.Count)]
    out = {
        "hidden sheets": [[s.Name, not s.IsVisible] for s in sheets],
        "protected sheets": [[s.Name, s.isProtected()] for s in sheets],
        "tab colours": [[s.Name, s.TabColor] for s in sheets],
    }
    for kind, read in PER_SHEET.items():
        out[kind] = {}
        for s in sheets:
            try:
                found = read(doc, s)
            except Exception as e:  # a kind LibreOffice cannot read is its fault, shown
                found = "error: %s" % e
            if found:
                out[kind][s.Name] = found
    return out


def read_each(desktop, pdf):
    result = {}
    for line in sys.stdin:
        path = line.strip()
        if not path:
            continue
        name = os.path.basename(path)
        try:
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)),
                                               "_blank", 0, props(Hidden=True))
        except Exception as e:
            result[name] = {"error": str(e)}
            continue
        if doc is None:
            result[name] = {"error": "LibreOffice does not open it"}
            continue
        try:
            result[name] = facts_of(doc)
            if pdf:
                doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(path) + ".pdf"),
                               props(FilterName="calc_pdf_Export"))
        except Exception as e:
            result[name] = {"error": str(e)}
        finally:
            doc.close(True)
    return result


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--pdf"]):
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    made = os.path.join(out, "lo_kept.made")
    if os.path.exists(made):
        os.remove(made)
    with session(sys.argv[1]) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, props(Hidden=True))
        try:
            sheets = doc.Sheets
            sheets.getByIndex(0).Name = "Formati"
            for name in ("Regole", "Grafici", "Scelte", "Nascosto", "Protetto", "Altro"):
                sheets.insertNewByName(name, sheets.Count)
            formats = sheets.getByName("Formati")
            fill_formats(doc, formats)
            page_setup(doc, formats)
            fill_rules(doc, sheets.getByName("Regole"))
            fill_charts(doc, sheets.getByName("Grafici"))
            fill_validations(doc, sheets.getByName("Scelte"))
            fill_kept_more(ctx, doc, sheets.getByName("Altro"), out)
            hidden = sheets.getByName("Nascosto")
            hidden.getCellRangeByName("A1").setString("non si vede")
            hidden.IsVisible = False
            locked = sheets.getByName("Protetto")
            locked.getCellRangeByName("A1").setString("protetto")
            locked.TabColor = 0x00B050
            locked.protect("segreto")
            for ext, filter_name in (("xlsx", "Calc MS Excel 2007 XML"), ("ods", "calc8")):
                doc.storeToURL(uno.systemPathToFileUrl(os.path.join(out, "lo_kept." + ext)),
                               props(FilterName=filter_name))
            repeat_linked_rows(os.path.join(out, "lo_kept.ods"))
        finally:
            doc.close(True)
        open(made, "w").close()
        print(json.dumps(read_each(desktop, sys.argv[3:] == ["--pdf"])))


main()
