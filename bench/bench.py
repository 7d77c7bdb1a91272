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
tool runs single-threaded on the same core; only the threads and onefile
groups run on every CPU allowed, tolva, 7zz and pigz each with their default
threads (onefile: one large file imploded on every CPU). The threads group
also times the update and the deletion of one entry of the system tree's
archive against cp and sync of that archive, and against 7zz u and 7zz d.

Throughput is megabytes (10^6 bytes) of input per second. Output files are
removed before every run, so each run creates its archive anew; each tolva
archive of the last repetition is checked with `unzip -tq` afterwards.

Besides the printed figures, every throughput goes to OUT/results.tsv, one
row per command of a comparison, for bench/chart.py:
  group  subject  command  mb_per_s  median_s  peak_rss_mib  output_bytes
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
GROUPS = ("implode", "shrink", "stored", "tree", "small", "threads", "onefile", "scaling", "entries")


class Command:
    """One command line of a comparison, with the files it reads and writes."""

    def __init__(self, label, argv, cwd, output, input_bytes, stdout_to_output=False,
                 env=None, check_zip=False, prepare=None):
        self.label = label
        self.prepare = prepare  # called before each run instead of removing the output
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
        if self.prepare:
            self.prepare()
        elif os.path.exists(self.output):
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

    def ratio_at_most(self, figure, value, maximum):
        self.rows.append((figure, "%.2fx" % value, "<= %.2fx" % maximum, value <= maximum))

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
    # one thread and of the default must be byte for byte the same. `scaling`
    # is the least speed-up over one thread on a machine of 15 CPUs or more,
    # `beat_7zz` the least factor by which 7zz is slower, and `counts` the
    # thread counts whose best time the default must come within 10% of.
    cpus = len(all_cpus)

    def wanted_scaling(at_15):
        # On fewer CPUs: 8x stands for 0.55 of each CPU, 5x for half of each
        # (and holds from 10 CPUs on).
        if at_15 >= 8.0:
            return at_15 if cpus >= 15 else 0.55 * cpus
        return at_15 if cpus >= 10 else cpus / 2.0

    def threads_race(group, top, scaling=None, beat_7zz=2.0, counts=()):
        size, files = tree_bytes(os.path.join(corpus, top))
        t = Command("tolva -q -r", [tolva, "-q", "-r", out_file("M.ZIP"), top], corpus,
                    out_file("M.ZIP"), size, check_zip=True)
        one = Command("TOLVA_THREADS=1 tolva -q -r", [tolva, "-q", "-r", out_file("M1.ZIP"), top], corpus,
                      out_file("M1.ZIP"), size, env={"TOLVA_THREADS": "1"}, check_zip=True)
        z = Command("7zz a -tzip -mx=5", ["7zz", "a", "-tzip", "-mx=5", out_file("M-7ZZ.ZIP"), top],
                    corpus, out_file("M-7ZZ.ZIP"), size)
        chosen = [Command("TOLVA_THREADS=%d tolva -q -r" % n,
                          [tolva, "-q", "-r", out_file("M%d.ZIP" % n), top], corpus,
                          out_file("M%d.ZIP" % n), size, env={"TOLVA_THREADS": str(n)})
                  for n in counts]
        alternate([t, one, z] + chosen, args.reps, log_path)
        subject = "threads %s (%d)" % (group, files)
        for c in [t, one, z] + chosen:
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
        if beat_7zz:
            report.ratio("7zz (all CPUs) / tolva (all CPUs) time, %s" % group,
                         z.median_seconds / t.median_seconds, beat_7zz)
        else:
            report.info("7zz (all CPUs) / tolva (all CPUs) time, %s" % group,
                        "%.2fx" % (z.median_seconds / t.median_seconds))
        if scaling:
            report.ratio("tolva 1 thread / all CPUs time, %s" % group,
                         one.median_seconds / t.median_seconds, wanted_scaling(scaling))
        else:
            report.info("tolva 1 thread / all CPUs time, %s" % group,
                        "%.2fx" % (one.median_seconds / t.median_seconds))
        if chosen:
            best = min(chosen, key=lambda c: c.median_seconds)
            report.ratio_at_most("tolva default / best of %s threads time, %s"
                                 % (", ".join(str(n) for n in counts), group),
                                 t.median_seconds / best.median_seconds, 1.1)
        report.limit("peak RSS, tolva all CPUs, %s" % group, t.median_rss_mib, 32, "MiB")

    # One entry of the system tree's archive updated (its file recompressed)
    # and deleted, against a copy of that archive with cp and sync and against
    # 7zz u and 7zz d. Before every run the archive is copied afresh from the
    # one made first and flushed, untimed; the file cp writes is left in place
    # between runs, so that cp, like a run that replaces the archive, gets rid
    # of an old file of that size.
    def update_race():
        made = out_file("U.ZIP")
        work = out_file("UW.ZIP")
        if os.path.exists(made):
            os.remove(made)
        subprocess.check_call([tolva, "-q", "-r", made, "systree"], cwd=corpus)
        names = []
        for root, dirs, files in os.walk(os.path.join(corpus, "systree")):
            dirs.sort(key=lambda d: d.upper())
            names.extend(os.path.relpath(os.path.join(root, f), corpus) for f in files)
        rel = sorted(names, key=lambda n: n.upper())[len(names) // 2]
        name = rel.upper()
        place = out_file("update")
        if os.path.isdir(place):
            shutil.rmtree(place)
        os.makedirs(os.path.dirname(os.path.join(place, name)))
        shutil.copyfile(os.path.join(corpus, rel), os.path.join(place, name))
        size = os.path.getsize(made)

        def fresh():
            shutil.copyfile(made, work)
            with open(work, "rb") as f:
                os.fsync(f.fileno())

        cp = Command("cp + sync of the archive", ["sh", "-c", 'cp "$1" "$2" && sync "$2"', "sh", work,
                                                  out_file("UC.ZIP")], place, out_file("UC.ZIP"), size,
                     prepare=fresh)
        tu = Command("tolva -q (one entry)", [tolva, "-q", work, name], place, work, size, prepare=fresh)
        td = Command("tolva -q -d (one entry)", [tolva, "-q", "-d", work, name], place, work, size,
                     prepare=fresh)
        zu = Command("7zz u -tzip (one entry)", ["7zz", "u", "-tzip", work, name], place, work, size,
                     prepare=fresh)
        zd = Command("7zz d -tzip (one entry)", ["7zz", "d", "-tzip", work, name], place, work, size,
                     prepare=fresh)
        alternate([cp, tu, td, zu, zd], args.reps, log_path)
        subject = "update (%d MB)" % (size // 1000000)
        for c in (cp, tu, td, zu, zd):
            report.speed_lines(subject, c)
        report.rss_line(subject, tu)
        report.rss_line(subject, td)
        # The archives tolva leaves are tested here, as 7zz wrote the last one.
        for c in (tu, td):
            c.run(log_path)
            check = subprocess.run(["unzip", "-tq", work], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if check.returncode != 0:
                sys.exit("bench: unzip -t rejects the archive of %s:\n%s"
                         % (c.label, check.stdout.decode(errors="replace")))
        for c, what in ((tu, "update"), (td, "delete")):
            report.ratio_at_most("tolva %s of one entry / (cp + sync) time" % what,
                                 c.median_seconds / cp.median_seconds, 1.3)
        report.ratio("7zz u / tolva time, one entry", zu.median_seconds / tu.median_seconds, 1.0)
        report.ratio("7zz d / tolva -d time, one entry", zd.median_seconds / td.median_seconds, 1.0)

    if "threads" in groups:
        pinned = os.sched_getaffinity(0)
        os.sched_setaffinity(0, all_cpus)
        print("threads: %d CPUs, load average %.1f" % (cpus, os.getloadavg()[0]))
        threads_race("tree", "tree", scaling=5.0)
        threads_race("systree", "systree", scaling=8.0, beat_7zz=3.0)
        threads_race("small", "small")
        threads_race("large", "large", scaling=8.0)
        threads_race("mid", "mid", beat_7zz=None, counts=(2, 4, 8))
        update_race()
        os.sched_setaffinity(0, pinned)

    # One large file on every CPU: `tolva -q -i` with its default threads
    # against one thread and against pigz -6 on every CPU, on the text and on
    # the binary file; the archives must be the same. Then the peak memory of
    # a 96 MiB file (text, binary, text) at the default threads.
    def onefile_race():
        for kind, name in big.items():
            t = Command("tolva -q -i", [tolva, "-q", "-i", out_file("F.ZIP"), name], corpus,
                        out_file("F.ZIP"), big_size[kind], check_zip=True)
            one = Command("TOLVA_THREADS=1 tolva -q -i", [tolva, "-q", "-i", out_file("F1.ZIP"), name], corpus,
                          out_file("F1.ZIP"), big_size[kind], env={"TOLVA_THREADS": "1"}, check_zip=True)
            pigz = Command("pigz -6 -p %d" % cpus, ["pigz", "-6", "-p", str(cpus), "-c", name], corpus,
                           out_file("F.GZ"), big_size[kind], stdout_to_output=True)
            alternate([t, one, pigz], args.reps, log_path)
            subject = "one file %s" % kind
            for c in (t, one, pigz):
                report.speed_lines(subject, c)
            report.size_line(subject, t)
            report.rss_line(subject, t)
            with open(t.output, "rb") as f, open(one.output, "rb") as g:
                same = f.read() == g.read()
            report.line(subject, "default vs one thread", "archive", "identical" if same else "DIFFERENT")
            report.rows.append(("archive of default threads = of one thread, one %s file" % kind,
                                "same" if same else "differs", "same", same))
            report.ratio("tolva 1 thread / all CPUs time, one %s file" % kind,
                         one.median_seconds / t.median_seconds, wanted_scaling(8.0))
            report.ratio("pigz -6 (all CPUs) / tolva (all CPUs) time, one %s file" % kind,
                         pigz.median_seconds / t.median_seconds, 1.0)
        big96 = out_file("BIG96.BIN")
        with open(big96, "wb") as g:
            for name in ("text.txt", "binary.bin", "text.txt"):
                with open(os.path.join(corpus, name), "rb") as f:
                    shutil.copyfileobj(f, g)
        t = Command("tolva -q -i, 96 MiB", [tolva, "-q", "-i", out_file("F96.ZIP"), big96], corpus,
                    out_file("F96.ZIP"), os.path.getsize(big96), check_zip=True)
        alternate([t], 0, log_path, rss_rounds=3)
        report.rss_line("one file 96 MiB", t)
        report.limit("peak RSS, tolva all CPUs, one 96 MiB file", t.median_rss_mib, 64, "MiB")
        os.remove(big96)

    if "onefile" in groups:
        pinned = os.sched_getaffinity(0)
        os.sched_setaffinity(0, all_cpus)
        print("onefile: %d CPUs, load average %.1f" % (cpus, os.getloadavg()[0]))
        onefile_race()
        print("onefile: load average %.1f after" % os.getloadavg()[0])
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
