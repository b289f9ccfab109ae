#!/usr/bin/env python3
"""Checks run records (JSON Lines, as zr90-upgrade --report writes them)
against docs/run-record.schema.json with python3-jsonschema.

    check_run_records.py FILE [--count N]

Exit status 0 when every line is one whole JSON object valid against the
schema (and, with --count, there are exactly N lines); 1 otherwise, with
the reasons on standard error."""
import json
import pathlib
import sys

import jsonschema

SCHEMA = pathlib.Path(__file__).resolve().parent.parent / "docs" / "run-record.schema.json"


def main(argv):
    path = argv[1]
    expected = int(argv[3]) if len(argv) > 3 and argv[2] == "--count" else None
    schema = json.loads(SCHEMA.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    data = pathlib.Path(path).read_bytes()
    faults = []
    if data and not data.endswith(b"\n"):
        faults.append("the file does not end with a line feed")
    lines = data.split(b"\n")[:-1] if data else []
    for number, line in enumerate(lines, 1):
        try:
            record = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            faults.append(f"line {number}: not one JSON object: {error}")
            continue
        for error in validator.iter_errors(record):
            faults.append(f"line {number}: {'/'.join(map(str, error.path))}: {error.message}")
    if expected is not None and len(lines) != expected:
        faults.append(f"{len(lines)} records, expected {expected}")
    for fault in faults:
        print(f"{path}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
