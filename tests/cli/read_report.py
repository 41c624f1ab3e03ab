#!/usr/bin/env python3
"""Reads a report of zembrak-tester-cli back for the tests, as a consumer would.

  read_report.py json SCHEMA FILE   validates FILE against SCHEMA (exit 3 when it does not
                                    hold), then prints its figures as key<TAB>value lines
  read_report.py junit FILE         parses FILE with xml.etree and prints its test cases,
                                    their properties and their figures (CASE.out)
"""
import json
import sys
import xml.etree.ElementTree as ET


def flat(prefix, value, out):
    if isinstance(value, dict):
        for k, v in value.items():
            flat(f"{prefix}.{k}" if prefix else k, v, out)
    elif isinstance(value, list):
        out.append(f"{prefix}.count\t{len(value)}")
        for i, v in enumerate(value):
            flat(f"{prefix}.{i}", v, out)
    elif value is None:
        out.append(f"{prefix}\tnull")
    elif isinstance(value, bool):
        out.append(f"{prefix}\t{'true' if value else 'false'}")
    else:
        out.append(f"{prefix}\t{value}")


def read_json(schema_path, path):
    import jsonschema

    with open(schema_path) as f:
        schema = json.load(f)
    with open(path) as f:
        report = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    errors = list(cls(schema).iter_errors(report))
    if errors:
        for e in errors:
            print(f"schema: {list(e.absolute_path)}: {e.message}", file=sys.stderr)
        return 3
    # Directions keyed by name rather than place, so the tests read them plainly; a sweep's
    # steps hold entries of their own.
    entries = list(report.get("pairs", []))
    for step in report.get("steps", []):
        entries += step["pairs"]
    for pair in entries:
        pair["by"] = {d["direction"]: d for d in pair.pop("directions")}
    out = []
    flat("", report, out)
    print("\n".join(out))
    return 0


def read_junit(path):
    root = ET.parse(path).getroot()
    suite = root.find("testsuite") if root.tag == "testsuites" else root
    print(f"tests\t{suite.get('tests')}")
    print(f"failures\t{suite.get('failures')}")
    print(f"errors\t{suite.get('errors')}")
    print(f"skipped\t{suite.get('skipped') or 0}")
    for case in suite.iter("testcase"):
        verdict = "pass"
        if case.find("failure") is not None:
            verdict = "failure"
        elif case.find("error") is not None:
            verdict = "error"
        elif case.find("skipped") is not None:
            verdict = "skipped"
        name = f"case.{case.get('classname')}.{case.get('name')}"
        print(f"{name}\t{verdict}")
        for prop in case.iter("property"):
            print(f"{name}.{prop.get('name')}\t{prop.get('value')}")
        out = case.find("system-out")
        if out is not None:
            print(f"{name}.out\t{' '.join((out.text or '').split())}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "json":
        sys.exit(read_json(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "junit":
        sys.exit(read_junit(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
