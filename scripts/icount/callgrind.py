"""Exclusive instruction counts from callgrind's output (x86-64)."""
import collections, re, sys

from stages import MARKERS, stage_of


def callgrind(out, stages):
    """Exclusive Ir per context (symbol'caller'caller...) of a callgrind file."""
    names, counts = {}, collections.Counter()
    cur, skip = None, False
    def name(text):
        text = text.strip()
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names[m.group(1)]
    summary = None
    for line in open(out):
        if line.startswith("fn="):
            cur = name(line[3:])
        elif line.startswith("cfn="):
            name(line[4:])
        elif line.startswith("calls="):
            skip = True
        elif line[:1].isdigit() or line[:1] in "+-*":
            if skip:
                skip = False
                continue
            parts = line.split()
            if len(parts) > 1:
                counts[cur] += int(parts[1])
        elif line.startswith("totals:"):
            summary = int(line.split()[1])
    if summary is not None and summary != sum(counts.values()):
        sys.exit("callgrind file %s: the functions add up to %d, its totals say %d"
                 % (out, sum(counts.values()), summary))
    result = collections.Counter()
    for context, n in counts.items():
        chain = context.split("'")
        symbol = chain[0]
        if symbol in MARKERS:
            continue
        charged = symbol
        if stage_of(stages, symbol) == "(caller)":
            charged = next((c for c in chain[1:] if stage_of(stages, c) != "(caller)"),
                           "(no caller known)")
        result[(symbol, charged)] += n
    return result

