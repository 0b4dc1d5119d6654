"""Prints what openpyxl reads from every sheet of an .xlsx file, one
tab-separated fact a line:

  sheet <name>
  cell <sheet> <coordinate> <data type> <value> <bold>
  hidden <sheet> <column letter>
  chart <sheet> <index> <kind> <bar direction> <title> <category order> <category format> <value order>
        <hidden cells drawn>
  series <sheet> <chart index> <values reference> <categories reference> <categories type> <marker>

kind is openpyxl's class name (BarChart, LineChart); the bar direction is
"bar" (horizontal), "col" or "-" for charts without one; an axis order is
minMax or maxMin (reversed); the category format is "-" when none is set;
hidden cells drawn is True when the chart part does not limit the chart to
visible cells (read from its XML: openpyxl reads a missing plotVisOnly as
true, spreadsheet applications as false, and libxlsxwriter leaves it out
to draw hidden cells); the categories type is "text" (strRef), "number"
(numRef) or "-"; the marker is the series' marker symbol or "-".
"""
import re
import sys
import zipfile

import openpyxl


def title_text(chart):
    title = chart.title
    if title is None or title.tx is None or title.tx.rich is None:
        return ""
    return "".join(run.t for paragraph in title.tx.rich.p for run in (paragraph.r or []))


def categories_type(data):
    if data is None:
        return "-"
    if getattr(data, "strRef", None) is not None:
        return "text"
    if getattr(data, "numRef", None) is not None:
        return "number"
    return "-"


def marker(series):
    if series.marker is None or series.marker.symbol is None:
        return "-"
    return series.marker.symbol


def reference(data):
    if data is None:
        return "-"
    for kind in ("numRef", "strRef"):
        ref = getattr(data, kind, None)
        if ref is not None:
            return ref.f
    return "-"


def hidden_cells_drawn_by_values(path):
    """Whether each chart part draws hidden cells, by the values reference
    of its first series."""
    drawn = {}
    with zipfile.ZipFile(path) as archive:
        for name in archive.namelist():
            if not re.fullmatch(r"xl/charts/chart\d+\.xml", name):
                continue
            xml = archive.read(name).decode("utf-8")
            values = re.search(r"<c:val>.*?<c:f>(.*?)</c:f>", xml)
            if values:
                drawn[values.group(1).replace("&apos;", "'")] = '<c:plotVisOnly val="1"/>' not in xml
    return drawn


hidden_cells_drawn = hidden_cells_drawn_by_values(sys.argv[1])
book = openpyxl.load_workbook(sys.argv[1])
for sheet in book.worksheets:
    print("sheet\t" + sheet.title)
for sheet in book.worksheets:
    for letter, dimension in sorted(sheet.column_dimensions.items()):
        if dimension.hidden:
            print("hidden\t%s\t%s" % (sheet.title, letter))
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = cell.value
            if hasattr(value, "isoformat"):
                value = value.isoformat()
            print("cell\t%s\t%s\t%s\t%s\t%s" % (sheet.title, cell.coordinate, cell.data_type, value, bool(cell.font.b)))
    for index, chart in enumerate(sheet._charts):
        categories, values = chart.x_axis, chart.y_axis
        number_format = categories.numFmt.formatCode if categories.numFmt is not None else "-"
        print("chart\t%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s" % (
            sheet.title, index, type(chart).__name__, getattr(chart, "barDir", "-"), title_text(chart),
            categories.scaling.orientation, number_format, values.scaling.orientation,
            hidden_cells_drawn.get(reference(chart.series[0].val) if chart.series else "-", False)))
        for series in chart.series:
            print("series\t%s\t%d\t%s\t%s\t%s\t%s" % (sheet.title, index, reference(series.val),
                                                      reference(series.cat), categories_type(series.cat),
                                                      marker(series)))
