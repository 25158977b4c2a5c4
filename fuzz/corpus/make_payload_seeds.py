#!/usr/bin/env python3
"""Writes the seed inputs of the payload fuzzer: tar streams (a first byte of
0, which the fuzzer packs into a Zstandard frame) with a folder, files, a long
name and a link, and one whole archive made by the zstd program (a first byte
of 1)."""
import io
import os
import subprocess
import tarfile

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "payload")
os.makedirs(here, exist_ok=True)


def tar(entries, fmt=tarfile.GNU_FORMAT):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=fmt) as out:
        for name, kind, body in entries:
            info = tarfile.TarInfo(name)
            info.type = kind
            if kind == tarfile.SYMTYPE:
                info.linkname = body.decode()
                body = b""
            info.size = len(body)
            info.mode = 0o755 if name.endswith(".exe") else 0o644
            out.addfile(info, io.BytesIO(body) if body else None)
    return raw.getvalue()


small = tar([("./", tarfile.DIRTYPE, b""), ("bin", tarfile.DIRTYPE, b""), ("bin/app.exe", tarfile.REGTYPE, b"MZ" * 40),
             ("leggimi.txt", tarfile.REGTYPE, b"ciao\n")])
long_name = tar([("d/" + "n" * 120 + "/f.txt", tarfile.REGTYPE, b"long"), ("l", tarfile.SYMTYPE, b"d")])
pax = tar([("r\u00e9sum\u00e9/" + "p" * 110, tarfile.REGTYPE, b"pax")], fmt=tarfile.PAX_FORMAT)
for name, data in (("small.tar", small), ("long_name.tar", long_name), ("pax.tar", pax)):
    with open(os.path.join(here, name), "wb") as f:
        f.write(b"\0" + data)
packed = subprocess.run(["zstd", "-3", "-q", "-c"], input=small, stdout=subprocess.PIPE, check=True).stdout
with open(os.path.join(here, "small.tar.zst"), "wb") as f:
    f.write(b"\1" + packed)
