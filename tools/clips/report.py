#!/usr/bin/env python3
"""Plots and an HTML page for a clip segmented by velmorandix-seg.

Reads NAME.csv and NAME-summary.json from velmorandix-seg and writes, into the same directory,
NAME-stages.png (the time of each stage per frame, on a log scale so that a slow first frame does
not flatten the rest), NAME-share-iou.png (the person share and the IoU of each mask with the
previous one, per frame, with the shot cuts and the frames without a person marked apart) and
NAME-report.html, which shows them with the overlay clip sized to fit the page, thumbnails of the
frames that flicker most (below the threshold, in time order) beside the frame before each, of the
first frame of each stretch with no person and of the slowest ones, and what made the run: the
model, the options, the library build and the machine. NAME-stability.png draws how often each
mask pixel flips per second over a frame of the clip, beside the share of the mask that changes at
each frame; with a truth (--truth), NAME-scores.png plots J and F per frame and the page shows the
clip's scores and its worst frames, the mask over the truth with the differences coloured.
Exit status: 0 done, 1 bad input, 3 matplotlib is missing.
"""
import argparse
import csv
import html
import json
import os
import sys
import urllib.parse

STAGES = ["preprocess", "NN_RUN", "PostProcess", "SegProcess"]


def read_frames(path):
    frames = []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            def number(key):
                value = row.get(key, "")
                return float(value) if value not in ("", None) else None
            frames.append({
                "frame": int(row["frame"]),
                "time": float(row["timestamp_s"]),
                "ok": row["ok"] == "1",
                "share": number("person_share"),
                "iou": number("iou_prev"),
                "cut": row.get("cut") == "1",
                "stages": {s: number(s + "_ms") for s in STAGES},
                "j": number("j"),
                "f": number("f"),
            })
    return frames


def plot(frames, summary, out_dir, name, plt):
    threshold = summary.get("flicker_threshold", 0.8)
    xs = [f["frame"] for f in frames]

    fig, ax = plt.subplots(figsize=(10, 4), dpi=100)
    for stage in STAGES:
        points = [(f["frame"], f["stages"][stage]) for f in frames if f["stages"][stage] is not None]
        if points:
            ax.plot([p[0] for p in points], [p[1] for p in points], label=stage, linewidth=1.2)
    ax.set_yscale("log")
    ax.set_xlabel("frame")
    ax.set_ylabel("ms (log scale)")
    ax.set_title("Stage times per frame")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper right", fontsize="small")
    fig.tight_layout()
    stages_png = name + "-stages.png"
    fig.savefig(os.path.join(out_dir, stages_png))
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(10, 4), dpi=100)
    shares = [(f["frame"], f["share"]) for f in frames if f["share"] is not None]
    ious = [(f["frame"], f["iou"]) for f in frames if f["iou"] is not None]
    ax.plot([p[0] for p in shares], [p[1] for p in shares], label="person share", linewidth=1.2)
    ax.plot([p[0] for p in ious], [p[1] for p in ious], label="IoU with previous", linewidth=1.2)
    cuts = set(summary.get("cut_frames", []))
    low = [p for p in ious if p[1] < threshold and p[0] not in cuts]
    if low:
        ax.scatter([p[0] for p in low], [p[1] for p in low], color="red", zorder=3, s=14,
                   label="flicker: IoU below %.2f" % threshold)
    for i, f in enumerate(sorted(cuts)):
        ax.axvline(f, color="purple", linestyle="--", linewidth=0.8,
                   label="shot cut" if i == 0 else None)
    empty = summary.get("no_person_frames", [])
    if empty:
        ax.scatter(empty, [0.0] * len(empty), color="gray", marker="x", zorder=3, s=14,
                   label="no person")
    ax.axhline(threshold, color="red", linestyle=":", linewidth=0.8)
    ax.set_ylim(-0.02, 1.02)
    ax.set_xlim(min(xs, default=0) - 0.5, max(xs, default=0) + 0.5)
    ax.set_xlabel("frame")
    ax.set_title("Person share and mask IoU with the previous frame")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="lower right", fontsize="small")
    fig.tight_layout()
    share_png = name + "-share-iou.png"
    fig.savefig(os.path.join(out_dir, share_png))
    plt.close(fig)
    return stages_png, share_png


def plot_scores(frames, summary, out_dir, name, plt):
    """J and F per frame against the truth; None without a truth."""
    if "truth" not in summary:
        return None
    fig, ax = plt.subplots(figsize=(10, 4), dpi=100)
    for key, label in (("j", "J (region IoU)"),
                       ("f", "F (boundary, %s px)" % summary["truth"].get("boundary_tolerance_px"))):
        points = [(f["frame"], f[key]) for f in frames if f[key] is not None]
        ax.plot([p[0] for p in points], [p[1] for p in points], label=label, linewidth=1.2)
    ax.axhline(0.5, color="gray", linestyle=":", linewidth=0.8, label="0.5 (recall)")
    ax.set_ylim(-0.02, 1.02)
    ax.set_xlabel("frame")
    ax.set_title("J and F against the truth per frame")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="lower right", fontsize="small")
    fig.tight_layout()
    scores_png = name + "-scores.png"
    fig.savefig(os.path.join(out_dir, scores_png))
    plt.close(fig)
    return scores_png


def plot_stability(summary, out_dir, name, plt):
    """The flips per second of each mask pixel over a frame, and the changed share per frame;
    None when the run wrote no stability file."""
    path = os.path.join(out_dir, summary.get("stability", ""))
    if not summary.get("stability") or not os.path.isfile(path):
        return None
    import numpy as np
    with open(path) as f:
        stability = json.load(f)
    width, height = stability["grid"]
    span = stability.get("span_s") or 0.0
    flips = np.array(stability["flips"], dtype=float).reshape(height, width)
    rate = flips / span if span > 0 else flips * 0.0
    # The grid is stored as the library returns it: turned as the clip is shown.
    if stability.get("mirrored"):
        rate = np.fliplr(rate)
    rate = np.rot90(rate, k=-(stability.get("angle", 0) // 90))
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.5), dpi=100,
                                      gridspec_kw={"width_ratios": [1, 1.4]})
    # The grid spans the whole frame: it is stretched over the frame as the clip is shown.
    still = stability.get("still")
    extent = (0, rate.shape[1], rate.shape[0], 0)
    if still and os.path.isfile(os.path.join(out_dir, still)):
        picture = plt.imread(os.path.join(out_dir, still))
        extent = (0, picture.shape[1], picture.shape[0], 0)
        left.imshow(picture, extent=extent)
    shown = np.ma.masked_where(rate <= 0, rate)
    image = left.imshow(shown, cmap="inferno", alpha=0.75, extent=extent,
                        vmin=0, vmax=max(float(rate.max()), 1e-9), interpolation="nearest")
    fig.colorbar(image, ax=left, label="flips per second")
    left.set_title("Mask flips per second over frame %s" % stability.get("still_frame", "?"))
    left.set_axis_off()
    changed = [(i, v) for i, v in enumerate(stability.get("changed_share", [])) if v is not None]
    right.plot([p[0] for p in changed], [100 * p[1] for p in changed], linewidth=1.2)
    right.set_xlabel("frame")
    right.set_ylabel("% of the mask")
    right.set_title("Share of the mask that changes from the previous frame")
    right.grid(True, alpha=0.3)
    fig.tight_layout()
    stability_png = name + "-stability.png"
    fig.savefig(os.path.join(out_dir, stability_png))
    plt.close(fig)
    return stability_png


def link(path):
    """A file name as the value of a src or href: URL-encoded (a "#" or "?" in a name would end
    the path), then HTML-escaped."""
    return html.escape(urllib.parse.quote(path))


def listed(frames, most=30):
    return ", ".join(str(f) for f in frames[:most]) + (", ..." if len(frames) > most else "")


def number(value, form="%.3f"):
    return form % value if isinstance(value, (int, float)) else "-"


def scores_section(summary, name, scores_png):
    """The clip's scores against its truth and its worst frames, mask over truth."""
    truth = summary.get("truth")
    if truth is None:
        return ""
    esc = html.escape
    facts = [
        "truth %s (%s): %d frame(s) scored at %dx%d, %d without a truth, %d unreadable; the mask "
        "scored is %s" % (truth.get("path", "?"), truth.get("kind", "?"),
                          truth.get("scored_frames", 0), (truth.get("size") or [0, 0])[0],
                          (truth.get("size") or [0, 0])[1], truth.get("frames_without_truth", 0),
                          truth.get("unreadable_frames", 0), truth.get("scored_mask", "?")),
        "J&F %s" % number(summary.get("jf_mean")),
        "J (region IoU): mean %s, recall %s, decay %s" % (
            number(summary.get("j_mean")), number(summary.get("j_recall")),
            number(summary.get("j_decay"))),
        "F (boundary within %s px): mean %s, recall %s, decay %s; within 1, 2, 4 px: %s, %s, %s" % (
            truth.get("boundary_tolerance_px", "?"), number(summary.get("f_mean")),
            number(summary.get("f_recall")), number(summary.get("f_decay")),
            number(summary.get("f_1px_mean")), number(summary.get("f_2px_mean")),
            number(summary.get("f_4px_mean"))),
        "dtSSD (changes the truth does not have): %s" % number(summary.get("dtssd_mean"), "%.2f"),
    ]
    cells = "".join(
        '<figure><img src="%s" alt="frame %d"><figcaption>frame %d<br>J %.3f, F %.3f'
        '</figcaption></figure>' % (link(w["file"]), w["frame"], w["frame"], w["j"], w["f"])
        for w in summary.get("worst_frames", []))
    plot = ('<img class=plot src="%s" alt="J and F per frame">' % link(scores_png)
            if scores_png else "")
    return ("<h2 id=scores>Scores against the truth</h2><ul>%s</ul>%s"
            "<h2>Worst frames (lowest J + F): the mask over the truth</h2>"
            "<p class=legend><span style=\"background:#c02020\">&nbsp;&nbsp;</span> the mask only "
            "(extra) &nbsp; <span style=\"background:#2040c0\">&nbsp;&nbsp;</span> the truth only "
            "(missed) &nbsp; the picture: both; dimmed: neither</p><div class=strip>%s</div>" % (
                "".join("<li>%s</li>" % esc(f) for f in facts), plot,
                cells if cells else "<p>none</p>"))


def stability_section(summary, stability_png):
    if "flicker_per_second" not in summary:
        return ""
    facts = [
        "flicker: %s frame(s) a second with an IoU below %.2f with the previous frame" % (
            number(summary.get("flicker_per_second"), "%.2f"),
            summary.get("flicker_threshold", 0.8)),
        "the mask changes by %s%% of its pixels a frame on average (shot cuts left out)" % (
            number(100 * summary.get("changed_share_mean", 0), "%.3f")),
        "the most restless pixel flips %s times a second" % (
            number(summary.get("max_flips_per_second"), "%.2f")),
    ]
    plot = ('<img class=plot src="%s" alt="mask flips per second">' % link(stability_png)
            if stability_png else "")
    return "<h2 id=stability>Stability of the mask</h2><ul>%s</ul>%s" % (
        "".join("<li>%s</li>" % html.escape(f) for f in facts), plot)


def page(frames, summary, name, stages_png, share_png, scores_png=None, stability_png=None):
    esc = html.escape
    by_frame = {f["frame"]: f for f in frames}

    def runs(numbers):
        """Consecutive frame numbers as (first, last) pairs."""
        out = []
        for n in sorted(numbers):
            if out and n == out[-1][1] + 1:
                out[-1][1] = n
            else:
                out.append([n, n])
        return out

    def strip(title, picks, what):
        cells = []
        for p in picks:
            f = by_frame.get(p["frame"], {"time": 0.0})
            pair = ""
            if p.get("before"):
                pair = ('<figure><img src="%s" alt="frame %d"><figcaption>frame %d, before'
                        '</figcaption></figure>' % (link(p["before"]), p["frame"] - 1,
                                                    p["frame"] - 1))
            cells.append(
                '<div class=pair data-frame=%d>%s<figure><img src="%s" alt="frame %d"><figcaption>frame %d, '
                '%.3f s<br>%s</figcaption></figure></div>'
                % (p["frame"], pair, link(p["file"]), p["frame"], p["frame"], f["time"],
                   esc(what(p))))
        body = "".join(cells) if cells else "<p>none</p>"
        return "<h2>%s</h2><div class=strip>%s</div>" % (esc(title), body)

    rows = "".join(
        "<tr><td>%s</td><td>%.2f</td><td>%.2f</td><td>%.2f</td></tr>"
        % (esc(s), summary["mean_ms"].get(s, 0), summary["median_ms"].get(s, 0),
           summary["p90_ms"].get(s, 0))
        for s in STAGES if s in summary.get("median_ms", {}))
    clip = summary.get("clip", {})
    flicker = summary.get("flicker_frames", [])
    cuts = summary.get("cut_frames", [])
    empty = summary.get("no_person_frames", [])
    damaged = summary.get("damaged_frames", [])
    lost = [f for f in flicker if f in set(empty)]
    machine = summary.get("machine", {})
    threshold = summary.get("flicker_threshold", 0.8)
    # The worst flicker in time order, only the frames below the threshold.
    worst = sorted((p for p in summary["thumbnails"]["flicker"]
                    if p["iou"] < threshold and p["frame"] in set(flicker)),
                   key=lambda p: p["frame"])
    # Each stretch of frames with no person, by the thumbnail of its first frame.
    firsts = {p["frame"]: p for p in summary["thumbnails"].get("no_person", [])}
    stretches = []
    for first, last in runs(empty):
        if first in firsts:
            stretches.append(dict(firsts[first], last=last,
                                  end=by_frame.get(last, {"time": 0.0})["time"]))
    facts = [
        "%s: %dx%d %s (%s), %.2f fps" % (summary.get("input", name), clip.get("width", 0),
                                          clip.get("height", 0), clip.get("codec", "?"),
                                          clip.get("pixel_format", "?"), clip.get("fps", 0)),
        "%d frames; %d failed, %d skipped%s%s" % (
            summary["frames"], summary["failed"], summary["skipped"],
            (", %d damaged (the decoder concealed errors in them): %s"
             % (len(damaged), listed(damaged))) if damaged else "",
            "; stopped early" if summary.get("interrupted") else ""),
        "the library alone: %.1f frames/s (median SegProcess time); the tool with decoding and "
        "encoding: %.1f frames/s" % (summary.get("library_fps", 0), summary["fps"]),
        "angle %d%s%s" % (summary.get("angle", 0),
                          " (from the clip's rotation tag)" if summary.get("angle_from_tag") else "",
                          "; mirrored" if summary.get("mirrored") else ""),
        "mean person share %.1f%%" % (100 * summary.get("mean_person_share", 0)),
        "flicker: %d frame(s) with an IoU below %.2f with the previous frame%s%s" % (
            len(flicker), summary.get("flicker_threshold", 0.8),
            (": " + listed(flicker)) if flicker else "",
            ("; %d of them (%s) lost the person: an empty mask after one with a person has an "
             "IoU of 0, so it is flicker and also among the frames with no person"
             % (len(lost), listed(lost))) if lost else ""),
        "apart from flicker: %d shot cut(s)%s; %d frame(s) with no person%s" % (
            len(cuts), (" at " + listed(cuts)) if cuts else "", len(empty),
            (": " + listed(empty)) if empty else ""),
        "model %s (network input layout %s)" % (summary.get("model", "?"),
                                               summary.get("nn_version", "?")),
        "options: %s" % " ".join(summary.get("arguments", [])),
        "machine: %s, %s, %s cores usable, %s adapter threads; built %s with %s; FFmpeg %s" % (
            machine.get("cpu", "?") or "?", machine.get("arch", "?"), machine.get("cores", "?"),
            machine.get("adapter_threads", "?") or "?", machine.get("build", "?") or "?",
            machine.get("compiler", "?"), machine.get("ffmpeg", "?")),
    ]
    shown = clip.get("shown") or [clip.get("width", 16), clip.get("height", 9)]
    shown_w, shown_h = max(1, shown[0]), max(1, shown[1])
    return """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%(title)s</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; } td, th { border: 1px solid #ccc; padding: 2px 10px; text-align: right; }
.strip { display: flex; flex-wrap: wrap; gap: 16px; }
.pair { display: flex; gap: 2px; padding: 4px; border: 1px solid #bbb; border-radius: 4px; background: #f4f4f4; }
figure { margin: 0; } figure img { display: block; max-width: 240px; max-height: 320px; border: 1px solid #999; }
figcaption { font-size: small; }
img.plot { max-width: 100%%; }
video.plot { display: block; background: #000; max-width: 100%%; }
</style></head><body>
<h1>%(title)s</h1>
<ul>%(facts)s</ul>
<table><tr><th>stage</th><th>mean ms</th><th>median ms</th><th>p90 ms</th></tr>%(rows)s</table>
%(video)s
<h2>Stage times per frame</h2><img class=plot src="%(stages)s" alt="stage times">
<h2>Person share and IoU with the previous frame</h2><img class=plot src="%(share)s" alt="share and IoU">
%(stability)s
%(scores)s
%(flicker)s
%(empty)s
%(slowest)s
<p>%(links)s</p>
</body></html>
""" % {
        "title": esc("velmorandix-seg: " + name),
        "facts": "".join("<li>%s</li>" % esc(f) for f in facts),
        "rows": rows,
        "stages": link(stages_png),
        "share": link(share_png),
        "stability": stability_section(summary, stability_png),
        "scores": scores_section(summary, name, scores_png),
        "flicker": strip("Worst flicker (lowest IoU with the previous frame, shot cuts left out), "
                         "beside the frame before, in time order",
                         worst, lambda p: "IoU %.3f" % p["iou"]) if worst else "",
        "empty": strip("Stretches with no person (the first frame of each)", stretches,
                       lambda p: "to frame %d, %.3f s (%d frames)"
                       % (p["last"], p["end"], p["last"] - p["frame"] + 1)) if stretches else "",
        "slowest": strip("Slowest frames (SegProcess)", summary["thumbnails"]["slowest"],
                         lambda p: "%.2f ms" % p["ms"]),
        # The player as the clip is shown, as large as fits: 960 pixels wide at most, and no
        # taller than most of the window (a portrait clip would otherwise fill the page).
        "video": ('<h2>Overlay clip</h2><video class=plot controls muted src="%s" '
                  'style="aspect-ratio: %d / %d; width: min(960px, 100%%, calc(80vh * %d / %d))">'
                  '</video>' % (link(name + "-overlay.mp4"), shown_w, shown_h, shown_w, shown_h))
        if summary.get("video_codec") else "",
        "links": ", ".join(
            '%s: <a href="%s">%s</a>' % (what, link(file), esc(file))
            for what, file in ([("Overlay clip", name + "-overlay.mp4"),
                                ("mask clip", name + "-mask.mp4")]
                               if summary.get("video_codec") else []) +
            [("per-frame record", name + ".csv")]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--csv", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--name", required=True)
    args = parser.parse_args()
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("report.py: matplotlib is not installed for %s" % sys.executable, file=sys.stderr)
        return 3
    try:
        frames = read_frames(args.csv)
        with open(args.summary) as f:
            summary = json.load(f)
    except (OSError, ValueError, KeyError) as e:
        print("report.py: %s" % e, file=sys.stderr)
        return 1
    stages_png, share_png = plot(frames, summary, args.out, args.name, plt)
    scores_png = plot_scores(frames, summary, args.out, args.name, plt)
    try:
        stability_png = plot_stability(summary, args.out, args.name, plt)
    except (OSError, ValueError, KeyError) as e:
        print("report.py: %s" % e, file=sys.stderr)
        return 1
    path = os.path.join(args.out, args.name + "-report.html")
    with open(path, "w") as f:
        f.write(page(frames, summary, args.name, stages_png, share_png, scores_png,
                     stability_png))
    return 0


if __name__ == "__main__":
    sys.exit(main())
