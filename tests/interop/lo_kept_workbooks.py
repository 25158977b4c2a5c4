"""LibreOffice makes the workbook of the open-and-save tests and saves it as
XLSX and as ODS: number format codes, a hidden sheet, hidden rows and
columns, a protected sheet, tab colours, a rotated cell, a hyperlink, a
comment, a merge, a fill, fonts (a face, sizes, underlines, strike-through,
vertical alignment), a border, an alignment, page setup (landscape, paper, fit to one page
wide, header and footer, print area), conditional formats (a cell rule with
a style, a colour scale, a data bar, an icon set) and charts (a bar chart of
four series with data labels and a colour of its own, a pie chart, an area
chart).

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
import sys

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


def print_setup(doc, sheet):
    style = doc.StyleFamilies.getByName("PageStyles").getByName(sheet.PageStyle)
    out = {
        "landscape": style.IsLandscape,
        "size": [style.Size.Width, style.Size.Height],
        "fit": [style.ScaleToPagesX, style.ScaleToPagesY, style.ScaleToPages],
        "scale": style.PageScale,
        "margins": [style.LeftMargin, style.RightMargin, style.TopMargin, style.BottomMargin],
        "header": header_text(style.RightPageHeaderContent) if style.HeaderIsOn else None,
        "footer": header_text(style.RightPageFooterContent) if style.FooterIsOn else None,
        "areas": [range_text(a) for a in sheet.getPrintAreas()],
    }
    if sheet.PrintTitleRows:
        t = sheet.TitleRows
        out["title_rows"] = [t.StartRow + 1, t.EndRow + 1]
    return out


def style_facts(doc, name):
    styles = doc.StyleFamilies.getByName("CellStyles")
    if not styles.hasByName(name):
        return ["no style " + name]
    style = styles.getByName(name)
    return [style.CellBackColor, float(style.CharWeight), style.CharColor]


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


PER_SHEET = {
    "number formats": number_formats,
    "hidden rows and columns": hidden_lines,
    "rotated cells": rotated,
    "cell fonts": cell_fonts,
    "hyperlinks": links,
    "print setup": print_setup,
    "conditional styles": conditional,
    "charts": charts,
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
            for name in ("Regole", "Grafici", "Nascosto", "Protetto"):
                sheets.insertNewByName(name, sheets.Count)
            formats = sheets.getByName("Formati")
            fill_formats(doc, formats)
            page_setup(doc, formats)
            fill_rules(doc, sheets.getByName("Regole"))
            fill_charts(doc, sheets.getByName("Grafici"))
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
        finally:
            doc.close(True)
        open(made, "w").close()
        print(json.dumps(read_each(desktop, sys.argv[3:] == ["--pdf"])))


main()
