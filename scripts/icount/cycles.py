"""The cycle estimate of scripts/icount.sh --cycles: every block the counted AArch64 frame executed,
timed by llvm-mca's model of a core as if it ran many times in a row, times its executions.

A block's time is llvm-mca's total cycles over its iterations, so a block that loops on itself
gets the overlap of its iterations, and any other block the same, a little optimistic where a
block's successor waits on its results. Caches, memory, branch prediction and the front end beyond
the model's dispatch are not modelled: see docs/cycle-estimate.md.
"""
import collections, json, os, re, subprocess, sys

from stages import per_stage, stage_of

MCA = "llvm-mca-19"
MC = "llvm-mc-19"
ITERATIONS = 100
# Every feature a block can need: qemu's default processor has SVE2 and more, and the C library
# picks its string and memory functions by what it finds.
DISASSEMBLE = ["-triple=aarch64", "-mcpu=neoverse-v2", "-mattr=+mte,+sme,+lse2,+rcpc3"]
# A call's own latency as a branch: llvm-mca's default charges a hundred cycles for each.
MCA_FLAGS = ["-mtriple=aarch64", "-iterations=%d" % ITERATIONS, "--call-latency=1",
             "--instruction-info=false", "--resource-pressure=false",
             "--skip-unsupported-instructions=any"]
# The calibration loop of bench/icount_frame.cc, as its source writes it: six dependent adds, the
# count's subtract and the branch back.
LOOP = ["add x2, x2, #1"] * 6 + ["subs x1, x1, #1", "b.ne #-28"]
LOOP_WORDS = " ".join(["91000442"] * 6 + ["f1000421", "54ffff21"])


def models_known():
    """The AArch64 processors llvm-mca has a name for."""
    run = subprocess.run([MCA, "-mtriple=aarch64", "-mcpu=help"], capture_output=True,
                         text=True, input="")
    text = run.stdout + run.stderr
    return set(re.findall(r"^\s+([a-z0-9][\w.+-]*)\s+- Select the", text, re.M))


def disassemble(words):
    """LLVM assembly text of each 32-bit instruction word (hex, as qemu logs it); None for a word
    llvm-mc does not decode."""
    words = sorted(words)
    lines = ["0x%s 0x%s 0x%s 0x%s" % (w[6:8], w[4:6], w[2:4], w[0:2]) for w in words]
    run = subprocess.run([MC, "--disassemble"] + DISASSEMBLE, input="\n".join(lines) + "\n",
                         capture_output=True, text=True)
    bad = {int(m) - 1 for m in re.findall(r"^<stdin>:(\d+):\d+: warning", run.stderr, re.M)}
    texts = [l.strip() for l in run.stdout.splitlines()
             if l.strip() and not l.strip().startswith(".")]
    if len(texts) != len(words) - len(bad):
        sys.exit("icount.sh: llvm-mc decoded %d of %d words and refused %d" %
                 (len(texts), len(words), len(bad)))
    out, it = {}, iter(texts)
    for k, w in enumerate(words):
        out[w] = None if k in bad else next(it).replace("\t", " ")
    return out


def run_mca(model, regions):
    """Cycles an execution and instructions llvm-mca timed an execution, per region name, for
    {name: [assembly lines]} on |model|."""
    text = []
    for name, body in regions.items():
        text.append("# LLVM-MCA-BEGIN %s" % name)
        text.extend(body)
        text.append("# LLVM-MCA-END %s" % name)
    run = subprocess.run([MCA, "-mcpu=" + model] + MCA_FLAGS, input="\n".join(text) + "\n",
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("icount.sh: llvm-mca -mcpu=%s failed:\n%s" % (model, run.stderr[-2000:]))
    out = {}
    parts = re.split(r"^\[\d+\] Code Region - (\S+)\s*$", run.stdout, flags=re.M)
    if len(parts) == 1 and len(regions) == 1:
        parts = ["", next(iter(regions)), run.stdout]
    for name, body in zip(parts[1::2], parts[2::2]):
        it = int(re.search(r"^Iterations:\s+(\d+)", body, re.M).group(1))
        ins = int(re.search(r"^Instructions:\s+(\d+)", body, re.M).group(1))
        cyc = int(re.search(r"^Total Cycles:\s+(\d+)", body, re.M).group(1))
        out[name] = (cyc / it, ins / it)
    missing = set(regions) - set(out)
    if missing:
        sys.exit("icount.sh: llvm-mca -mcpu=%s gave no result for %d blocks" % (model, len(missing)))
    return out


class Estimator:
    """Cycles an execution of a block (by its instruction words) on each model, kept in a cache
    file per model so that a rerun times only blocks it has not seen."""

    def __init__(self, models, cache_dir):
        self.models = models
        self.cache_dir = cache_dir
        version = subprocess.run([MCA, "--version"], capture_output=True, text=True).stdout
        self.stamp = " ".join(version.split()) + " | " + " ".join(MCA_FLAGS + DISASSEMBLE)
        self.cache = {}
        for m in models:
            data = {}
            try:
                saved = json.load(open(self.path(m)))
                if saved.get("stamp") == self.stamp:
                    data = saved["blocks"]
            except (OSError, ValueError, KeyError):
                pass
            self.cache[m] = data

    def path(self, model):
        return os.path.join(self.cache_dir, "mca-%s.json" % model)

    def prepare(self, blocks):
        """Times every block of |blocks| (instruction words) that a model's cache lacks."""
        todo = {m: sorted(b for b in set(blocks) if b not in self.cache[m]) for m in self.models}
        need = sorted({b for m in self.models for b in todo[m]})
        if not need:
            return
        texts = disassemble({w for b in need for w in b.split()})
        assembly = {b: [texts[w] for w in b.split() if texts[w] is not None] for b in need}
        # One llvm-mca run per model, each block a region of its own.
        results = {}
        for m in self.models:
            regions = {"b%d" % k: assembly[b] for k, b in enumerate(todo[m]) if assembly[b]}
            results[m] = run_mca(m, regions) if regions else {}
        for m in self.models:
            for k, b in enumerate(todo[m]):
                cyc, timed = results[m].get("b%d" % k, (0.0, 0.0))
                self.cache[m][b] = [cyc, len(b.split()) - timed]
            os.makedirs(self.cache_dir, exist_ok=True)
            tmp = self.path(m) + ".tmp"
            json.dump({"stamp": self.stamp, "blocks": self.cache[m]}, open(tmp, "w"))
            os.replace(tmp, self.path(m))

    def cycles(self, model, block):
        return self.cache[model][block][0]

    def untimed(self, model, block):
        return self.cache[model][block][1]


def frame_blocks(path):
    """The last bracket's [block start, symbol, charged symbol, executions] and the code by block
    start, from a count file of the AArch64 run."""
    data = json.load(open(path))
    if "blocks" not in data:
        sys.exit("icount.sh: %s has no block counts (an x86-64 run?)" % path)
    return data["blocks"][-1], data["code"]


def estimate(stages, est, model, path):
    """Cycles and instructions per stage (with "whole frame"), cycles per symbol, and the share
    of executed instructions the model could not time."""
    runs, code = frame_blocks(path)
    cyc, ins, sym = collections.Counter(), collections.Counter(), collections.Counter()
    untimed = 0
    for pc, s, charged, n in runs:
        b = code[pc]
        st = stage_of(stages, charged)
        st = "other" if st == "(caller)" else st
        c = n * est.cycles(model, b)
        cyc[st] += c
        ins[st] += n * len(b.split())
        sym[(s, charged)] += c
        untimed += n * est.untimed(model, b)
    cyc["whole frame"] = sum(cyc.values())
    ins["whole frame"] = sum(ins.values())
    return cyc, ins, sym, untimed


def calibrate(est, models, path, loops):
    """The estimate of the calibration run must be its loop's own estimate times its iterations:
    the blocks, their words, their decoding and their executions all come through."""
    runs, code = frame_blocks(path)
    if LOOP_WORDS not in code.values():
        sys.exit("icount.sh: the calibration loop's block is not in the log as its source has it")
    lines = []
    loop_alone = {m: run_mca(m, {"loop": LOOP})["loop"][0] for m in models}
    for m in models:
        total = sum(n * est.cycles(m, code[pc]) for pc, s, c, n in runs)
        expected = loops * loop_alone[m]
        if abs(total - expected) > 1e-3 * expected:
            sys.exit("icount.sh: cycle calibration on %s: the loop estimated as %.0f cycles, its own "
                     "text gives %d x %.2f = %.0f; the estimate is wrong" %
                     (m, total, loops, loop_alone[m], expected))
        lines.append("Cycle calibration, %s: the loop of six dependent adds, %d times, estimated "
                     "%.0f cycles, %.2f an iteration as llvm-mca times the loop's own text "
                     "(within 0.1 %%)." % (m, loops, total, loop_alone[m]))
    return lines


def main(stages, args):
    # rows file, models, cache dir, calibration file, loops, flags, columns label=file-dir,
    # "--", cases. A column whose label starts with "libyuv" is the peer.
    rows_file, models, cache_dir, calibration, loops = args[:5]
    models = models.split(",")
    known = models_known()
    unknown = [m for m in models if m not in known]
    if unknown:
        sys.exit("icount.sh: --cycles: llvm-mca knows no AArch64 core %s (llvm-mca-19 "
                 "-mtriple=aarch64 -mcpu=help lists them)" % ", ".join(unknown))
    rest = args[5:]
    k = rest.index("--")
    flags = [a for a in rest[:k] if a.startswith("--")]
    columns = [a.split("=", 1) for a in rest[:k] if not a.startswith("--")]
    cases = rest[k + 1:]
    exact, symbols = "--exact" in flags, "--symbols" in flags
    rows = open(rows_file).read().split("\0")[:-1] + ["other", "whole frame"]

    est = Estimator(models, cache_dir)
    files = [calibration] + ["%s/%s.json" % (d, c.replace(":", "-")) for _, d in columns
                             for c in cases]
    blocks = []
    for f in files:
        runs, code = frame_blocks(f)
        blocks.extend(code[pc] for pc, s, c, n in runs)
    est.prepare(blocks)
    cal = calibrate(est, models, calibration, int(loops))

    def cell(v):
        return "%d" % round(v) if exact else "%.2f M" % (v / 1e6)
    peer = [label for label, _ in columns if label.startswith("libyuv")]
    heads = ["%s, %s" % (label, m) for label, _ in columns for m in models]
    print("| frame | angle | nnVersion | stage | " + " | ".join(heads) + " |")
    print("|" + "---|" * (4 + len(heads)))
    listing, gaps = [], []
    for case in cases:
        frame, angle, nn = case.split(":")
        values = []
        for label, d in columns:
            for m in models:
                cyc, ins, sym, untimed = estimate(stages, est, m, "%s/%s.json" %
                                                  (d, case.replace(":", "-")))
                values.append((label, m, cyc, ins))
                if untimed >= 1e-4 * ins["whole frame"]:
                    gaps.append("%s %s on %s: %d executed instructions (%.2f %%) were not timed "
                                "(no decoding or no model)" % (case, label, m, untimed,
                                                              100.0 * untimed / ins["whole frame"]))
                if symbols:
                    listing.extend((case, label, m, n, s, c) for (s, c), n in sym.items())
        for r in rows:
            cells = [cell(cyc[r]) for _, _, cyc, _ in values]
            print("| %s | %s | %s | %s | %s |" % (frame, angle, nn, r, " | ".join(cells)))
        ipc = ["%.2f" % (ins["whole frame"] / cyc["whole frame"]) for _, _, cyc, ins in values]
        print("| %s | %s | %s | IPC (instructions a cycle) | %s |" % (frame, angle, nn,
                                                                     " | ".join(ipc)))
        if peer:
            whole = {(label, m): cyc["whole frame"] for label, m, cyc, ins in values}
            ratio = ["%.2f" % (whole[(label, m)] / whole[(peer[0], m)]) for label, m, _, _ in values]
            print("| %s | %s | %s | / %s | %s |" % (frame, angle, nn, peer[0], " | ".join(ratio)))
    print()
    for line in gaps:
        print("Note: " + line + ".")
    for line in cal:
        print(line)
    if listing:
        print()
        print("Every symbol's estimated cycles (model, symbol, and for a helper its caller):")
        for case, label, m, n, s, c in sorted(listing, key=lambda x: (x[0], x[1], x[2], -x[3])):
            if n < 0.5:
                continue
            via = "" if s == c else "  (called from %s)" % c
            print("%s %s %-14s %12.0f  %s%s" % (case, label, m, n, s, via))
