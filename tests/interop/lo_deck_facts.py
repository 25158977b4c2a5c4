"""LibreOffice tells what it finds in presentations (PPTX or ODP).

  /usr/bin/python3 lo_deck_facts.py PROFILE_DIR FILE...

Starts one headless soffice with its own profile, loads each file and prints
one JSON object: file name -> {
  "width", "height": the slide size in 1/100 mm,
  "author", "title": the document properties,
  "slides": [{
    "name": the slide's name,
    "background": "#RRGGBB" of a solid background (the slide's, else its
                  master's), null when there is none,
    "notes": the text of the notes placeholder,
    "shapes": [{"type", "name", "x", "y", "w", "h" (1/100 mm), "text",
                "fill": "#RRGGBB" of a solid fill or null,
                "paragraphs": [{"text", "color" (CharColor of its first
                                portion, -1 for automatic), "mark": "bullet",
                                "number" or null, "level"}],
                "table": rows of cell texts by grid position (covered
                         places of a merge are ""), for tables,
                "chart": [{"name", "color": "#RRGGBB"} of each data series],
                         for charts}]}]}.
"""
import json
import sys

from lo_session import each_document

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
        try:
            portions = para.createEnumeration()
            while portions.hasMoreElements():
                portion = portions.nextElement()
                if portion.getString():
                    color = portion.CharColor
                    break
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
        out.append({"text": text, "color": color, "mark": mark, "level": level})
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
                    series.append({"name": name, "color": hex_color(one.Color)})
        return series
    except Exception:
        return None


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
    }
    if kind == "com.sun.star.drawing.TableShape":
        facts["table"] = table_of(shape)
    elif kind == "com.sun.star.drawing.OLE2Shape":
        chart = chart_of(shape)
        if chart is not None:
            facts["chart"] = chart
    else:
        try:
            facts["text"] = shape.getString()
        except Exception:
            pass
        facts["paragraphs"] = paragraphs_of(shape)
    return facts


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
        out["slides"].append({
            "name": page.Name,
            "background": background_of(page),
            "notes": notes_of(page),
            "shapes": [shape_facts(page.getByIndex(j)) for j in range(page.Count)],
        })
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: lo_deck_facts.py PROFILE_DIR FILE...")
    print(json.dumps(each_document(sys.argv[1], sys.argv[2:], deck_of), ensure_ascii=False))


if __name__ == "__main__":
    main()
