#!/usr/bin/env python3
"""Alternating benchmark of tolva against the usual baselines.

Usage: bench/bench.py --tolva BINARY [--corpus DIR] [--out DIR] [--reps N]
                      [--cpu N | --no-pin] [--only GROUP,...]

Each comparison is one run that alternates its commands (A B, then B A, and
so on, after one untimed warm-up round), so that drift of the machine hits
every command alike; the figures are medians over the repetitions. Every
command is started straight from Python and timed from its start to its exit
(wall clock). Its peak resident memory is taken in separate untimed runs
under /usr/bin/time -f %M (the baselines too): a child started straight from
Python would inherit Python's own high-water mark, which the kernel keeps
across exec, and the wrapper would add its own start to every time (about a
millisecond, a twentieth of a 1 MiB run).
The whole benchmark is pinned to one CPU (the children inherit it), so every
tool runs single-threaded on the same core; only the threads group runs on
every CPU allowed, tolva and 7zz each with their default threads.

Throughput is megabytes (10^6 bytes) of input per second. Output files are
removed before every run, so each run creates its archive anew; each tolva
archive of the last repetition is checked with `unzip -tq` afterwards.

Besides the printed figures, every throughput goes to OUT/results.tsv, one
row per command of a comparison, for bench/chart.py:
  group  subject  command  mb_per_s  median_s  peak_rss_mib  output_bytes
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
GROUPS = ("implode", "shrink", "stored", "tree", "small", "threads", "scaling", "entries")


class Command:
    """One command line of a comparison, with the files it reads and writes."""

    def __init__(self, label, argv, cwd, output, input_bytes, stdout_to_output=False,
                 env=None, check_zip=False):
        self.label = label
        self.argv = argv
        self.cwd = cwd
        self.output = output
        self.input_bytes = input_bytes
        self.stdout_to_output = stdout_to_output
        self.env = env
        self.check_zip = check_zip
        self.seconds = []
        self.rss_kib = []

    def run(self, log_path, record=False, rss=False):
        """One run: timed when record is set, under /usr/bin/time when rss is."""
        rss_path = log_path + ".rss"
        if os.path.exists(self.output):
            os.remove(self.output)
        env = dict(os.environ, LC_ALL="C")
        if self.env:
            env.update(self.env)
        argv = (["/usr/bin/time", "-f", "%M", "-o", rss_path] if rss else []) + self.argv
        stdout = open(self.output if self.stdout_to_output else os.devnull, "wb")
        with stdout, open(log_path, "wb") as log:
            start = time.perf_counter()
            status = subprocess.call(argv, cwd=self.cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=stdout, stderr=log)
            elapsed = time.perf_counter() - start
        if status != 0:
            with open(log_path, "rb") as log:
                message = log.read().decode(errors="replace")
            sys.exit("bench: %s failed with status %d:\n%s" % (" ".join(self.argv),
                                                              status, message))
        if record:
            self.seconds.append(elapsed)
        if rss:
            with open(rss_path) as f:
                self.rss_kib.append(int(f.read().split()[-1]))

    @property
    def median_seconds(self):
        return statistics.median(self.seconds)

    @property
    def median_rss_mib(self):
        return statistics.median(self.rss_kib) / 1024.0

    @property
    def mb_per_s(self):
        return self.input_bytes / self.median_seconds / 1e6

    @property
    def output_size(self):
        return os.path.getsize(self.output)


def alternate(commands, reps, log_path, rss_rounds=2):
    """Runs a warm-up round, reps timed rounds in alternating order, and the
    rounds that take the peak memory (the warm-up is the first of them)."""
    for command in commands:
        command.run(log_path, rss=True)
    for rep in range(reps):
        order = commands if rep % 2 == 0 else commands[::-1]
        for command in order:
            command.run(log_path, record=True)
    for _ in range(rss_rounds - 1):
        for command in commands:
            command.run(log_path, rss=True)
    for command in commands:
        if command.check_zip:
            check = subprocess.run(["unzip", "-tq", command.output], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
            if check.returncode != 0:
                sys.exit("bench: unzip -t rejects %s:\n%s" % (command.output,
                                                             check.stdout.decode(errors="replace")))


def tree_bytes(top):
    total = files = 0
    for root, _, names in os.walk(top):
        for name in names:
            total += os.path.getsize(os.path.join(root, name))
            files += 1
    return total, files


class Report:
    """Collects the figure lines and the rows of the summary table."""

    def __init__(self):
        self.rows = []     # (figure, measured ratio or value, target text, met)
        self.results = []  # the rows of results.tsv

    def line(self, subject, command, what, value):
        print("%-14s %-34s %-12s %s" % (subject, command, what, value), flush=True)

    def speed_lines(self, subject, command):
        self.line(subject, command.label, "throughput", "%8.2f MB/s  (median %.3f s)"
                  % (command.mb_per_s, command.median_seconds))
        rss = "%.2f" % command.median_rss_mib if command.rss_kib else ""
        size = str(command.output_size) if os.path.exists(command.output) else ""
        self.results.append((subject.split()[0], subject, command.label, "%.3f" % command.mb_per_s,
                             "%.4f" % command.median_seconds, rss, size))

    def write_results(self, path):
        with open(path, "w") as f:
            f.write("group\tsubject\tcommand\tmb_per_s\tmedian_s\tpeak_rss_mib\toutput_bytes\n")
            for row in self.results:
                f.write("\t".join(row) + "\n")

    def size_line(self, subject, command):
        self.line(subject, command.label, "output", "%10d bytes (%.1f%% of input)"
                  % (command.output_size, 100.0 * command.output_size / command.input_bytes))

    def rss_line(self, subject, command):
        self.line(subject, command.label, "peak RSS", "%8.2f MiB" % command.median_rss_mib)

    def ratio(self, figure, value, minimum, unit="x"):
        self.rows.append((figure, "%.2f%s" % (value, unit), ">= %.2f%s" % (minimum, unit),
                          value >= minimum))

    def info(self, figure, text):
        self.rows.append((figure, text, "(control)", None))

    def limit(self, figure, value, maximum, unit):
        self.rows.append((figure, "%.1f %s" % (value, unit), "<= %g %s" % (maximum, unit),
                          value <= maximum))

    def summary(self):
        print()
        print("%-48s %12s %14s  %s" % ("summary (tolva vs baseline)", "measured", "target", "met"))
        print("-" * 82)
        for figure, value, target, met in self.rows:
            print("%-48s %12s %14s  %s" % (figure, value, target,
                                           "-" if met is None else "yes" if met else "NO"))
        targets = [row for row in self.rows if row[3] is not None]
        print("-" * 82)
        print("%d of %d targets met" % (sum(1 for row in targets if row[3]), len(targets)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--tolva", required=True)
    parser.add_argument("--corpus", default=os.path.join(here, "corpus"))
    parser.add_argument("--out", default=os.path.join(here, "out"))
    parser.add_argument("--reps", type=int, default=5, help="timed rounds per comparison")
    parser.add_argument("--cpu", type=int, help="CPU to pin to (default: the last one allowed)")
    parser.add_argument("--no-pin", action="store_true", help="do not pin to one CPU")
    parser.add_argument("--only", default=",".join(GROUPS),
                        help="comma-separated groups: " + ",".join(GROUPS))
    args = parser.parse_args()
    groups = set(args.only.split(","))
    unknown = groups - set(GROUPS)
    if unknown:
        parser.error("unknown groups: " + ",".join(sorted(unknown)))

    tolva = os.path.abspath(args.tolva)
    corpus = os.path.abspath(args.corpus)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    log_path = os.path.join(out, "stderr.log")
    all_cpus = os.sched_getaffinity(0)
    if not args.no_pin:
        cpu = args.cpu if args.cpu is not None else max(all_cpus)
        os.sched_setaffinity(0, {cpu})
    where = "pinned to CPU %d" % cpu if not args.no_pin else "not pinned"
    print("bench: %d repetitions per comparison, %s, nproc %d, medians of wall-clock time"
          % (args.reps, where, os.cpu_count()))
    print()

    report = Report()
    big = {"text": "text.txt", "binary": "binary.bin"}
    big_size = {k: os.path.getsize(os.path.join(corpus, v)) for k, v in big.items()}
    single_file_rss = []  # (label, MiB) of every single-file tolva run

    def out_file(name):
        return os.path.join(out, name)

    def single_file_pair(group, tolva_label, tolva_args, archive, base_label, base_argv,
                         base_output, base_to_stdout, env=None, sizes=True, control=None):
        for kind, name in big.items():
            t = Command(tolva_label, [tolva] + tolva_args + [out_file(archive), name], corpus,
                        out_file(archive), big_size[kind], env=env, check_zip=True)
            b = Command(base_label, base_argv(name), corpus, out_file(base_output),
                        big_size[kind], stdout_to_output=base_to_stdout)
            extra = []
            if control:
                label, argv, output = control(name)
                extra = [Command(label, argv, corpus, output, big_size[kind])]
            alternate([t, b] + extra, args.reps, log_path)
            subject = "%s %s" % (group, kind)
            for c in [t, b] + extra:
                report.speed_lines(subject, c)
            if sizes:
                report.size_line(subject, t)
                report.size_line(subject, b)
            report.rss_line(subject, t)
            single_file_rss.append(("%s %s" % (tolva_label, kind), t.median_rss_mib))
            yield kind, t, b, extra

    if "implode" in groups:
        for kind, t, b, _ in single_file_pair("implode", "tolva -q -i", ["-q", "-i"], "I.ZIP",
                                           "gzip -6", lambda n: ["gzip", "-6", "-c", n],
                                           "I.GZ", True):
            report.ratio("tolva -i / gzip -6 throughput, %s" % kind, t.mb_per_s / b.mb_per_s, 2.0)

    if "shrink" in groups:
        for kind, t, b, _ in single_file_pair("shrink", "tolva -q -s", ["-q", "-s"], "S.ZIP",
                                           "compress", lambda n: ["compress", "-c", n],
                                           "S.Z", True):
            report.ratio("tolva -s / compress throughput, %s" % kind, t.mb_per_s / b.mb_per_s, 1.5)

    if "stored" in groups:
        # Each run makes a new archive, which tolva does not sync, just as cp
        # does not. cp followed by sync of the copy is the control that shows
        # what the fsync costs that an archive replacing an old one waits for.
        def synced_copy(name):
            return ("cp + sync (control)",
                    ["sh", "-c", 'cp "$1" "$2" && sync "$2"', "sh", name, out_file("N.SYNC")],
                    out_file("N.SYNC"))
        for kind, t, b, extra in single_file_pair("stored", "NOZIP=';' tolva -q -n", ["-q", "-n"],
                                                  "N.ZIP", "cp", lambda n: ["cp", n, out_file("N.CP")],
                                                  "N.CP", False, env={"NOZIP": ";"}, sizes=False,
                                                  control=synced_copy):
            report.ratio("stored / cp throughput, %s" % kind, t.mb_per_s / b.mb_per_s, 0.5)
            report.info("stored / (cp + sync) throughput, %s" % kind,
                        "%.2fx" % (t.mb_per_s / extra[0].mb_per_s))

    def tree_race(group, top):
        size, files = tree_bytes(os.path.join(corpus, top))
        t = Command("tolva -q -r", [tolva, "-q", "-r", out_file("R.ZIP"), top], corpus,
                    out_file("R.ZIP"), size, check_zip=True)
        b = Command("bsdtar --format zip -cf", ["bsdtar", "--format", "zip", "-cf",
                                                out_file("R-BSDTAR.ZIP"), top],
                    corpus, out_file("R-BSDTAR.ZIP"), size)
        z = Command("7zz a -tzip -mx=5 -mmt=1", ["7zz", "a", "-tzip", "-mx=5", "-mmt=1",
                                                 out_file("R-7ZZ.ZIP"), top],
                    corpus, out_file("R-7ZZ.ZIP"), size)
        alternate([t, b, z], args.reps, log_path)
        subject = "%s (%d)" % (group, files)
        for c in (t, b, z):
            report.speed_lines(subject, c)
        for c in (t, b, z):
            report.size_line(subject, c)
        report.rss_line(subject, t)
        report.ratio("bsdtar / tolva time, %s (%d files)" % (group, files),
                     b.median_seconds / t.median_seconds, 1.0)
        report.ratio("7zz / tolva time, %s (%d files)" % (group, files),
                     z.median_seconds / t.median_seconds, 1.0)

    if "tree" in groups:
        tree_race("tree", "tree")
    if "small" in groups:
        tree_race("small", "small")

    # Every CPU the benchmark may use: tolva with its default threads against
    # tolva with one thread and 7zz with its default threads. The archives of
    # one thread and of the default must be byte for byte the same.
    def threads_race(group, top):
        size, files = tree_bytes(os.path.join(corpus, top))
        t = Command("tolva -q -r", [tolva, "-q", "-r", out_file("M.ZIP"), top], corpus,
                    out_file("M.ZIP"), size, check_zip=True)
        one = Command("TOLVA_THREADS=1 tolva -q -r", [tolva, "-q", "-r", out_file("M1.ZIP"), top], corpus,
                      out_file("M1.ZIP"), size, env={"TOLVA_THREADS": "1"}, check_zip=True)
        z = Command("7zz a -tzip -mx=5", ["7zz", "a", "-tzip", "-mx=5", out_file("M-7ZZ.ZIP"), top],
                    corpus, out_file("M-7ZZ.ZIP"), size)
        alternate([t, one, z], args.reps, log_path)
        subject = "threads %s (%d)" % (group, files)
        for c in (t, one, z):
            report.speed_lines(subject, c)
        report.size_line(subject, t)
        report.size_line(subject, z)
        report.rss_line(subject, t)
        report.rss_line(subject, z)
        with open(t.output, "rb") as f, open(one.output, "rb") as g:
            same = f.read() == g.read()
        report.line(subject, "default vs one thread", "archive", "identical" if same else "DIFFERENT")
        report.rows.append(("archive of default threads = of one thread, %s" % group,
                            "same" if same else "differs", "same", same))
        report.ratio("7zz (all CPUs) / tolva (all CPUs) time, %s" % group,
                     z.median_seconds / t.median_seconds, 2.0)
        if group != "small":
            cpus = len(all_cpus)
            wanted = 5.0 if cpus >= 10 else cpus / 2.0
            report.ratio("tolva 1 thread / all CPUs time, %s" % group,
                         one.median_seconds / t.median_seconds, wanted)
            report.limit("peak RSS, tolva all CPUs, %s" % group, t.median_rss_mib, 32, "MiB")

    if "threads" in groups:
        pinned = os.sched_getaffinity(0)
        os.sched_setaffinity(0, all_cpus)
        print("threads: %d CPUs, load average %.1f" % (len(all_cpus), os.getloadavg()[0]))
        threads_race("tree", "tree")
        threads_race("systree", "systree")
        threads_race("small", "small")
        os.sched_setaffinity(0, pinned)

    if single_file_rss:
        worst = max(single_file_rss, key=lambda item: item[1])
        report.line("memory", "worst single-file run", "peak RSS", "%8.2f MiB  (%s)" % (worst[1], worst[0]))
        report.limit("peak RSS, any single-file run", worst[1], 8, "MiB")

    if "scaling" in groups:
        steps = [(1, "text-1m.txt"), (4, "text-4m.txt"), (16, "text-16m.txt"), (32, "text.txt")]
        commands = [Command("tolva -q -i, first %d MiB" % mib,
                            [tolva, "-q", "-i", out_file("P%d.ZIP" % mib), name], corpus,
                            out_file("P%d.ZIP" % mib), mib * MIB, check_zip=True)
                    for mib, name in steps]
        # gzip -6 on the same prefixes is the control: it shows how much of
        # any spread comes from the text itself rather than from the coder.
        controls = [Command("gzip -6, first %d MiB" % mib, ["gzip", "-6", "-c", name], corpus,
                            out_file("P%d.GZ" % mib), mib * MIB, stdout_to_output=True)
                    for mib, name in steps]
        one = out_file("ONE.TXT")
        with open(os.path.join(corpus, "text.txt"), "rb") as f, open(one, "wb") as g:
            g.write(f.read(1))
        startup = Command("tolva -q -i, a 1-byte file", [tolva, "-q", "-i", out_file("P0.ZIP"), one],
                          corpus, out_file("P0.ZIP"), 1, check_zip=True)
        alternate([c for pair in zip(commands, controls) for c in pair] + [startup], args.reps,
                  log_path)
        report.line("scaling", startup.label, "time", "%8.2f ms  (start-up and fixed costs)"
                    % (1000.0 * startup.median_seconds))

        def spread_of(group):
            per_mib = [1000.0 * c.median_seconds / mib for (mib, _), c in zip(steps, group)]
            for (mib, _), c, ms in zip(steps, group, per_mib):
                report.line("scaling", c.label, "time/MiB", "%8.2f ms  (peak RSS %.2f MiB)"
                            % (ms, c.median_rss_mib))
            return 100.0 * (max(per_mib) - min(per_mib)) / min(per_mib)
        spread = spread_of(commands)
        report.line("scaling", "tolva -q -i, 1 to 32 MiB", "spread", "%8.1f %%" % spread)
        control = spread_of(controls)
        report.line("scaling", "gzip -6 (control), 1 to 32 MiB", "spread", "%8.1f %%" % control)
        report.limit("time/MiB spread of tolva -i, 1 to 32 MiB", spread, 15, "%")
        fixed = startup.median_seconds
        net = [1000.0 * (c.median_seconds - fixed) / mib for (mib, _), c in zip(steps, commands)]
        net_spread = 100.0 * (max(net) - min(net)) / min(net)
        report.line("scaling", "tolva -q -i, net of the 1-byte run", "spread", "%8.1f %%" % net_spread)
        report.info("time/MiB spread net of fixed costs", "%.1f %%" % net_spread)

    if "entries" in groups:
        # Runs over the first 10, 20, ... 50 directories of small files; the
        # growth per entry is the slope of a least-squares line through their
        # median peak memories, which the noise of any single size moves less.
        dirs = sorted(os.listdir(os.path.join(corpus, "small")))
        steps = [n for n in (10, 20, 30, 40, 50) if n <= len(dirs)]
        runs = []
        for i, n in enumerate(steps):
            files = sum(tree_bytes(os.path.join(corpus, "small", d))[1] for d in dirs[:n])
            archive = out_file("E%d.ZIP" % i)
            runs.append((files, Command("tolva -q -r, %d small files" % files,
                                        [tolva, "-q", "-r", archive] + [os.path.join("small", d) for d in dirs[:n]],
                                        corpus, archive, 1, check_zip=True)))
        # Peak memory is read from counters that the kernel keeps only roughly
        # up to date; the medians of many rounds steady each point.
        alternate([c for _, c in runs], 0, log_path, rss_rounds=max(15, 3 * args.reps))
        xs = [float(files) for files, _ in runs]
        ys = [statistics.median(c.rss_kib) * 1024.0 for _, c in runs]
        for _, c in runs:
            report.rss_line("entries", c)
        mean_x, mean_y = statistics.mean(xs), statistics.mean(ys)
        growth = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / \
            sum((x - mean_x) ** 2 for x in xs)
        report.line("entries", "peak RSS growth (fitted)", "per entry", "%8.1f bytes" % growth)
        report.limit("peak RSS growth per entry", growth, 200, "bytes")

    report.summary()
    report.write_results(os.path.join(out, "results.tsv"))


if __name__ == "__main__":
    main()
