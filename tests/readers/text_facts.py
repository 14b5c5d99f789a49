"""Reads a flashcard CSV file with Python's csv module or a calendar with icalendar, and prints
what it found as JSON: the rows, or each event with its times in the time zone given."""
import csv
import json
import sys
from datetime import timezone


def csv_rows(path):
    # utf-8-sig drops the byte-order mark card programs expect; newline="" lets csv see CR LF.
    with open(path, encoding="utf-8-sig", newline="") as f:
        return {"rows": list(csv.reader(f))}


def calendar_facts(path, zone):
    import icalendar
    from dateutil import tz

    local = tz.gettz(zone) if zone else timezone.utc
    with open(path, "rb") as f:
        cal = icalendar.Calendar.from_ical(f.read())
    events = []
    for e in cal.walk("VEVENT"):
        start = e.decoded("DTSTART")
        end = e.decoded("DTEND")
        events.append({
            "uid": str(e.get("UID")),
            "summary": str(e.get("SUMMARY")),
            "description": str(e.get("DESCRIPTION")) if e.get("DESCRIPTION") is not None else None,
            "start": start.astimezone(local).strftime("%Y-%m-%d %H:%M"),
            "minutes": int((end - start).total_seconds() // 60),
        })
    return {"name": str(cal.get("X-WR-CALNAME")), "events": events}


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    facts = csv_rows(path) if kind == "csv" else calendar_facts(path, sys.argv[3] if len(sys.argv) > 3 else "")
    print(json.dumps(facts))
