#!/usr/bin/env python3
"""Chart of a benchmark run: the throughput of tolva beside the other tools.

Usage: bench/chart.py [--results bench/out/results.tsv] [--out docs/bench.svg]
                      [--skip GROUP,...] [--title TEXT]

Reads the results.tsv that bench/bench.py leaves in its output folder and
draws one horizontal bar per command of each comparison, the comparisons one
below the other, tolva's bars in one colour and the other tools' in another.
The groups named threads ran on every CPU, the others on one. The scale is
logarithmic, so that the fast stored runs and the slow coders fit on one
chart. Draws with gnuplot (Debian package gnuplot-nox) into an SVG
file, or a PNG file when the output name ends in .png.
"""

import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile

TOLVA_COLOUR = "#1f6fb4"
PEER_COLOUR = "#b8b8b8"


def read_rows(path, skip):
    with open(path, newline="") as f:
        rows = [row for row in csv.DictReader(f, delimiter="\t") if row["group"] not in skip]
    if not rows:
        sys.exit("chart: no rows to draw in %s" % path)
    return rows


def bar_lines(rows):
    """The data lines for gnuplot, top to bottom: position, MB/s, colour, label.
    A gap of one bar separates the comparisons."""
    lines = []
    position = 0.0
    subject = None
    for row in rows:
        if subject is not None and row["subject"] != subject:
            position += 0.6
        subject = row["subject"]
        colour = TOLVA_COLOUR if re.search(r"(^|\s)tolva(\s|$)", row["command"]) else PEER_COLOUR
        label = "%s: %s" % (row["subject"], row["command"])
        if row["group"] == "threads" and "THREADS=" not in row["command"]:
            label += " (default threads)"  # the group runs on every CPU
        lines.append((position, float(row["mb_per_s"]), colour, label))
        position += 1.0
    return lines, position


def gnuplot_script(data_path, out_path, bars, height, title):
    png = out_path.endswith(".png")
    terminal = "pngcairo noenhanced size 1000,%d font 'sans,10'" % height if png else \
        "svg noenhanced size 1000,%d dynamic font 'sans,11' background '#ffffff'" % height
    lowest = min(mb for _, mb, _, _ in bars)
    highest = max(mb for _, mb, _, _ in bars)
    return "\n".join([
        "set terminal %s" % terminal,
        "set output '%s'" % out_path,
        "set title '%s'" % title.replace("'", "''"),
        "set datafile separator '\\t'",
        "set logscale x 10",
        "set xrange [%g:%g]" % (lowest / 2.0, highest * 3.0),
        "set xlabel 'MB of input per second (median; logarithmic scale)'",
        "set yrange [%g:-1] reverse" % (bars[-1][0] + 1.0),
        "set ytics nomirror scale 0 font ',9'",
        "set grid xtics",
        "set key off",
        "set style fill solid 0.9 noborder",
        "set lmargin 60",
        "set rmargin 4",
        # x y xlow xhigh ylow yhigh colour: each bar a box from the left edge
        "plot '%s' using (column(2)):(column(1)):(%g):(column(2)):(column(1)-0.4):(column(1)+0.4):"
        "(column(3)):ytic(4) with boxxyerror lc rgb variable title 'throughput', \\" % (data_path, lowest / 2.0),
        "     '' using (column(2)):(column(1)):(sprintf(' %.1f', column(2))) with labels left "
        "font ',8' textcolor rgb '#333333' title 'MB/s'",
        "",
    ])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--results", default=os.path.join(here, "out", "results.tsv"))
    parser.add_argument("--out", default=os.path.join(here, "..", "docs", "bench.svg"))
    parser.add_argument("--skip", default="", help="comma-separated groups to leave out")
    parser.add_argument("--title", default="tolva beside the other tools (threads groups: every CPU; others: one)")
    args = parser.parse_args()

    rows = read_rows(args.results, set(filter(None, args.skip.split(","))))
    bars, span = bar_lines(rows)
    out_path = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        data_path = os.path.join(work, "bars.tsv")
        with open(data_path, "w") as f:
            for position, mb, colour, label in bars:
                f.write("%g\t%g\t%d\t%s\n" % (position, mb, int(colour.lstrip("#"), 16), label.replace("\t", " ")))
        script = gnuplot_script(data_path, out_path, bars, int(120 + 22 * span), args.title)
        subprocess.run(["gnuplot"], input=script.encode(), check=True)
    print("chart: %d bars from %s into %s" % (len(bars), args.results, out_path))


if __name__ == "__main__":
    main()
