"""Prints what openpyxl reads from an .xlsx file, one tab-separated fact a line:

  sheet <name>                 (each sheet, in order; facts below are of the first)
  prop <name> <value>          page setup and print titles
  width <column letter> <width>
  cell <coordinate> <data type> <value> <bold> <font rgb> <bottom border> <number format> <is date>

With --parts it prints instead, for every member of the file's zip archive in
order, its name and its bytes in hexadecimal:

  part <name> <hex>
"""
import sys
import zipfile

if sys.argv[1] == "--parts":
    with zipfile.ZipFile(sys.argv[2]) as archive:
        for name in archive.namelist():
            print("part\t%s\t%s" % (name, archive.read(name).hex()))
    sys.exit(0)

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
for name in book.sheetnames:
    print("sheet\t" + name)
sheet = book.worksheets[0]
setup = sheet.page_setup
print("prop\torientation\t%s" % setup.orientation)
print("prop\tfitToWidth\t%s" % setup.fitToWidth)
print("prop\tfitToHeight\t%s" % setup.fitToHeight)
print("prop\tpaperSize\t%s" % setup.paperSize)
props = sheet.sheet_properties.pageSetUpPr
print("prop\tfitToPage\t%s" % (props.fitToPage if props is not None else None))
print("prop\tprint_title_rows\t%s" % sheet.print_title_rows)
print("prop\tmax_row\t%s" % sheet.max_row)
print("prop\tmax_column\t%s" % sheet.max_column)
for letter, dimension in sorted(sheet.column_dimensions.items()):
    if dimension.width:
        print("width\t%s\t%s" % (letter, dimension.width))
for row in sheet.iter_rows():
    for cell in row:
        if cell.value is None and cell.style_id == 0:
            continue
        value = cell.value
        if hasattr(value, "isoformat"):
            value = value.isoformat()
        color = cell.font.color.rgb if cell.font.color is not None else None
        if not isinstance(color, str):
            color = "theme"  # the automatic colour
        print("cell\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s" % (
            cell.coordinate, cell.data_type, value, bool(cell.font.b), color,
            cell.border.bottom.style, cell.number_format, cell.is_date))
