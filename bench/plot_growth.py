#!/usr/bin/env python3
"""Draws how the cost of pelk grows, from the growth cases of one bench run.

Reads the Google Benchmark JSON of the pelk and peer programs (the cases
growth/run/N and growth/rprop/P, see bench/run.sh --plot) and writes one SVG
of two panels on log-log axes: the rate of one pass (cps) against the width N
of N-N-N networks, and the time of one RPROP epoch against the number of
pairs. Each point is the median round. The standard library only: the SVG is
written by hand.
"""
import argparse
import datetime
import math
import os
import sys

from report import cpu_model, load_gbench_files

# (implementation, label, colour, dash)
RUN_SERIES = [
    ("pelk-double", "pelk floating", "#1f77b4", ""),
    ("pelk-fixed", "pelk fixed point", "#d62728", ""),
    ("c-loop", "plain C loop (exp sigmoid)", "#555555", "5,4"),
]
RPROP_SERIES = [
    ("pelk-double", "pelk floating RPROP", "#1f77b4", ""),
    ("c-loop", "plain C loop RPROP", "#555555", "5,4"),
]

WIDTH, HEIGHT = 1000, 460
PANEL_W, PANEL_H = 380, 300
TOP = 70


def medians(runs, prefix):
    """{x: (seconds, work)} of the cases prefix/x, the median round each."""
    points = {}
    for name, r in runs.items():
        if name.startswith(prefix):
            tail = name[len(prefix):]
            if tail.isdigit():
                points[int(tail)] = sorted(r)[(len(r) - 1) // 2]
    return points


def cache_sizes():
    """{level: bytes} of the data and unified caches of cpu 0, from sysfs."""
    sizes = {}
    base = "/sys/devices/system/cpu/cpu0/cache"
    try:
        for entry in sorted(os.listdir(base)):
            path = os.path.join(base, entry)
            if not entry.startswith("index"):
                continue
            with open(os.path.join(path, "type")) as f:
                if f.read().strip() == "Instruction":
                    continue
            with open(os.path.join(path, "level")) as f:
                level = int(f.read())
            with open(os.path.join(path, "size")) as f:
                text = f.read().strip()
            scale = {"K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}.get(text[-1], 1)
            sizes[level] = int(text.rstrip("KMG")) * scale
    except (OSError, ValueError):
        pass
    return sizes


def width_filling(cache_bytes, value_bytes):
    """The width N at which the weights of an N-N-N network, 2 N (N + 1)
    values, fill cache_bytes."""
    values = cache_bytes / value_bytes
    return (-1 + math.sqrt(1 + 2 * values)) / 2


def label_of(value):
    exponent = int(round(math.log10(value)))
    if abs(value - 10 ** exponent) < 1e-9 * value:
        return f"1e{exponent}"
    return f"{value:g}"


class Panel:
    def __init__(self, left, title, x_label, y_label, xs, ys, x_ticks=None):
        self.left, self.title, self.x_label, self.y_label = left, title, x_label, y_label
        self.x_lo, self.x_hi = math.log10(min(xs)), math.log10(max(xs))
        pad = 0.04 * (self.x_hi - self.x_lo or 1)
        self.x_lo, self.x_hi = self.x_lo - pad, self.x_hi + pad
        # Whole decades, with room above the highest point for the labels.
        self.y_lo = math.floor(math.log10(min(ys)))
        self.y_hi = max(math.ceil(math.log10(max(ys))), math.log10(max(ys)) + 0.35, self.y_lo + 1)
        self.x_ticks = x_ticks or [10 ** e for e in range(math.ceil(self.x_lo), math.floor(self.x_hi) + 1)]

    def px(self, x):
        return self.left + (math.log10(x) - self.x_lo) / (self.x_hi - self.x_lo) * PANEL_W

    def py(self, y):
        return TOP + PANEL_H - (math.log10(y) - self.y_lo) / (self.y_hi - self.y_lo) * PANEL_H

    def frame(self, out):
        l, b = self.left, TOP + PANEL_H
        out.append(f'<text x="{l + PANEL_W / 2}" y="{TOP - 14}" text-anchor="middle" '
                   f'font-size="15" font-weight="bold">{self.title}</text>')
        for e in range(self.y_lo, math.floor(self.y_hi) + 1):
            y = self.py(10 ** e)
            out.append(f'<line x1="{l}" y1="{y:.1f}" x2="{l + PANEL_W}" y2="{y:.1f}" stroke="#e4e4e4"/>')
            out.append(f'<text x="{l - 6}" y="{y + 4:.1f}" text-anchor="end" font-size="11">1e{e}</text>')
            for k in range(2, 10):
                if math.log10(k) + e <= self.y_hi:
                    yk = self.py(k * 10 ** e)
                    out.append(f'<line x1="{l}" y1="{yk:.1f}" x2="{l + 4}" y2="{yk:.1f}" stroke="#999"/>')
        for x in self.x_ticks:
            xp = self.px(x)
            out.append(f'<line x1="{xp:.1f}" y1="{TOP}" x2="{xp:.1f}" y2="{b}" stroke="#e4e4e4"/>')
            out.append(f'<text x="{xp:.1f}" y="{b + 16}" text-anchor="middle" font-size="11">{label_of(x)}</text>')
        out.append(f'<rect x="{l}" y="{TOP}" width="{PANEL_W}" height="{PANEL_H}" fill="none" stroke="#333"/>')
        out.append(f'<text x="{l + PANEL_W / 2}" y="{b + 36}" text-anchor="middle" font-size="12">'
                   f'{self.x_label}</text>')
        cy = TOP + PANEL_H / 2
        out.append(f'<text x="{l - 48}" y="{cy}" text-anchor="middle" font-size="12" '
                   f'transform="rotate(-90 {l - 48} {cy})">{self.y_label}</text>')

    def marker(self, out, x, text):
        if not (self.x_lo <= math.log10(x) <= self.x_hi):
            return
        xp = self.px(x)
        out.append(f'<line x1="{xp:.1f}" y1="{TOP}" x2="{xp:.1f}" y2="{TOP + PANEL_H}" stroke="#2ca02c" '
                   f'stroke-dasharray="2,3"/>')
        right = xp > self.left + 0.75 * PANEL_W  # the label goes left of a line near the right edge
        out.append(f'<text x="{xp - 3 if right else xp + 3:.1f}" y="{TOP + 12}" font-size="10" fill="#2ca02c" '
                   f'text-anchor="{"end" if right else "start"}">{text}</text>')

    def series(self, out, points, colour, dash):
        if not points:
            return
        coords = " ".join(f"{self.px(x):.1f},{self.py(y):.1f}" for x, y in points)
        dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
        out.append(f'<polyline points="{coords}" fill="none" stroke="{colour}" stroke-width="2"{dash_attr}/>')
        for x, y in points:
            out.append(f'<circle cx="{self.px(x):.1f}" cy="{self.py(y):.1f}" r="3" fill="{colour}"/>')

    def legend(self, out, entries, bottom_left=False):
        x = self.left + 10
        y = TOP + PANEL_H - 14 * len(entries) - 4 if bottom_left else TOP + 26
        for label, colour, dash in entries:
            dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
            out.append(f'<line x1="{x}" y1="{y - 4}" x2="{x + 22}" y2="{y - 4}" stroke="{colour}" '
                       f'stroke-width="2"{dash_attr}/>')
            out.append(f'<text x="{x + 28}" y="{y}" font-size="11">{label}</text>')
            y += 14


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gbench", nargs="+", help="Google Benchmark JSON files, one per program and round")
    parser.add_argument("--output", required=True, help="the SVG file to write")
    parser.add_argument("--cpu", default="?")
    args = parser.parse_args()

    runs, context, rounds = load_gbench_files(args.gbench)

    run_points = {}
    for impl, label, colour, dash in RUN_SERIES:
        m = medians(runs, f"{impl}/growth/run/")
        run_points[impl] = [(x, w / s) for x, (s, w, *_) in sorted(m.items())]
    rprop_points = {}
    for impl, label, colour, dash in RPROP_SERIES:
        m = medians(runs, f"{impl}/growth/rprop/")
        rprop_points[impl] = [(x, s) for x, (s, w, *_) in sorted(m.items())]
    all_run = [p for ps in run_points.values() for p in ps]
    all_rprop = [p for ps in rprop_points.values() for p in ps]
    if not all_run or not all_rprop:
        print("plot_growth.py: no growth cases in the results", file=sys.stderr)
        return 1

    widths = sorted({x for x, _ in all_run})
    run_panel = Panel(90, "One pass (pelk_run) of an N-N-N network", "width N (neurons per layer, log)",
                      "connections per second (cps, log)", [x for x, _ in all_run], [y for _, y in all_run],
                      x_ticks=widths)
    rprop_panel = Panel(90 + PANEL_W + 130, "One RPROP epoch, 16-32-4 network", "random pairs (log)",
                        "seconds per epoch (log)", [x for x, _ in all_rprop], [y for _, y in all_rprop])

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
           f'<text x="{WIDTH / 2}" y="24" text-anchor="middle" font-size="17">How the cost of pelk grows</text>']
    run_panel.frame(out)
    for level, size in sorted(cache_sizes().items()):
        unit = f"{size // 1024 ** 2} MiB" if size >= 1024 ** 2 else f"{size // 1024} KiB"
        run_panel.marker(out, width_filling(size, 8), f"L{level} {unit}")
    for impl, label, colour, dash in RUN_SERIES:
        run_panel.series(out, run_points[impl], colour, dash)
    run_panel.legend(out, [(label, c, d) for impl, label, c, d in RUN_SERIES if run_points[impl]]
                     + [("floating weights fill the cache", "#2ca02c", "2,3")], bottom_left=True)
    rprop_panel.frame(out)
    for impl, label, colour, dash in RPROP_SERIES:
        rprop_panel.series(out, rprop_points[impl], colour, dash)
    rprop_panel.legend(out, [(label, c, d) for impl, label, c, d in RPROP_SERIES if rprop_points[impl]])

    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    date = context.get("date") or datetime.datetime.now().isoformat(timespec="seconds")
    note = (f"{cpu_model()}, pinned to core {args.cpu}, load average {load}; median of {rounds} rounds; "
            f"{date}; exact PELK_SIGMOID (fixed point: stepwise tables)")
    out.append(f'<text x="{WIDTH / 2}" y="{HEIGHT - 12}" text-anchor="middle" font-size="11" '
               f'fill="#555">{note}</text>')
    out.append("</svg>")
    with open(args.output + ".tmp", "w") as f:
        f.write("\n".join(out) + "\n")
    os.replace(args.output + ".tmp", args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
