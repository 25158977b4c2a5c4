"""LibreOffice saves documents in other formats, all in one session.

  /usr/bin/python3 lo_convert_text.py PROFILE_DIR SOURCE FILTER TARGET [SOURCE FILTER TARGET]...

Loads each SOURCE, a text document, as a model without a view (a view of a
document with comments needs window resources the headless build lacks) in
one headless soffice with its own profile, and stores it as TARGET through
the export filter FILTER ("MS Word 2007 XML", "writer8"). Prints one JSON
object: target file name -> "ok" or the error text. soffice is stopped at
the end.
"""
import json
import os
import sys

import uno

from lo_session import props, session

IMPORT_FILTERS = {".docx": "MS Word 2007 XML", ".odt": "writer8"}


def main():
    args = sys.argv[2:]
    if len(sys.argv) < 5 or len(args) % 3:
        sys.exit(__doc__)
    result = {}
    with session(sys.argv[1]) as ctx:
        smgr = ctx.ServiceManager
        for i in range(0, len(args), 3):
            source, filter_name, target = args[i:i + 3]
            try:
                doc = smgr.createInstanceWithContext("com.sun.star.text.TextDocument", ctx)
                url = uno.systemPathToFileUrl(os.path.abspath(source))
                doc.load(props(URL=url, FilterName=IMPORT_FILTERS.get(
                    os.path.splitext(source)[1].lower(), "writer8")))
                try:
                    doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(target)),
                                   props(FilterName=filter_name))
                    result[os.path.basename(target)] = "ok"
                finally:
                    doc.close(True)
            except Exception as e:  # a file LibreOffice cannot convert is the test's finding
                result[os.path.basename(target)] = str(e)
    print(json.dumps(result))


main()
