#!/usr/bin/python3
"""Reads a .docx or .xlsx file with python-docx or openpyxl and prints what the export tests
check, as one JSON object. Usage: office_facts.py FILE"""
import json
import sys


def docx_facts(path):
    import docx
    from docx.shared import Emu

    d = docx.Document(path)
    section = d.sections[0]

    def paragraph(p):
        return {
            "text": p.text,
            "style": p.style.name if p.style is not None else "",
            "pageBreakBefore": bool(p.paragraph_format.page_break_before),
        }

    return {
        "pageSize": [section.page_width, section.page_height],
        "paragraphs": [paragraph(p) for p in d.paragraphs],
        "header": [p.text for p in section.header.paragraphs],
        "footer": [p.text for p in section.footer.paragraphs],
        "headerFields": section.header._element.xml.count("PAGE"),
        "footerFields": section.footer._element.xml.count("PAGE"),
        "tables": [
            {
                "columns": len(t.columns),
                "rows": [[c.text for c in r.cells] for r in t.rows],
                "everyCellHasParagraph": all(len(c.paragraphs) > 0 for r in t.rows for c in r.cells),
            }
            for t in d.tables
        ],
        # EMU to pixels at 96 per inch.
        "pictures": [[round(Emu(s.width) / 9525), round(Emu(s.height) / 9525)] for s in d.inline_shapes],
        "creator": d.core_properties.author,
    }


def xlsx_facts(path):
    import openpyxl

    wb = openpyxl.load_workbook(path)
    sheets = []
    for ws in wb.worksheets:
        rows = [[("" if v is None else str(v)) for v in row] for row in ws.iter_rows(values_only=True)]
        widths = [ws.column_dimensions[openpyxl.utils.get_column_letter(i + 1)].width for i in range(ws.max_column)]
        sheets.append({
            "name": ws.title,
            "rows": rows,
            "headerBold": [bool(c.font and c.font.bold) for c in ws[1]],
            "widths": widths,
        })
    return {"creator": wb.properties.creator, "sheets": sheets}


def main():
    path = sys.argv[1]
    facts = docx_facts(path) if path.endswith(".docx") else xlsx_facts(path)
    json.dump(facts, sys.stdout, ensure_ascii=False)


main()
