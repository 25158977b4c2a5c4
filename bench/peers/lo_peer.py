"""LibreOffice through UNO, against a soffice already listening (start-up not timed).

  python3 lo_peer.py PORT xlsx IN OUT   load IN, store OUT as XLSX: prints "load_ms store_ms"
  python3 lo_peer.py PORT store IN OUT FILTER   load IN, store OUT with the export FILTER
                                        ("writer8", "impress8", "calc8"): prints "load_ms store_ms"
  python3 lo_peer.py PORT pdf IN OUT    load IN, export OUT as PDF: prints "load_ms export_ms"
  python3 lo_peer.py PORT calc IN [N [SHEET REF EDIT_SHEET EDIT_REF]]
                                        load IN, calculateAll() once and then N more times
                                        (default 7), change A1 (EDIT_SHEET.EDIT_REF) and
                                        recalculate: prints "load_ms first_ms full_ms edit_ms
                                        probe", full_ms the median of the N repeats, probe
                                        Sheet1.N25000 (SHEET.REF)
Needs python3-uno (run with /usr/bin/python3, the interpreter the module is built for).
"""
import os
import sys
import time

import uno

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "interop"))
from lo_session import desktop_at, props  # noqa: E402


def desktop(port):
    # soffice may still be opening its socket when the first call arrives.
    d = desktop_at(f"socket,host=127.0.0.1,port={port}", attempts=120, pause=0.5, retry_on=Exception)
    if d is None:
        sys.exit("soffice not reachable: port " + str(port))
    return d


def url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    port, mode, src = sys.argv[1], sys.argv[2], sys.argv[3]
    d = desktop(port)
    if mode == "ping":
        return
    t0 = time.perf_counter()
    doc = d.loadComponentFromURL(url(src), "_blank", 0, props(Hidden=True))
    load_ms = (time.perf_counter() - t0) * 1e3
    try:
        if mode == "xlsx":
            t1 = time.perf_counter()
            doc.storeToURL(url(sys.argv[4]), props(FilterName="Calc MS Excel 2007 XML"))
            print(f"{load_ms:.1f} {(time.perf_counter() - t1) * 1e3:.1f}")
        elif mode == "pdf":
            # The PDF filter of the document's own application.
            kind = {"docx": "writer", "pptx": "impress", "xlsx": "calc"}[src.rsplit(".", 1)[-1]]
            t1 = time.perf_counter()
            doc.storeToURL(url(sys.argv[4]), props(FilterName=kind + "_pdf_Export"))
            print(f"{load_ms:.1f} {(time.perf_counter() - t1) * 1e3:.1f}")
        elif mode == "calc":
            # The first calculateAll after the load is timed on its own; the
            # repeats recalculate a document calculated once already, as
            # ours is when its full recalculation is timed, and their median
            # is the figure compared.
            repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 7
            times = []
            for _ in range(repeats + 1):
                t1 = time.perf_counter()
                doc.calculateAll()
                times.append((time.perf_counter() - t1) * 1e3)
            first_ms = times[0]
            warm = sorted(times[1:])
            calc_ms = warm[len(warm) // 2] if warm else first_ms
            if len(sys.argv) > 8:
                probe = doc.Sheets.getByName(sys.argv[5]).getCellRangeByName(sys.argv[6]).getValue()
                cell = doc.Sheets.getByName(sys.argv[7]).getCellRangeByName(sys.argv[8])
            else:
                sheet = doc.Sheets.getByIndex(0)
                probe = sheet.getCellByPosition(13, 24999).getValue()
                cell = sheet.getCellByPosition(0, 0)
            t2 = time.perf_counter()
            cell.setValue(cell.getValue() + 1)
            doc.calculate()  # dirty cells only, what an edit costs with autocalc
            edit_ms = (time.perf_counter() - t2) * 1e3
            print(f"{load_ms:.1f} {first_ms:.1f} {calc_ms:.1f} {edit_ms:.1f} {probe!r}")
        elif mode == "store":
            t1 = time.perf_counter()
            doc.storeToURL(url(sys.argv[4]), props(FilterName=sys.argv[5]))
            print(f"{load_ms:.1f} {(time.perf_counter() - t1) * 1e3:.1f}")
        else:
            sys.exit("unknown mode: " + mode)
    finally:
        doc.close(True)


if __name__ == "__main__":
    main()
