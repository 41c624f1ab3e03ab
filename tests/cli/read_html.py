#!/usr/bin/env python3
"""Reads the runner's HTML page back for the tests, as a browser's parser would, and holds
it against the JSON report of the same run.

  read_html.py check PAGE JSON    prints its counts as key<TAB>value lines (plots, series,
                                  fields, checked); exit 0 when the page is whole, fetches
                                  nothing, draws every plot the run calls for, and every figure
                                  it carries (and shows) is the JSON's; exit 1 with what differs
                                  on standard error
  read_html.py check PAGE -       the same without a JSON report (the window's page): the page
                                  alone, its plots present and drawn
  read_html.py fields PAGE        prints every figure the page carries as key<TAB>value lines,
                                  keyed by its place in the JSON (PATH) with the exact value,
                                  and PATH.shown with the words a reader sees
"""
import json
import math
import re
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}
# Elements that fetch or run something: a page for people needs none of them.
FORBIDDEN = {"script", "link", "iframe", "img", "object", "embed", "frame", "audio", "video",
             "source", "base", "image", "use", "foreignobject"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []  # (tag, attrs, data-json base, text parts)
        self.errors = []
        self.fields = []  # (base, field, value, text)
        self.series = []  # (base, key, xs, ys, drawn elements)
        self.plots = 0
        self.doctype = False
        self.charset = False

    def base(self):
        for tag, attrs, base, _ in reversed(self.stack):
            if base is not None:
                return base
        return ""

    def handle_decl(self, decl):
        self.doctype = self.doctype or decl.lower() == "doctype html"

    def check_attrs(self, tag, attrs):
        if tag in FORBIDDEN:
            self.errors.append(f"<{tag}> has no place in a self-contained page")
        for name, value in attrs.items():
            v = (value or "").lower()
            if name.startswith("on"):
                self.errors.append(f"<{tag} {name}>: a script")
            if "://" in v or "url(" in v or v.startswith("javascript:") or \
                    (name in ("href", "src", "xlink:href") and not v.startswith("#")):
                self.errors.append(f"<{tag} {name}={value!r}>: fetches something")
        if tag == "meta" and (attrs.get("charset") or "").lower() == "utf-8":
            self.charset = True

    def handle_starttag(self, tag, attrs_list):
        attrs = dict(attrs_list)
        self.check_attrs(tag, attrs)
        if tag == "svg" and "plot" in (attrs.get("class") or "").split():
            self.plots += 1
        if tag in VOID:
            return
        self.stack.append((tag, attrs, attrs.get("data-json"), []))

    def handle_startendtag(self, tag, attrs_list):
        attrs = dict(attrs_list)
        self.check_attrs(tag, attrs)
        self.count_drawn(tag, attrs)

    def count_drawn(self, tag, attrs):
        # Lines, rings and bars inside a series: what the browser will draw of it.
        for t, a, _, parts in reversed(self.stack):
            if t == "g" and "data-series" in a:
                a.setdefault("_drawn", 0)
                a["_drawn"] += 1
                break

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack:
            self.errors.append(f"</{tag}> closes nothing")
            return
        top, attrs, _, parts = self.stack.pop()
        if top != tag:
            self.errors.append(f"</{tag}> closes <{top}>")
            return
        text = "".join(parts)
        if self.stack:
            self.stack[-1][3].append(text)
        if tag in ("circle", "path", "rect", "polyline", "line"):
            self.count_drawn(tag, attrs)
        if "data-field" in attrs:
            self.fields.append((self.base(), attrs["data-field"], attrs.get("data-v"),
                                " ".join(text.split())))
        if tag == "g" and "data-series" in attrs:
            self.series.append((self.base_of(attrs), attrs["data-series"],
                                numbers(attrs.get("data-x", "")), numbers(attrs.get("data-y", "")),
                                attrs.get("_drawn", 0)))

    def base_of(self, _attrs):
        return self.base()

    def handle_data(self, data):
        if self.stack:
            self.stack[-1][3].append(data)


def numbers(text):
    return [float(v) for v in text.split()]


def at(report, path):
    value = report
    for part in path.split(".") if path else []:
        if isinstance(value, list):
            value = value[int(part)]
        elif isinstance(value, dict):
            if part not in value:
                raise KeyError(path)
            value = value[part]
        else:
            raise KeyError(path)
    return value


UNITS = {"B/s": 1, "kB/s": 1e3, "MB/s": 1e6, "GB/s": 1e9, "ms": 1, "s": 1, "%": 0.01}


def shown_matches(text, value):
    """Whether the words on the page say the value: a figure with its unit to the digits
    shown, a count exactly."""
    m = re.fullmatch(r"(-?\d+(?:\.(\d+))?) ?(B/s|kB/s|MB/s|GB/s|ms|s|%)", text)
    if m:
        digits = len(m.group(2) or "")
        scale = UNITS[m.group(3)]
        return abs(float(m.group(1)) * scale - value) <= 0.5 * 10 ** -digits * scale * 1.0001
    if re.fullmatch(r"\d+", text):
        return int(text) == value
    return True


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return a == b or (isinstance(b, float) and abs(a - b) <= 1e-9 * max(abs(a), abs(b)))


def shown(text):
    """A text of the JSON as the page shows it: what HTML and XML cannot carry or a reader
    should not meet (controls but tab and line ends, noncharacters, marks that reorder text)
    as an escape."""
    out = []
    for ch in text:
        c = ord(ch)
        hidden = ((c < 0x20 and ch not in "\t\n\r") or 0x7f <= c <= 0x9f or
                  0xfdd0 <= c <= 0xfdef or (c & 0xfffe) == 0xfffe or
                  c in (0x61c, 0x200e, 0x200f) or 0x202a <= c <= 0x202e or 0x2066 <= c <= 0x2069)
        if not hidden:
            out.append(ch)
        elif c < 0x80:
            out.append("\\x%02x" % c)
        elif c <= 0xffff:
            out.append("\\u%04x" % c)
        else:
            out.append("\\U%08x" % c)
    return "".join(out)


def num(v):
    return float("nan") if v is None else float(v)


def expect_direction(d):
    iv = d["intervals"]
    s = d["summary"]
    want = {
        "rate": ([i["end_s"] for i in iv], [i["rate_Bps"] if i["observed"] else None for i in iv]),
        "latency-median": ([i["end_s"] for i in iv],
                           [(i["latency_ms"] or {}).get("median") for i in iv]),
        "latency-max": ([i["end_s"] for i in iv], [(i["latency_ms"] or {}).get("max") for i in iv]),
    }
    h = s.get("latency_histogram", [])
    want["latency-histogram"] = ([b["low_ms"] for b in h] + ([h[-1]["high_ms"]] if h else []),
                                 [b["count"] for b in h])
    if s["line_ceiling_Bps"] > 0:
        want["line-ceiling"] = ([], [s["line_ceiling_Bps"]])
    if s["pace_ceiling_Bps"] is not None:
        want["pace-ceiling"] = ([], [s["pace_ceiling_Bps"]])
    return {k: ([num(v) for v in x], [num(v) for v in y]) for k, (x, y) in want.items()}


def expect_sweep(report):
    lines = []
    for step in report["steps"]:
        for p, pair in enumerate(step["pairs"]):
            for d in pair["directions"]:
                key = (step["frame"], p, d["direction"])
                if key not in lines:
                    lines.append(key)
    want = {}
    for frame, p, direction in lines:
        xs, share, latency = [], [], []
        for step in report["steps"]:
            if step["frame"] != frame or p >= len(step["pairs"]):
                continue
            for d in step["pairs"][p]["directions"]:
                if d["direction"] == direction:
                    xs.append(step["baud"])
                    share.append(d["summary"]["line_share"])
                    latency.append((d["summary"]["latency_ms"] or {}).get("median"))
        key = f"{frame}:{p}:{direction}"
        want["share:" + key] = (xs, share)
        want["latency:" + key] = (xs, latency)
    want["line-ceiling"] = ([], [1])
    refused = [s["baud"] for s in report["steps"] if s["result"] == "refused"]
    failed_share, failed_latency = [], []
    for s in report["steps"]:
        if s["result"] in ("pass", "refused"):
            continue
        marks = [d for pair in s["pairs"] for d in pair["directions"] if d["result"] != "pass"]
        for d in marks:
            # A direction with no rate is marked on the axis.
            failed_share.append((s["baud"], d["summary"]["line_share"] or 0))
            failed_latency.append((s["baud"], (d["summary"]["latency_ms"] or {}).get("median", 0)))
        if not marks:
            failed_share.append((s["baud"], 0))
            failed_latency.append((s["baud"], 0))
    return ({k: ([num(v) for v in x], [num(v) for v in y]) for k, (x, y) in want.items()},
            refused, failed_share, failed_latency)


def check(page_path, json_path):
    page = Page()
    with open(page_path, encoding="utf-8", errors="strict") as f:
        page.feed(f.read())
    page.close()
    errors = list(page.errors)
    if page.stack:
        errors.append("left open: " + " ".join(t for t, *_ in page.stack))
    if not page.doctype:
        errors.append("no <!DOCTYPE html>")
    if not page.charset:
        errors.append('no <meta charset="utf-8">')
    for base, key, xs, ys, drawn in page.series:
        if any(not math.isnan(y) for y in ys) and drawn == 0:
            errors.append(f"{base} {key}: has values but nothing is drawn")

    checked = 0
    if json_path != "-":
        with open(json_path) as f:
            report = json.load(f)
        for base, field, value, text in page.fields:
            path = f"{base}.{field}" if base else field
            try:
                want = at(report, path)
            except (KeyError, IndexError, ValueError):
                errors.append(f"{path}: on the page, not in the JSON")
                continue
            checked += 1
            if want is None:
                ok = value == "null"
            elif isinstance(want, bool):
                ok = value == ("true" if want else "false")
            elif isinstance(want, (int, float)):
                ok = value not in (None, "null") and same(float(value), float(want))
                if ok and not shown_matches(text, float(want)):
                    errors.append(f"{path}: shows {text!r} for {want}")
            else:
                ok = value == shown(want)
            if not ok:
                errors.append(f"{path}: page {value!r}, JSON {want!r}")

        series = {}
        for base, key, xs, ys, _ in page.series:
            series.setdefault(base, {})[key] = (xs, ys)
        entries = [("pairs.%d" % i, p) for i, p in enumerate(report.get("pairs", []))]
        for s, step in enumerate(report.get("steps", [])):
            entries += [("steps.%d.pairs.%d" % (s, i), p) for i, p in enumerate(step["pairs"])]
        for path, pair in entries:
            for i, d in enumerate(pair["directions"]):
                where = f"{path}.directions.{i}"
                got = series.get(where, {})
                for key, (xs, ys) in expect_direction(d).items():
                    checked += 1
                    if key not in got:
                        errors.append(f"{where}: no {key} plot")
                    elif len(got[key][1]) != len(ys) or not all(map(same, got[key][1], ys)) or \
                            (xs and not all(map(same, got[key][0], xs))):
                        errors.append(f"{where} {key}: page {got[key]}, JSON {(xs, ys)}")
        if "steps" in report:
            want, refused, failed_share, failed_latency = expect_sweep(report)
            got = series.get("", {})
            for key, (xs, ys) in want.items():
                checked += 1
                if got.get(key) != (xs, ys) and not (
                        key in got and len(got[key][1]) == len(ys) and
                        all(map(same, got[key][1], ys)) and got[key][0] == xs):
                    errors.append(f"sweep {key}: page {got.get(key)}, JSON {(xs, ys)}")
            marks = [(k, x, y) for b, k, x, y, _ in page.series if b == "" and
                     k in ("refused", "failed")]
            checked += 1
            if [m[1] for m in marks if m[0] == "refused"] != [[float(b) for b in refused]] * 2:
                errors.append(f"sweep refused marks: page {marks}, JSON {refused}")
            failed = [list(zip(m[1], m[2])) for m in marks if m[0] == "failed"]
            checked += 1
            if len(failed) != 2 or \
                    [(float(b), num(v)) for b, v in failed_share] != failed[0] or \
                    [(float(b), num(v)) for b, v in failed_latency] != failed[1]:
                errors.append(f"sweep failed marks: page {failed}, JSON {failed_share} "
                              f"{failed_latency}")

    print(f"plots\t{page.plots}\nseries\t{len(page.series)}\nfields\t{len(page.fields)}\n"
          f"checked\t{checked}")
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    return 0


def fields(page_path):
    """The page's figures as a test reads the window's page, which has no JSON beside it."""
    page = Page()
    with open(page_path, encoding="utf-8", errors="strict") as f:
        page.feed(f.read())
    page.close()
    out = []
    for base, field, value, text in page.fields:
        path = f"{base}.{field}" if base else field
        out.append(f"{path}\t{value}")
        out.append(f"{path}.shown\t{text}")
    print("\n".join(out))
    if page.errors:
        print("\n".join(page.errors), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "fields":
        sys.exit(fields(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
