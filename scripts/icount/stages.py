"""The stages of scripts/icount.sh: which stage a symbol's instructions count to."""
import collections, re


def clean(name):
    """The name the stage expressions see: from the function's own name on (no return type, which
    a function template's demangled name starts with), without the namespaces vmx:: and
    (anonymous namespace)::, its clone suffixes and qualifiers."""
    s = name.replace("vmx::", "").replace("(anonymous namespace)::", "")
    s = re.sub(r"( \[clone [^\]]*\])+$", "", s)
    s = re.sub(r"::\{lambda\(.*$", "", s)  # a lambda counts to the function it is written in
    s = re.sub(r"( const| volatile| &&| &)+$", "", s)
    if not s.endswith(")"):
        return s   # a C name
    def back(text, end, open_, close):
        # index of the bracket that opens the one closing at |end|
        depth = 0
        for i in range(end, -1, -1):
            depth += (text[i] == close) - (text[i] == open_)
            if depth == 0:
                return i
        return 0
    head = s[:back(s, len(s) - 1, "(", ")")]
    if head.endswith(">"):
        head = head[:back(head, len(head) - 1, "<", ">")]
    cut = head.rfind("operator") if "operator" in head else len(head)
    depth, start = 0, 0
    for i in range(cut - 1, -1, -1):
        c = head[i]
        depth += (c in ")>") - (c in "(<")
        if c == " " and depth == 0:
            start = i + 1
            break
    return s[start:]

def load_stages(path):
    items = open(path).read().split("\0")[:-1]
    return [(items[k], re.compile(items[k + 1])) for k in range(0, len(items), 2)]

def stage_of(stages, name, cache={}):
    if name not in cache:
        cache[name] = next((s for s, rx in stages if rx.search(clean(name))), "other")
    return cache[name]

MARKERS = ("vmx_icount_begin", "vmx_icount_end")

def per_stage(stages, rows):
    """Instructions per stage ("other" for what no stage takes) and the whole frame."""
    per = collections.Counter()
    for s, c, n in rows:
        st = stage_of(stages, c)
        per["other" if st == "(caller)" else st] += n
    per["whole frame"] = sum(per.values())
    return per

