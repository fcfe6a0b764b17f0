"""The markdown table of scripts/icount.sh."""
import json

from stages import per_stage, stage_of


def table(stages, args):
    # rows file, flags (--symbols, --exact, --first), columns label=dir=steady dir, "--", cases
    rows = open(args[0]).read().split("\0")[:-1] + ["other", "whole frame"]
    flags = [a for a in args[1:] if a.startswith("--") and a != "--"]
    k = args.index("--")
    columns = [a.split("=", 2) for a in args[1:k] if not a.startswith("--")]
    cases = args[k + 1:]
    exact, first = "--exact" in flags, "--first" in flags
    if first:
        rows += ["steady frame", "first / steady"]
    def cell(v):
        return "%d" % v if exact else "%.2f M" % (v / 1e6)
    def stages_of(path, case, label, listing):
        last = json.load(open(path))["frames"][-1]   # the frame measured last
        if listing is not None:
            for s, c, n in last:
                st = stage_of(stages, c)
                listing.append((case, label, n, s, c, "other" if st == "(caller)" else st))
        return per_stage(stages, last)
    print("| frame | angle | nnVersion | stage | " + " | ".join(c[0] for c in columns) + " |")
    print("|" + "---|" * (4 + len(columns)))
    listing = [] if "--symbols" in flags else None
    for case in cases:
        frame, angle, nn = case.split(":")
        name = case.replace(":", "-") + ".json"
        values = []
        for label, d, steady_dir in columns:
            per = stages_of("%s/%s" % (d, name), case, label, listing)
            if first:
                per["steady frame"] = stages_of("%s/%s" % (steady_dir, name), case, label,
                                                None)["whole frame"]
            values.append(per)
        for r in rows:
            if r == "first / steady":
                cells = ["%.2f" % (v["whole frame"] / v["steady frame"]) for v in values]
            else:
                cells = [cell(v[r]) for v in values]
            print("| %s | %s | %s | %s | %s |" % (frame, angle, nn, r, " | ".join(cells)))
    if listing:
        print()
        print("Every symbol's count, the stage it went to and, for a helper, its caller:")
        for case, label, n, s, c, st in sorted(listing, key=lambda x: (x[0], x[1], -x[2])):
            via = "" if s == c else "  (called from %s)" % c
            print("%s %s %12d  %-38s %s%s" % (case, label, n, st, s, via))

