"""Instruction counts from qemu's -d in_asm,exec,nochain log (AArch64), streamed."""
import bisect, collections, re, sys

from stages import MARKERS, stage_of


def qemu(log, symfile, stages):
    """Instructions per (symbol, charged symbol) of each bracket between the markers, from a
    qemu log stream; with them, per bracket the executions of each block (its start, symbol and
    charged symbol) and the instruction words of every block that ran, for the cycle estimate."""
    table = read_symbols(symfile)
    starts = [t[0] for t in table]; sizes = [t[1] for t in table]; syms = [t[2] for t in table]
    def symbol(pc):
        # A symbol without a size reaches the next one; the last reaches nothing beyond itself
        # (where a shared library is loaded, above the program).
        k = bisect.bisect_right(starts, pc) - 1
        if k < 0 or (sizes[k] and pc >= starts[k] + sizes[k]):
            return "(no symbol)"
        if not sizes[k] and k + 1 == len(starts) and pc > starts[k]:
            return "(no symbol)"
        return syms[k]
    marker = {}
    for k, s in enumerate(syms):
        if s in MARKERS:
            marker[s] = "%016x" % starts[k]
    if len(marker) != 2:
        sys.exit("no marker functions in " + symfile)
    begin, end = marker["vmx_icount_begin"].encode(), marker["vmx_icount_end"].encode()
    insns = {}        # block start (16 hex digits) -> instructions of its last translation
    code = {}         # block start -> its instruction words, as the log shows them
    words = []
    retranslated = 0
    block, block_start, block_len = False, None, 0
    counting = False
    brackets = []     # per bracket: (block start, charged symbol) -> executions
    info = {}         # block start -> (symbol, is a helper)
    current = "(before the frame)"
    with open(log, "rb") as f:
        for line in f:
            c = line[:1]
            if c == b"T":
                # Trace 0: 0x7f.. [cs_base/pc/flags/cflags] symbol
                at = line.index(b"/") + 1
                pc = line[at:at + 16]
                if counting:
                    if pc == end:
                        counting = False
                        continue
                    i = info.get(pc)
                    if i is None:
                        s = symbol(int(pc, 16))
                        i = info[pc] = (s, stage_of(stages, s) == "(caller)")
                    if not i[1]:
                        current = i[0]
                    executed[(pc, current)] += 1
                elif pc == begin:
                    counting = True
                    executed = collections.Counter()
                    brackets.append(executed)
                    current = "(no caller known)"
            elif c == b"0" and block:
                if block_start is None:
                    block_start = b"%016x" % int(line[:line.index(b":")], 16)
                block_len += 1
                words.append(line.split()[1])
            elif c == b"I" and line.startswith(b"IN:"):
                block, block_start, block_len, words = True, None, 0, []
            elif block and line.strip() == b"":
                if block_start is not None:
                    if block_start in insns and insns[block_start] != block_len:
                        retranslated += 1
                    insns[block_start] = block_len
                    code[block_start] = b" ".join(words)
                block = False
    if not brackets:
        sys.exit("the log shows no begin marker")
    if counting:
        sys.exit("the log ends before the end marker")
    results, blocks, ran = [], [], set()
    for executed in brackets:
        result = collections.Counter()
        runs = []
        for (pc, charged), n in executed.items():
            if pc not in insns:
                sys.exit("block %s ran without a translation in the log" % pc.decode())
            s = info[pc][0]
            if s in MARKERS:
                continue
            result[(s, charged)] += n * insns[pc]
            runs.append([pc.decode(), s, charged, n])
            ran.add(pc)
        results.append(result)
        blocks.append(sorted(runs))
    if retranslated:
        print("note: %d blocks were translated again with another length" % retranslated,
              file=sys.stderr)
    return results, blocks, {pc.decode(): code[pc].decode() for pc in ran}

def read_symbols(symfile):
    """(start, size, demangled name) of every function in an nm -C -S listing, by address."""
    out = []
    for line in open(symfile):
        m = re.match(r"([0-9a-f]+) (?:([0-9a-f]+) )?([TtWwi]) (.*)$", line.rstrip("\n"))
        if m:
            out.append((int(m.group(1), 16), int(m.group(2), 16) if m.group(2) else 0, m.group(4)))
    out.sort(key=lambda s: (s[0], -s[1]))
    return out

def dfilter(symfile, pattern):
    """qemu's -dfilter ranges: every address but those of the functions |pattern| names."""
    rx = re.compile(pattern)
    cut = sorted((a, a + n) for a, n, s in read_symbols(symfile) if n and rx.search(s))
    if not cut:
        sys.exit("no function matches " + pattern)
    ranges, at = [], 0
    for a, b in cut:
        if a > at:
            ranges.append("0x%x..0x%x" % (at, a - 1))
        at = max(at, b)
    ranges.append("0x%x..0xffffffffffffffff" % at)
    print(",".join(ranges))

