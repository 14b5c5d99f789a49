#!/usr/bin/python3
"""Reads a .docx or .xlsx file with python-docx or openpyxl and prints what the export tests
check, as one JSON object. Usage: office_facts.py FILE"""
import json
import sys


def _has_numbering(d):
    try:
        d.part.numbering_part
        return True
    except NotImplementedError:
        return False


def docx_facts(path):
    import docx
    from docx.oxml.ns import qn, nsmap
    from docx.shared import Emu

    namespaces = {"w": nsmap["w"]}

    d = docx.Document(path)
    section = d.sections[0]

    def attr(element, path, name="val"):
        found = element.find(path, namespaces) if element is not None else None
        return found.get(qn("w:" + name)) if found is not None else None

    numbering = d.part.numbering_part.element if _has_numbering(d) else None

    def list_level(p):
        num_id, level = attr(p._p, "w:pPr/w:numPr/w:numId"), attr(p._p, "w:pPr/w:numPr/w:ilvl")
        if num_id is None or numbering is None:
            return None
        abstract = attr(numbering, f"w:num[@w:numId='{num_id}']/w:abstractNumId")
        lvl = numbering.find(f"w:abstractNum[@w:abstractNumId='{abstract}']/w:lvl[@w:ilvl='{level}']", namespaces)
        return {"level": int(level or 0), "format": attr(lvl, "w:numFmt"), "text": attr(lvl, "w:lvlText")}

    def run(r):
        return {
            "text": r.text,
            "bold": bool(r.bold),
            "italic": bool(r.italic),
            "underline": bool(r.underline),
            "font": r.font.name,
            "fill": attr(r._r, "w:rPr/w:shd", "fill"),
        }

    def paragraph(p):
        return {
            "text": p.text,
            "style": p.style.name if p.style is not None else "",
            "pageBreakBefore": bool(p.paragraph_format.page_break_before),
            "runs": [run(r) for r in p.runs],
            "list": list_level(p),
            "fill": attr(p._p, "w:pPr/w:shd", "fill"),
            "alignment": attr(p._p, "w:pPr/w:jc"),
            "borderTop": attr(p._p, "w:pPr/w:pBdr/w:top", "color"),
            "borderBottom": attr(p._p, "w:pPr/w:pBdr/w:bottom", "color"),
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
