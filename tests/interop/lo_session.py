"""One headless soffice for the interop scripts: started with its own profile,
reached through a private pipe, each file loaded hidden and handed to a
function, soffice stopped at the end. Run with /usr/bin/python3 (python3-uno).
"""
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


def desktop_at(where, attempts=240, pause=0.25, retry_on=NoConnectException):
    """The Desktop of a soffice accepting at `where` ("pipe,name=..." or
    "socket,host=...,port=..."), asked again while it is still starting; None
    when it never answers."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(attempts):
        try:
            ctx = resolver.resolve(f"uno:{where};urp;StarOffice.ComponentContext")
            return ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        except retry_on:
            time.sleep(pause)
    return None


def connect(pipe):
    desktop = desktop_at(f"pipe,name={pipe}")
    if desktop is None:
        sys.exit("soffice did not answer on its pipe")
    return desktop


def each_document(profile, files, read):
    """file name -> read(document), for every file, in one soffice."""
    pipe = "tavro_lo_" + uuid.uuid4().hex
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
                result[os.path.basename(f)] = read(doc)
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
    return result
