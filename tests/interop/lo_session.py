"""One headless soffice for the interop scripts: started with its own profile,
reached through a private pipe, each file loaded hidden and handed to a
function, soffice stopped at the end. Run with /usr/bin/python3 (python3-uno).
"""
import contextlib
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


def context_at(where, attempts=240, pause=0.25, retry_on=NoConnectException):
    """The component context of a soffice accepting at `where` ("pipe,name=..."
    or "socket,host=...,port=..."), asked again while it is still starting;
    None when it never answers."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(attempts):
        try:
            return resolver.resolve(f"uno:{where};urp;StarOffice.ComponentContext")
        except retry_on:
            time.sleep(pause)
    return None


def desktop_of(ctx):
    return ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)


def desktop_at(where, attempts=240, pause=0.25, retry_on=NoConnectException):
    """The Desktop of the soffice at `where`, as context_at finds it; None when
    it never answers."""
    ctx = context_at(where, attempts, pause, retry_on)
    return None if ctx is None else desktop_of(ctx)


def new_text_document(ctx):
    """A new hidden text document of the soffice of `ctx`, its text and a
    cursor at its start."""
    doc = desktop_of(ctx).loadComponentFromURL("private:factory/swriter", "_blank", 0, props(Hidden=True))
    return doc, doc.Text, doc.Text.createTextCursor()


@contextlib.contextmanager
def session(profile):
    """One headless soffice with the profile folder `profile`, reached through
    a private pipe: yields its component context and stops soffice when the
    block ends, however it ends."""
    pipe = "tavro_lo_" + uuid.uuid4().hex
    proc = subprocess.Popen(
        ["soffice", "-env:UserInstallation=" + uno.systemPathToFileUrl(os.path.abspath(profile)),
         "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
         f"--accept=pipe,name={pipe};urp;"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ctx = context_at(f"pipe,name={pipe}")
        if ctx is None:
            sys.exit("soffice did not answer on its pipe")
        try:
            yield ctx
        finally:
            try:
                desktop_of(ctx).terminate()
            except Exception:
                pass
    finally:
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def each_document(profile, files, read):
    """file name -> read(document), for every file, in one soffice."""
    result = {}
    with session(profile) as ctx:
        desktop = desktop_of(ctx)
        for f in files:
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(f)), "_blank", 0,
                                               props(Hidden=True))
            try:
                result[os.path.basename(f)] = read(doc)
            finally:
                doc.close(True)
    return result
