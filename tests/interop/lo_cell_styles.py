"""LibreOffice prints the formatting of the cells of workbooks.

  /usr/bin/python3 lo_cell_styles.py PROFILE_DIR FILE...

Starts one headless soffice with its own profile, loads each file and prints
one JSON object: file name -> cell of the first sheet's used area ->
{"weight", "posture", "color", "back", "hori", "type", "border", "text"}.
weight is CharWeight (150 bold), posture the CharPosture name, color
CharColor and back CellBackColor (-1 for none), hori the HoriJustify name,
type the number format's type bits, border the thinnest outer width of the
four sides in 1/100 mm (0 when a side has none), text what the cell shows.
"""
import json
import sys

from lo_session import column_name, each_document


def cells_of(doc):
    sheet = doc.Sheets.getByIndex(0)
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    end = cursor.RangeAddress
    formats = doc.NumberFormats
    out = {}
    for row in range(0, end.EndRow + 1):
        for col in range(0, end.EndColumn + 1):
            cell = sheet.getCellByPosition(col, row)
            widths = [cell.LeftBorder.OuterLineWidth, cell.RightBorder.OuterLineWidth,
                      cell.TopBorder.OuterLineWidth, cell.BottomBorder.OuterLineWidth]
            out[column_name(col) + str(row + 1)] = {
                "weight": float(cell.CharWeight),
                "posture": cell.CharPosture.value,
                "color": cell.CharColor,
                "back": cell.CellBackColor,
                "hori": cell.HoriJustify.value,
                "type": formats.getByKey(cell.NumberFormat).Type,
                "border": min(widths),
                "text": cell.getString(),
            }
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    print(json.dumps(each_document(sys.argv[1], sys.argv[2:], cells_of)))


main()
