"""The counting behind scripts/icount.sh: python3 count.py COMMAND STAGES-FILE ARGS..."""
import json, sys

import cycles
from callgrind import callgrind
from qemu_log import dfilter, qemu
from stages import load_stages, per_stage
from table import table


def save(results, path, blocks=None, code=None):
    """One list of [symbol, charged symbol, instructions] per bracket; from qemu's log also one
    list of [block start, symbol, charged symbol, executions] per bracket, and the blocks' code."""
    frames = [[[s, c, n] for (s, c), n in sorted(r.items())] for r in results]
    out = {"frames": frames}
    if blocks is not None:
        out["blocks"], out["code"] = blocks, code
    json.dump(out, open(path, "w"))


def steady(stages, path, what):
    """The last two brackets of a run must agree: else the library was still building per-size
    state (warm frames too few)."""
    frames = json.load(open(path))["frames"]
    if len(frames) < 2:
        return True
    a, b = per_stage(stages, frames[-2]), per_stage(stages, frames[-1])
    off = [st for st in set(a) | set(b) if st not in ("other", "whole frame") and
           abs(a[st] - b[st]) > max(1000, b[st] // 1000)]
    if off:
        print("icount.sh: %s is not steady: two frames in a row took %d and %d instructions"
              " (%s); give more warm frames (--warm)" % (what, a["whole frame"],
              b["whole frame"], ", ".join("%s %d then %d" % (st, a[st], b[st]) for st in off)),
              file=sys.stderr)
        return False
    return True

def main():
    cmd = sys.argv[1]
    stages = load_stages(sys.argv[2])
    if cmd == "callgrind":
        # output, then the part files in bracket order
        save([callgrind(f, stages) for f in sys.argv[4:]], sys.argv[3])
    elif cmd == "qemu":
        results, blocks, code = qemu(sys.argv[3], sys.argv[4], stages)
        save(results, sys.argv[5], blocks, code)
    elif cmd == "steady":
        # count file=what it is, ...
        ok = all([steady(stages, *a.split("=", 1)) for a in sys.argv[3:]])
        sys.exit(0 if ok else 1)
    elif cmd == "dfilter":
        dfilter(sys.argv[3], sys.argv[4])
    elif cmd == "calibration":
        # count file, expected loop instructions
        rows = json.load(open(sys.argv[3]))["frames"][-1]
        expected = int(sys.argv[4])
        loop = sum(n for s, c, n in rows if s == "vmx_icount_loop")
        total = sum(n for s, c, n in rows)
        print("%d %d" % (loop, total - loop))
        sys.exit(0 if loop == expected else 1)
    elif cmd == "table":
        table(stages, sys.argv[3:])
    elif cmd == "cycles":
        cycles.main(stages, sys.argv[3:])


if __name__ == "__main__":
    main()
