"""LibreOffice saves documents again in other formats, in one session.

  /usr/bin/python3 lo_convert.py PROFILE_DIR OUT_DIR FORMATS FILE...

FORMATS is a comma-separated list of extensions ("pptx,odp"); every FILE is
loaded once, hidden, and stored in OUT_DIR under its own name with each
extension. Prints one line per file written.
"""
import os
import sys

import uno

from lo_session import props, session

FILTERS = {
    "pptx": "Impress MS PowerPoint 2007 XML",
    "odp": "impress8",
    "docx": "MS Word 2007 XML",
    "odt": "writer8",
    "xlsx": "Calc MS Excel 2007 XML",
    "ods": "calc8",
}


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: lo_convert.py PROFILE_DIR OUT_DIR FORMATS FILE...")
    out_dir = os.path.abspath(sys.argv[2])
    formats = [f for f in sys.argv[3].split(",") if f]
    for f in formats:
        if f not in FILTERS:
            sys.exit("lo_convert.py: unknown format " + f)
    os.makedirs(out_dir, exist_ok=True)
    with session(sys.argv[1]) as ctx:
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        for path in sys.argv[4:]:
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)),
                                               "_blank", 0, props(Hidden=True))
            if doc is None:
                sys.exit("lo_convert.py: LibreOffice did not open " + path)
            try:
                stem = os.path.splitext(os.path.basename(path))[0]
                for f in formats:
                    target = os.path.join(out_dir, stem + "." + f)
                    doc.storeToURL(uno.systemPathToFileUrl(target), props(FilterName=FILTERS[f]))
                    print(target)
            finally:
                doc.close(True)


if __name__ == "__main__":
    main()
