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
import os
import subprocess
import sys
import time
import uuid

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException


def props(**kw):
    out = []
    for k, v in kw.items():
        p = PropertyValue()
        p.Name, p.Value = k, v
        out.append(p)
    return tuple(out)


def column_name(col):
    s = ""
    col += 1
    while col:
        col, r = divmod(col - 1, 26)
        s = chr(65 + r) + s
    return s


def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(240):
        try:
            ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
            return ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        except NoConnectException:
            time.sleep(0.25)
    sys.exit("soffice did not answer on its pipe")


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
    profile, files = sys.argv[1], sys.argv[2:]
    pipe = "tavro_styles_" + uuid.uuid4().hex
    proc = subprocess.Popen(
        ["soffice", "-env:UserInstallation=" + uno.systemPathToFileUrl(os.path.abspath(profile)),
         "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
         f"--accept=pipe,name={pipe};urp;"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = {}
    try:
        desktop = connect(pipe)
        for f in files:
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(f)), "_blank", 0,
                                               props(Hidden=True))
            try:
                result[os.path.basename(f)] = cells_of(doc)
            finally:
                doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass
    finally:
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    print(json.dumps(result))


main()
