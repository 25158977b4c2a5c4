"""LibreOffice tells what it finds in presentations (PPTX or ODP).

  /usr/bin/python3 lo_deck_facts.py [--pdf-pages] PROFILE_DIR FILE...

Starts one headless soffice with its own profile, loads each file and prints
one JSON object: file name -> {
  "width", "height": the slide size in 1/100 mm,
  "author", "title": the document properties,
  "pdf_pages": with --pdf-pages, the pages of the PDF LibreOffice exports,
  "slides": [{
    "name": the slide's name,
    "hidden": whether the slide is left out of the show,
    "background": "#RRGGBB" of a solid background (the slide's, else its
                  master's), null when there is none,
    "notes": the text of the notes placeholder,
    "master": the name of the slide's master page,
    "master_texts": the texts of the master page's shapes,
    "master_shapes": the number of shapes on the master page,
    "master_pictures": the sizes (width x height, in whole mm) of its pictures,
    "master_charts": the facts of its charts, as of a slide's shapes,
    "transition": {"type", "subtype", "effect"} of the slide transition (0s
                  and "NONE" for none),
    "shapes": [{"type", "name", "x", "y", "w", "h" (1/100 mm), "text",
                "fill": "#RRGGBB" of a solid fill or null,
                "rotation": in 1/100 degree, "line": the line style ("NONE",
                "SOLID", "DASH"), "description", "title",
                "urls": the hyperlink URLs of its text, in order,
                "paragraphs": [{"text", "color" (CharColor of its first
                                portion, -1 for automatic), "mark": "bullet",
                                "number" or null, "level", "portions":
                                [{"text", "italic", "underline", "strike",
                                  "color", "height", "bold", "font"}]}],
                "members": for a group, the facts of each member shape,
                           with "adjust": the alignment of each paragraph
                           (3 centred) and "line_color": "#RRGGBB",
                "table": rows of cell texts by grid position (covered
                         places of a merge are ""), for tables,
                "cells": rows of {"text", "fill", "color", "bold", "italic",
                         "align", "span": [columns, rows], "border": the
                         widths of the top, bottom, left and right lines},
                "chart": [{"name", "color": "#RRGGBB", "values"} of each data
                         series], "chart_types": the chart types,
                         "chart_stacked": whether its series stand
                         stacked, "chart_across": whether its bars lie
                         across, "chart_legend": where its legend stands
                         ("LINE_END", ...; "none" when it shows none),
                         for charts}]}]}.
"""
import json
import os
import subprocess
import sys
import tempfile

import uno

from lo_session import each_document, props

# com.sun.star.style.NumberingType
NUMBER_NONE, CHAR_SPECIAL, BITMAP = 5, 6, 8


def hex_color(value):
    return "#%06X" % (value & 0xFFFFFF)


def fill_of(props):
    try:
        if props.FillStyle.value != "SOLID":
            return None
        return hex_color(props.FillColor)
    except Exception:
        return None


def background_of(page):
    for source in (page, getattr(page, "MasterPage", None)):
        if source is None:
            continue
        try:
            background = source.Background
        except Exception:
            continue
        if background is not None:
            color = fill_of(background)
            if color:
                return color
    return None


def portion_facts(portion):
    def get(name, default=None):
        try:
            return getattr(portion, name)
        except Exception:
            return default
    posture = get("CharPosture")
    strike = get("CharStrikeout", 0)
    return {
        "text": portion.getString(),
        "italic": posture is not None and posture.value in ("ITALIC", "OBLIQUE"),
        "underline": get("CharUnderline", 0) != 0,
        "strike": strike not in (0, 3),  # NONE, DONTKNOW
        "color": get("CharColor", -1),
        "height": round(get("CharHeight", 0) or 0, 1),
        "bold": (get("CharWeight", 100) or 100) > 100,
        "font": get("CharFontName", ""),
    }


def urls_of(shape):
    out = []
    try:
        enum = shape.getText().createEnumeration()
    except Exception:
        return out
    while enum.hasMoreElements():
        portions = enum.nextElement().createEnumeration()
        while portions.hasMoreElements():
            portion = portions.nextElement()
            try:
                if portion.TextPortionType == "TextField" and portion.TextField is not None:
                    field = portion.TextField
                    if field.supportsService("com.sun.star.text.textfield.URL"):
                        out.append(field.URL)
                        continue
            except Exception:
                pass
            try:
                if portion.HyperLinkURL:
                    out.append(portion.HyperLinkURL)
            except Exception:
                pass
    return out


def paragraphs_of(shape):
    out = []
    try:
        enum = shape.getText().createEnumeration()
    except Exception:
        return out
    while enum.hasMoreElements():
        para = enum.nextElement()
        text = para.getString()
        color = -1
        portions_out = []
        try:
            portions = para.createEnumeration()
            while portions.hasMoreElements():
                portion = portions.nextElement()
                if portion.getString():
                    if not portions_out:
                        color = portion.CharColor
                    portions_out.append(portion_facts(portion))
        except Exception:
            pass
        mark, level = None, 0
        try:
            level = para.NumberingLevel
            if para.NumberingIsNumber:
                rule = {p.Name: p.Value for p in para.NumberingRules.getByIndex(level)}
                kind = rule.get("NumberingType")
                if kind in (CHAR_SPECIAL, BITMAP):
                    mark = "bullet"
                elif kind is not None and kind != NUMBER_NONE:
                    mark = "number"
        except Exception:
            pass
        out.append({"text": text, "color": color, "mark": mark, "level": level,
                    "portions": portions_out})
    return out


def table_of(shape):
    model = shape.Model
    rows, cols = model.Rows.Count, model.Columns.Count
    grid = []
    for r in range(rows):
        row = []
        for c in range(cols):
            cell = model.getCellByPosition(c, r)
            row.append("" if getattr(cell, "IsMerged", False) else cell.getString())
        grid.append(row)
    return grid


def cells_of(shape):
    model = shape.Model
    rows, cols = model.Rows.Count, model.Columns.Count
    covered = set()
    grid = []
    for r in range(rows):
        row = []
        for c in range(cols):
            cell = model.getCellByPosition(c, r)
            if (c, r) in covered or getattr(cell, "IsMerged", False):
                row.append(None)
                continue
            span = [getattr(cell, "ColumnSpan", 1), getattr(cell, "RowSpan", 1)]
            for dc in range(span[0]):
                for dr in range(span[1]):
                    if dc or dr:
                        covered.add((c + dc, r + dr))
            facts = {"text": cell.getString(), "fill": fill_of(cell), "color": -1, "bold": False,
                     "italic": False, "align": None, "span": span, "border": []}
            for side in ("TopBorder", "BottomBorder", "LeftBorder", "RightBorder"):
                try:
                    line = getattr(cell, side)
                    facts["border"].append(line.LineWidth)
                except Exception:
                    facts["border"].append(None)
            try:
                # The look of the cell's first character.
                cursor = cell.getText().createTextCursor()
                cursor.gotoStart(False)
                if cursor.goRight(1, True):
                    facts["align"] = {0: "left", 1: "right", 2: "left", 3: "center"}.get(
                        int(cursor.ParaAdjust))
                    facts["color"] = cursor.CharColor
                    facts["bold"] = cursor.CharWeight > 100
                    facts["italic"] = cursor.CharPosture.value in ("ITALIC", "OBLIQUE")
            except Exception:
                pass
            row.append(facts)
        grid.append(row)
    return grid


def chart_types_of(shape):
    try:
        model = shape.Model
        out = []
        for system in model.getFirstDiagram().getCoordinateSystems():
            for chart_type in system.getChartTypes():
                out.append(chart_type.getChartType().split(".")[-1])
        return out
    except Exception:
        return []


def chart_stacked_of(shape):
    try:
        for system in shape.Model.getFirstDiagram().getCoordinateSystems():
            for chart_type in system.getChartTypes():
                for one in chart_type.getDataSeries():
                    if one.StackingDirection.value != "NO_STACKING":
                        return True
    except Exception:
        pass
    return False


def chart_across_of(shape):
    """Whether a chart's bars lie across (its x and y axes swapped)."""
    try:
        for system in shape.Model.getFirstDiagram().getCoordinateSystems():
            if system.getPropertyValue("SwapXAndYAxis"):
                return True
    except Exception:
        pass
    return False


def chart_legend_of(shape):
    """Where a chart's legend stands, or "none" when it shows none."""
    try:
        legend = shape.Model.getFirstDiagram().getLegend()
        if legend is None or not legend.getPropertyValue("Show"):
            return "none"
        position = legend.getPropertyValue("AnchorPosition")
        return getattr(position, "value", str(position))
    except Exception:
        return None


def chart_of(shape):
    """The data series of an embedded chart, or None for another object."""
    try:
        model = shape.Model
        if model is None or not model.supportsService("com.sun.star.chart2.ChartDocument"):
            return None
        series = []
        for system in model.getFirstDiagram().getCoordinateSystems():
            for chart_type in system.getChartTypes():
                for one in chart_type.getDataSeries():
                    name = ""
                    for labeled in one.getDataSequences():
                        label = labeled.getLabel()
                        if label is not None and label.getData():
                            name = "".join(str(v) for v in label.getData())
                            break
                    values = []
                    for labeled in one.getDataSequences():
                        seq = labeled.getValues()
                        if seq is not None and seq.Role == "values-y":
                            values = [float(v) if isinstance(v, (int, float)) else None
                                      for v in seq.getData()]
                    label = one.Label
                    shown = [label.ShowNumber, label.ShowNumberInPercent, label.ShowCategoryName]
                    series.append({"name": name, "color": hex_color(one.Color), "values": values,
                                   "labels": shown})
        return series
    except Exception:
        return None


def adjust_of(shape):
    """The alignment of each paragraph of the shape's text ("CENTER", ...)."""
    out = []
    try:
        enum = shape.getText().createEnumeration()
        while enum.hasMoreElements():
            adjust = enum.nextElement().ParaAdjust
            out.append(getattr(adjust, "value", adjust))
    except Exception:
        pass
    return out


def shape_facts(shape):
    kind = shape.ShapeType
    facts = {
        "type": kind,
        "name": shape.Name,
        "x": shape.Position.X,
        "y": shape.Position.Y,
        "w": shape.Size.Width,
        "h": shape.Size.Height,
        "fill": fill_of(shape),
        "text": "",
        "paragraphs": [],
        "rotation": getattr(shape, "RotateAngle", 0),
        "line": None,
        "description": getattr(shape, "Description", ""),
        "title": getattr(shape, "Title", ""),
        "urls": [],
    }
    try:
        facts["line"] = shape.LineStyle.value
    except Exception:
        pass
    if kind == "com.sun.star.drawing.TableShape":
        facts["table"] = table_of(shape)
        facts["cells"] = cells_of(shape)
    elif kind == "com.sun.star.drawing.GroupShape":
        # A group: its members, each with its own facts and the alignment
        # of its paragraphs.
        facts["members"] = []
        for i in range(shape.Count):
            member = shape.getByIndex(i)
            member_facts = shape_facts(member)
            member_facts["adjust"] = adjust_of(member)
            member_facts["line_color"] = "#%06X" % (getattr(member, "LineColor", 0) & 0xFFFFFF)
            facts["members"].append(member_facts)
    elif kind == "com.sun.star.drawing.OLE2Shape":
        chart = chart_of(shape)
        if chart is not None:
            facts["chart"] = chart
            facts["chart_types"] = chart_types_of(shape)
            facts["chart_stacked"] = chart_stacked_of(shape)
            facts["chart_across"] = chart_across_of(shape)
            facts["chart_legend"] = chart_legend_of(shape)
    else:
        try:
            facts["text"] = shape.getString()
        except Exception:
            pass
        facts["paragraphs"] = paragraphs_of(shape)
        facts["urls"] = urls_of(shape)
    return facts


def transition_of(page):
    def get(name, default):
        try:
            value = getattr(page, name)
            return getattr(value, "value", value)
        except Exception:
            return default
    return {"type": get("TransitionType", 0), "subtype": get("TransitionSubtype", 0),
            "effect": get("Effect", "NONE")}


def master_facts(page):
    master = page.MasterPage
    texts = []
    pictures = []
    charts = []
    for i in range(master.Count):
        shape = master.getByIndex(i)
        if shape.getShapeType().endswith("GraphicObjectShape"):
            pictures.append("%dx%d" % (round(shape.Size.Width / 100), round(shape.Size.Height / 100)))
        if shape.getShapeType() == "com.sun.star.drawing.OLE2Shape":
            facts = shape_facts(shape)
            if "chart" in facts:
                charts.append(facts)
        try:
            text = shape.getString()
        except Exception:
            text = ""
        if text.strip():
            texts.append(text.strip())
    return master.Name, texts, master.Count, pictures, charts


def notes_of(page):
    texts = []
    notes = page.getNotesPage()
    for i in range(notes.Count):
        shape = notes.getByIndex(i)
        if shape.ShapeType == "com.sun.star.presentation.NotesShape":
            texts.append(shape.getString())
    return "\n".join(t for t in texts if t)


def deck_of(doc):
    pages = doc.getDrawPages()
    first = pages.getByIndex(0) if pages.Count else None
    props = doc.DocumentProperties
    out = {
        "width": first.Width if first else 0,
        "height": first.Height if first else 0,
        "author": props.Author,
        "title": props.Title,
        "slides": [],
    }
    for i in range(pages.Count):
        page = pages.getByIndex(i)
        master, master_texts, master_shapes, master_pictures, master_charts = master_facts(page)
        out["slides"].append({
            "name": page.Name,
            "hidden": not getattr(page, "Visible", True),
            "master": master,
            "master_texts": master_texts,
            "master_shapes": master_shapes,
            "master_pictures": master_pictures,
            "master_charts": master_charts,
            "transition": transition_of(page),
            "background": background_of(page),
            "notes": notes_of(page),
            "shapes": [shape_facts(page.getByIndex(j)) for j in range(page.Count)],
        })
    return out


def pdf_pages_of(doc):
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "deck.pdf")
        doc.storeToURL(uno.systemPathToFileUrl(target), props(FilterName="impress_pdf_Export"))
        info = subprocess.run(["pdfinfo", target], capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return None


def main():
    args = sys.argv[1:]
    pdf_pages = bool(args) and args[0] == "--pdf-pages"
    if pdf_pages:
        args = args[1:]
    if len(args) < 2:
        sys.exit("usage: lo_deck_facts.py [--pdf-pages] PROFILE_DIR FILE...")

    def read(doc):
        out = deck_of(doc)
        if pdf_pages:
            out["pdf_pages"] = pdf_pages_of(doc)
        return out

    print(json.dumps(each_document(args[0], args[1:], read), ensure_ascii=False))


if __name__ == "__main__":
    main()
