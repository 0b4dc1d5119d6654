"""Prints what openpyxl reads from every sheet of an .xlsx file, one
tab-separated fact a line:

  sheet <name>
  cell <sheet> <coordinate> <data type> <value> <bold>
  chart <sheet> <index> <kind> <bar direction> <title> <category order> <category format> <value order>
  series <sheet> <chart index> <values reference> <categories reference>

kind is openpyxl's class name (BarChart, LineChart); the bar direction is
"bar" (horizontal), "col" or "-" for charts without one; an axis order is
minMax or maxMin (reversed); the category format is "-" when none is set.
"""
import sys

import openpyxl


def title_text(chart):
    title = chart.title
    if title is None or title.tx is None or title.tx.rich is None:
        return ""
    return "".join(run.t for paragraph in title.tx.rich.p for run in (paragraph.r or []))


def reference(data):
    if data is None:
        return "-"
    for kind in ("numRef", "strRef"):
        ref = getattr(data, kind, None)
        if ref is not None:
            return ref.f
    return "-"


book = openpyxl.load_workbook(sys.argv[1])
for sheet in book.worksheets:
    print("sheet\t" + sheet.title)
for sheet in book.worksheets:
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
        print("chart\t%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s" % (
            sheet.title, index, type(chart).__name__, getattr(chart, "barDir", "-"), title_text(chart),
            categories.scaling.orientation, number_format, values.scaling.orientation))
        for series in chart.series:
            print("series\t%s\t%d\t%s\t%s" % (sheet.title, index, reference(series.val), reference(series.cat)))
