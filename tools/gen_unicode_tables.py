#!/usr/bin/env python3
"""Regenerates src/base/unicode_tables.inc, the character tables behind src/base/unicode.cpp.

Lower-case mappings come from the running interpreter (str.lower, i.e. its unicodedata);
Alphabetic, Cased and Case_Ignorable from DerivedCoreProperties.txt and White_Space from
PropList.txt (Debian: `apt-get install unicode-data`). The two sources must be of the same
Unicode version, so run it with an interpreter whose unicodedata.unidata_version matches the
data files (Unicode 15.0.0 is Python 3.12 with Debian bookworm's unicode-data).

    python3.12 tools/gen_unicode_tables.py [--ucd /usr/share/unicode] [--out src/base/unicode_tables.inc]
"""

import argparse
import os
import re
import sys
import unicodedata

MAX_CP = 0x10FFFF
SIGMA = 0x03A3  # lowered by context in the C++ code, not by the tables


def read_property_ranges(path, prop):
    """The merged code point ranges of one binary property of a UCD property file."""
    ranges = []
    line_re = re.compile(r"^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\w+)")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = line_re.match(line)
            if not m or m.group(3) != prop:
                continue
            lo = int(m.group(1), 16)
            hi = int(m.group(2), 16) if m.group(2) else lo
            ranges.append((lo, hi))
    return merge(ranges)


def merge(ranges):
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], hi))
        else:
            out.append((lo, hi))
    return out


def file_version(path):
    with open(path, encoding="utf-8") as f:
        m = re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline())
    return m.group(1) if m else None


def lower_mappings():
    """(single, multi): code point -> lowered code point, and code point -> lowered text, for
    every code point whose lower-case form differs from itself."""
    single, multi = {}, {}
    for cp in range(MAX_CP + 1):
        if 0xD800 <= cp <= 0xDFFF or cp == SIGMA:
            continue
        ch = chr(cp)
        low = ch.lower()
        if low == ch:
            continue
        if len(low) == 1:
            single[cp] = ord(low)
        else:
            multi[cp] = low
    return single, multi


def lower_runs(single):
    """Groups the single mappings into runs (first, count, stride, delta): every stride-th code
    point from first, count of them, lowers to itself plus delta. Stride 2 covers the
    alternating upper/lower pairs of Latin Extended, Greek, Cyrillic and the like. Runs never
    overlap (a stride-2 run only steps over unmapped code points), so a lookup needs only the
    last run starting at or before the code point."""
    runs = []
    cps = sorted(single)
    i = 0
    while i < len(cps):
        first = cps[i]
        delta = single[first] - first
        best = (1, 1)  # (count, stride)
        for stride in (1, 2):
            n = 1
            while True:
                cp = first + n * stride
                if single.get(cp, cp) - cp != delta:
                    break
                if stride == 2 and (cp - 1) in single:
                    break
                n += 1
            if n > best[0]:
                best = (n, stride)
        count, stride = best
        runs.append((first, count, stride if count > 1 else 1, delta))
        last = first + (count - 1) * stride
        while i < len(cps) and cps[i] <= last:
            i += 1
    return runs


def check_runs(runs, single):
    import bisect

    starts = [r[0] for r in runs]
    assert starts == sorted(starts)
    for cp in range(0, MAX_CP + 1):
        i = bisect.bisect_right(starts, cp) - 1
        got = cp
        if i >= 0:
            first, count, stride, delta = runs[i]
            off = cp - first
            if off % stride == 0 and off // stride < count:
                got = cp + delta
        if got != single.get(cp, cp):
            raise AssertionError("lower-case runs disagree at U+%04X" % cp)


def fmt_rows(items, per_line):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("    " + " ".join(items[i : i + per_line]))
    return "\n".join(lines)


def c_string(text):
    return '"' + "".join("\\x%02x" % b for b in text.encode("utf-8")) + '"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ucd", default="/usr/share/unicode")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--out", default=os.path.normpath(os.path.join(here, "..", "src", "xml", "unicode_tables.inc")))
    ap.add_argument("--allow-version-mismatch", action="store_true")
    args = ap.parse_args()

    dcp = os.path.join(args.ucd, "DerivedCoreProperties.txt")
    proplist = os.path.join(args.ucd, "PropList.txt")
    version = file_version(dcp)
    if version != unicodedata.unidata_version and not args.allow_version_mismatch:
        sys.exit(
            "unicodedata is Unicode %s but %s is %s; run with a matching interpreter"
            % (unicodedata.unidata_version, dcp, version)
        )

    single, multi = lower_mappings()
    runs = lower_runs(single)
    check_runs(runs, single)
    assert all(r[1] < 1 << 16 for r in runs), "run count does not fit LowerRun::count"

    props = {
        "kAlphabetic": read_property_ranges(dcp, "Alphabetic"),
        "kCased": read_property_ranges(dcp, "Cased"),
        "kCaseIgnorable": read_property_ranges(dcp, "Case_Ignorable"),
        "kWhiteSpace": read_property_ranges(proplist, "White_Space"),
    }
    for name, ranges in props.items():
        assert ranges, name

    out = []
    out.append("// Generated by tools/gen_unicode_tables.py from Unicode %s. Do not edit." % unicodedata.unidata_version)
    out.append("// Included by unicode.cpp inside its table namespace.")
    out.append("")
    out.append("// Lower-case runs: {first, count, stride, delta}, sorted by first.")
    out.append("constexpr LowerRun kLowerRuns[] = {")
    out.append(fmt_rows(["{0x%X, %d, %d, %d}," % r for r in runs], 4))
    out.append("};")
    out.append("")
    out.append("// Code points that lower to more than one code point.")
    out.append("constexpr LowerSpecial kLowerSpecials[] = {")
    out.append(fmt_rows(["{0x%X, %s}," % (cp, c_string(multi[cp])) for cp in sorted(multi)], 2))
    out.append("};")
    for name, ranges in props.items():
        out.append("")
        out.append("constexpr CodeRange %s[] = {" % name)
        out.append(fmt_rows(["{0x%X, 0x%X}," % r for r in ranges], 5))
        out.append("};")
    out.append("")

    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out))
    print(
        "wrote %s: %d lower runs, %d specials, %s"
        % (args.out, len(runs), len(multi), ", ".join("%s %d" % (k, len(v)) for k, v in props.items()))
    )


if __name__ == "__main__":
    main()
