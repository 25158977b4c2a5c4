"""LibreOffice recalculates workbooks and prints every formula cell's value.

  /usr/bin/python3 lo_recalc.py PROFILE_DIR FILE...

Starts one headless soffice with its own profile, loads each file, runs
calculateAll() and prints one JSON object: file name -> sheet -> cell ->
{"n": number} | {"s": text} | {"e": error code}. soffice is stopped at the end.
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

FORMULA_CELLS = 16  # com.sun.star.sheet.CellFlags.FORMULA
RESULT_VALUE, RESULT_STRING = 1, 2  # com.sun.star.sheet.FormulaResult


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
    out = {}
    sheets = doc.Sheets
    for i in range(sheets.Count):
        sheet = sheets.getByIndex(i)
        found = {}
        ranges = sheet.queryContentCells(FORMULA_CELLS)
        for addr in ranges.RangeAddresses:
            for row in range(addr.StartRow, addr.EndRow + 1):
                for col in range(addr.StartColumn, addr.EndColumn + 1):
                    cell = sheet.getCellByPosition(col, row)
                    ref = column_name(col) + str(row + 1)
                    if cell.getError() != 0:
                        found[ref] = {"e": cell.getError()}
                    elif cell.FormulaResultType2 == RESULT_STRING:
                        found[ref] = {"s": cell.getString()}
                    else:
                        found[ref] = {"n": cell.getValue()}
        out[sheet.Name] = found
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    profile, files = sys.argv[1], sys.argv[2:]
    pipe = "tavro_calc_" + uuid.uuid4().hex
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
                doc.calculateAll()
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
