# Lists the stroked Path elements (with a Data attribute) of the XPS
# packages named on the command line, read with python's zipfile and
# ElementTree: one line per Path, fields separated by U+001F: Data,
# StrokeThickness, StrokeDashArray, StrokeDashOffset, StrokeDashCap,
# StrokeStartLineCap, StrokeEndLineCap, StrokeLineJoin, StrokeMiterLimit
# (empty when absent).
import sys
import zipfile
import xml.etree.ElementTree as ET

FIELDS = ["Data", "StrokeThickness", "StrokeDashArray", "StrokeDashOffset", "StrokeDashCap", "StrokeStartLineCap",
          "StrokeEndLineCap", "StrokeLineJoin", "StrokeMiterLimit"]
for path in sys.argv[1:]:
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if not name.lower().endswith(".fpage"):
                continue
            for el in ET.fromstring(z.read(name)).iter():
                if isinstance(el.tag, str) and el.tag.endswith("}Path") and "Stroke" in el.attrib \
                        and "Data" in el.attrib and not el.attrib["Data"].startswith("{"):
                    print("\x1f".join(el.attrib.get(f, "") for f in FIELDS))
