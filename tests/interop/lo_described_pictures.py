"""Workbooks of pictures with a title and a description, and of cells with
phonetic runs, written here as an Office program writes them, and what
LibreOffice reads of workbooks.

  /usr/bin/python3 lo_described_pictures.py make OUT_DIR
  /usr/bin/python3 lo_described_pictures.py facts PROFILE_DIR FILE...

`make` writes OUT_DIR/described.xlsx (two pictures, each of a title and a
description), OUT_DIR/described.ods (the same pictures on an ODS sheet) and OUT_DIR/phonetic.xlsx (shared strings with phonetic runs)
without soffice. `facts` prints one JSON object, in one soffice: file name ->
{"pictures": [[sheet, title, description], ...] in the order of each sheet's
shapes, "cells": {"sheet!A1": text, ...} of every cell holding a text}.
"""
import json
import os
import struct
import sys
import zipfile
import zlib

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"

# Titles and descriptions of the pictures of described.xlsx, in their order.
PICTURES = [
    ("Marchio", "Il logo & il nome <grande>"),
    ("Grafico delle vendite", "Vendite del 2025, \"per mese\""),
]

# The shared strings of phonetic.xlsx: a plain text with its reading, runs
# with one reading each, and phonetic properties alone.
PHONETIC = [
    '<t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh><phoneticPr fontId="0" type="noConversion"/>',
    '<r><rPr><b/><sz val="11"/><rFont val="Calibri"/></rPr><t>大</t></r><r><t>阪</t></r>'
    '<rPh sb="0" eb="1"><t>オオ</t></rPh><rPh sb="1" eb="2"><t>サカ</t></rPh>'
    '<phoneticPr fontId="0" type="Hiragana"/>',
    '<t>京都</t><phoneticPr fontId="0"/>',
]


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def png():
    """A 4 x 4 red picture."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + b"\xff\x00\x00" * 4 for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def content_types(extra):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Default Extension="png" ContentType="image/png"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            + extra + '</Types>')


def write_package(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts:
            z.writestr(name, text)


def workbook_parts(sheet_name, workbook_rels):
    return [
        ("_rels/.rels",
         f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
         'Target="xl/workbook.xml"/></Relationships>'),
        ("xl/workbook.xml",
         f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets><sheet name="{sheet_name}" sheetId="1" '
         'r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels",
         f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" Type="{REL}/worksheet" '
         f'Target="worksheets/sheet1.xml"/>{workbook_rels}</Relationships>'),
    ]


def anchor(index, title, descr):
    row = 1 + index * 6
    return (f'<xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff>'
            f'<xdr:row>{row}</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>'
            '<xdr:ext cx="1440000" cy="720000"/><xdr:pic><xdr:nvPicPr>'
            f'<xdr:cNvPr id="{index + 2}" name="Immagine {index + 1}" descr="{escape(descr)}" '
            f'title="{escape(title)}"/><xdr:cNvPicPr><a:picLocks noChangeAspect="1"/></xdr:cNvPicPr>'
            '</xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId1"/><a:stretch><a:fillRect/></a:stretch>'
            '</xdr:blipFill><xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1440000" cy="720000"/>'
            '</a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>'
            '<xdr:clientData/></xdr:oneCellAnchor>')


def make_described(path):
    drawing = ('<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
               f'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="{REL}">' +
               "".join(anchor(i, t, d) for i, (t, d) in enumerate(PICTURES)) + '</xdr:wsDr>')
    parts = [("[Content_Types].xml", content_types(
        '<Override PartName="/xl/drawings/drawing1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>'))]
    parts += workbook_parts("Foto", "")
    parts += [
        ("xl/worksheets/sheet1.xml",
         f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}"><sheetData><row r="1"><c r="A1"><v>1</v></c>'
         '</row></sheetData><drawing r:id="rId1"/></worksheet>'),
        ("xl/worksheets/_rels/sheet1.xml.rels",
         f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" Type="{REL}/drawing" '
         'Target="../drawings/drawing1.xml"/></Relationships>'),
        ("xl/drawings/drawing1.xml", drawing),
        ("xl/drawings/_rels/drawing1.xml.rels",
         f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" Type="{REL}/image" '
         'Target="../media/image1.png"/></Relationships>'),
    ]
    write_package(path, parts)
    with zipfile.ZipFile(path, "a") as z:
        z.writestr("xl/media/image1.png", png())


def make_phonetic(path):
    shared = (f'<sst xmlns="{MAIN}" count="{len(PHONETIC)}" uniqueCount="{len(PHONETIC)}">' +
              "".join(f"<si>{s}</si>" for s in PHONETIC) + "</sst>")
    cells = "".join(f'<row r="{i + 1}"><c r="A{i + 1}" t="s"><v>{i}</v></c></row>'
                    for i in range(len(PHONETIC)))
    parts = [("[Content_Types].xml", content_types(
        '<Override PartName="/xl/sharedStrings.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'))]
    parts += workbook_parts("Nomi", f'<Relationship Id="rId2" Type="{REL}/sharedStrings" '
                                    'Target="sharedStrings.xml"/>')
    parts += [
        ("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN}"><sheetData>{cells}</sheetData></worksheet>'),
        ("xl/sharedStrings.xml", shared),
    ]
    write_package(path, parts)


def make_described_ods(path):
    """The pictures of described.xlsx on an ODS sheet, each frame anchored to
    a cell with its title and description."""
    frames = "".join(
        f'<table:table-row><table:table-cell><draw:frame draw:name="Immagine {i + 1}" '
        'svg:width="4cm" svg:height="2cm" svg:x="0.5cm" svg:y="0.2cm" table:end-cell-address='
        f'"Foto.C{i + 2}" table:end-x="0cm" table:end-y="0cm"><draw:image xlink:href="Pictures/image1.png" '
        'xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>'
        f'<svg:title>{escape(title)}</svg:title><svg:desc>{escape(descr)}</svg:desc></draw:frame>'
        '</table:table-cell></table:table-row>' for i, (title, descr) in enumerate(PICTURES))
    office = "urn:oasis:names:tc:opendocument:xmlns"
    content = (f'<office:document-content xmlns:office="{office}:office:1.0" '
               f'xmlns:table="{office}:table:1.0" xmlns:draw="{office}:drawing:1.0" '
               f'xmlns:svg="{office}:svg-compatible:1.0" xmlns:text="{office}:text:1.0" '
               'xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3"><office:body>'
               '<office:spreadsheet><table:table table:name="Foto"><table:table-column '
               'table:number-columns-repeated="3"/><table:table-row><table:table-cell '
               'office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>'
               f'</table:table-row>{frames}</table:table></office:spreadsheet></office:body>'
               '</office:document-content>')
    manifest = (f'<manifest:manifest xmlns:manifest="{office}:manifest:1.0" manifest:version="1.3">'
                '<manifest:file-entry manifest:full-path="/" manifest:media-type='
                '"application/vnd.oasis.opendocument.spreadsheet"/><manifest:file-entry '
                'manifest:full-path="content.xml" manifest:media-type="text/xml"/><manifest:file-entry '
                'manifest:full-path="Pictures/image1.png" manifest:media-type="image/png"/>'
                '</manifest:manifest>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml", manifest)
        z.writestr("content.xml", content)
        z.writestr("Pictures/image1.png", png())


def facts_of(doc):
    pictures, cells = [], {}
    sheets = doc.Sheets
    for i in range(sheets.Count):
        sheet = sheets.getByIndex(i)
        page = sheet.DrawPage
        for j in range(page.Count):
            shape = page.getByIndex(j)
            if shape.ShapeType == "com.sun.star.drawing.GraphicObjectShape":
                pictures.append([sheet.Name, shape.Title, shape.Description])
        cursor = sheet.createCursor()
        cursor.gotoEndOfUsedArea(False)
        end = cursor.RangeAddress
        for row in range(end.EndRow + 1):
            for col in range(end.EndColumn + 1):
                text = sheet.getCellByPosition(col, row).String
                if text:
                    cells[f"{sheet.Name}!{chr(65 + col)}{row + 1}"] = text
    return {"pictures": pictures, "cells": cells}


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        os.makedirs(sys.argv[2], exist_ok=True)
        make_described(os.path.join(sys.argv[2], "described.xlsx"))
        make_described_ods(os.path.join(sys.argv[2], "described.ods"))
        make_phonetic(os.path.join(sys.argv[2], "phonetic.xlsx"))
        return
    if len(sys.argv) >= 4 and sys.argv[1] == "facts":
        from lo_session import each_document
        print(json.dumps(each_document(sys.argv[2], sys.argv[3:], facts_of), ensure_ascii=False))
        return
    sys.exit("usage: lo_described_pictures.py make OUT_DIR | facts PROFILE_DIR FILE...")


if __name__ == "__main__":
    main()
