#!/usr/bin/env python3
"""Builds the benchmark corpus from files of this Debian machine.

Usage: bench/make_corpus.py [CORPUS_DIR]   (default: bench/corpus)

The corpus holds
  text.txt              32 MiB of manual pages and documentation texts, gunzipped
                        (at most 64 KiB of each, so that no one long text sets
                        the character of a whole MiB: the time per MiB of a
                        prefix then tells the coder's scaling, not the content)
  text-1m.txt, -4m, -16m the first 1, 4 and 16 MiB of text.txt
  binary.bin            32 MiB of executables and shared libraries
  tree/                 a few thousand real files from /usr/share/doc and
                        /usr/share/man (gunzipped)
  small/D00..D49/       5,000 files of 1 to 512 bytes, 100 to a directory
  systree/              12,000 files of /usr/lib and /usr/share as they are,
                        up to 1 MiB each
  large/                15 files of 8 MiB, cut alternately from text.txt and
                        binary.bin (windows 3 MiB apart)
  mid/                  200 files of 300,000 bytes cut from both at
                        pseudo-random offsets, 50 to a directory

Everything is deterministic for a given set of installed packages: file
lists are sorted (the big files by a hash of the path, which mixes sections
and packages while staying reproducible), byte counts are fixed, and the small
files come from a fixed pseudo-random sequence. Symbolic links are left out,
and so is any name that equals an earlier one of its directory when both are
upper-cased, since the archiver stores names upper case and would refuse two
files for one archive name.
"""

import gzip
import hashlib
import os
import shutil
import stat
import sys

MIB = 1 << 20
BIG_SIZE = 32 * MIB
PREFIXES = (1, 4, 16)
TEXT_PIECE_CAP = 64 * 1024   # the first 64 KiB of each text: every MiB alike
BINARY_PIECE_CAP = 2 * MIB   # no one executable fills the binary file
TREE_DOC_CAP = 32 * 1024     # documentation files above this are left out
TREE_MAN_SECTIONS = ("man5", "man7", "man8")
SYSTREE_FILES = 12000         # the tree of system files as they are
SYSTREE_CAP = 1 * MIB        # larger files are left out of it
SMALL_DIRS = 50
SMALL_PER_DIR = 100
SMALL_MAX = 512
LARGE_FILES = 15
LARGE_SIZE = 8 * MIB
LARGE_STEP = 3 * MIB          # file 2k and 2k+1 start k steps into their source
MID_FILES = 200
MID_PER_DIR = 50
MID_SIZE = 300000
CORPUS_VERSION = "4"         # bump when the recipe changes, to rebuild


def regular_files(top, max_depth=None):
    """Sorted paths of the regular files below top (links are skipped)."""
    found = []
    top_depth = top.rstrip("/").count("/")
    for root, dirs, files in os.walk(top):
        dirs.sort()
        if max_depth is not None and root.count("/") - top_depth >= max_depth:
            dirs[:] = []
        for name in sorted(files):
            path = os.path.join(root, name)
            try:
                mode = os.lstat(path).st_mode
            except OSError:
                continue
            if stat.S_ISREG(mode):
                found.append(path)
    return found


def hash_order(paths):
    return sorted(paths, key=lambda p: hashlib.sha256(p.encode()).digest())


def read_plain(path):
    """The file's bytes, gunzipped when it ends in .gz; None if unreadable."""
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                return f.read()
        with open(path, "rb") as f:
            return f.read()
    except (OSError, EOFError, gzip.BadGzipFile):
        return None


def read_raw(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def looks_like_text(data):
    return data is not None and len(data) > 0 and b"\0" not in data[:65536]


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def fill(pieces, size):
    """Concatenates byte strings from the iterator until exactly size bytes."""
    out = bytearray()
    for piece in pieces:
        out += piece[: size - len(out)]
        if len(out) >= size:
            return bytes(out)
    raise SystemExit("make_corpus: not enough source files for %d bytes" % size)


def text_pieces():
    sources = []
    for section in sorted(os.listdir("/usr/share/man")):
        if section.startswith("man"):
            sources += regular_files(os.path.join("/usr/share/man", section))
    sources += regular_files("/usr/share/doc")
    for path in hash_order(sources):
        data = read_plain(path)
        if looks_like_text(data):
            yield data[:TEXT_PIECE_CAP]


def binary_pieces():
    sources = []
    for top in ("/usr/bin", "/usr/sbin"):
        sources += regular_files(top, max_depth=1)
    sources += [p for p in regular_files("/usr/lib/x86_64-linux-gnu", max_depth=1)
                if ".so" in os.path.basename(p)]
    for path in hash_order(sources):
        if is_elf(path):
            data = read_plain(path)
            if data:
                yield data[:BINARY_PIECE_CAP]


def safe_name(name):
    """Plain printable ASCII without the characters that patterns or DOS drives use."""
    return (name.isascii() and name.isprintable() and
            not any(c in name for c in "\\*?[]:"))


def build_tree(dest):
    """Copies the documentation and some manual sections; returns (files, bytes)."""
    plan = []  # (source, relative destination)
    for path in regular_files("/usr/share/doc"):
        plan.append((path, os.path.relpath(path, "/usr/share")))
    for section in TREE_MAN_SECTIONS:
        for path in regular_files(os.path.join("/usr/share/man", section)):
            plan.append((path, os.path.relpath(path, "/usr/share")))
    return copy_plan(plan, dest, gunzip=True)


def build_systree(dest):
    """SYSTREE_FILES files of /usr/lib and /usr/share as they are (compressed
    ones included), up to SYSTREE_CAP bytes each, in a hash order that mixes
    packages; returns (files, bytes)."""
    sources = [p for p in regular_files("/usr/lib") + regular_files("/usr/share")
               if os.path.getsize(p) <= SYSTREE_CAP]
    plan = [(p, os.path.relpath(p, "/usr")) for p in hash_order(sources)]
    return copy_plan(plan, dest, gunzip=False, limit=SYSTREE_FILES)


def copy_plan(plan, dest, gunzip, limit=None):
    """Copies (source, relative destination) pairs whose names the archiver
    can store, each under a name unique in its directory when upper-cased."""
    taken = {}  # destination directory -> set of upper-cased names
    files = total = 0
    for source, rel in plan:
        if limit is not None and files >= limit:
            break
        if gunzip and rel.endswith(".gz"):
            rel = rel[:-3]
        parts = rel.split("/")
        if not all(safe_name(p) for p in parts):
            continue
        data = read_plain(source) if gunzip else read_raw(source)
        if data is None:
            continue
        if gunzip and source.startswith("/usr/share/doc/") and len(data) > TREE_DOC_CAP:
            continue
        # Every directory on the way must be unique by its upper-case form too.
        clash = False
        for depth in range(1, len(parts) + 1):
            parent = "/".join(parts[: depth - 1])
            names = taken.setdefault(parent, {})
            key = parts[depth - 1].upper()
            if names.get(key, parts[depth - 1]) != parts[depth - 1]:
                clash = True
                break
            if depth == len(parts) and key in names:
                clash = True  # the same file name twice (x and x.gz)
        if clash:
            continue
        for depth in range(1, len(parts) + 1):
            taken["/".join(parts[: depth - 1])][parts[depth - 1].upper()] = parts[depth - 1]
        target = os.path.join(dest, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        files += 1
        total += len(data)
    return files, total


def build_small(dest, text, binary):
    """5,000 files of 1 to 512 bytes cut from the text and the binary file."""
    state = 12345
    def rand():
        nonlocal state
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        return state
    count = 0
    for d in range(SMALL_DIRS):
        folder = os.path.join(dest, "D%02d" % d)
        os.makedirs(folder)
        for i in range(SMALL_PER_DIR):
            size = 1 + rand() % SMALL_MAX
            source = text if (count % 2 == 0) else binary
            offset = rand() % (len(source) - size)
            with open(os.path.join(folder, "F%04d.DAT" % count), "wb") as f:
                f.write(source[offset: offset + size])
            count += 1


def build_large(dest, text, binary):
    """15 files of 8 MiB, text and binary in turn."""
    os.makedirs(dest)
    for i in range(LARGE_FILES):
        source = text if i % 2 == 0 else binary
        offset = (i // 2) * LARGE_STEP
        with open(os.path.join(dest, "L%02d.%s" % (i, "TXT" if i % 2 == 0 else "BIN")), "wb") as f:
            f.write(source[offset: offset + LARGE_SIZE])


def build_mid(dest, text, binary):
    """200 files of 300,000 bytes from a fixed pseudo-random sequence of offsets."""
    state = 54321
    for i in range(MID_FILES):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        source = text if i % 2 == 0 else binary
        offset = state % (len(source) - MID_SIZE)
        folder = os.path.join(dest, "D%d" % (i // MID_PER_DIR))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "M%03d.DAT" % i), "wb") as f:
            f.write(source[offset: offset + MID_SIZE])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus"))
    stamp = os.path.join(corpus, "STAMP")
    try:
        with open(stamp) as f:
            if f.read().strip() == CORPUS_VERSION:
                print("corpus: up to date in %s" % corpus)
                return
    except OSError:
        pass
    if os.path.isdir(corpus):
        shutil.rmtree(corpus)
    os.makedirs(corpus)
    text = fill(text_pieces(), BIG_SIZE)
    binary = fill(binary_pieces(), BIG_SIZE)
    with open(os.path.join(corpus, "text.txt"), "wb") as f:
        f.write(text)
    for mib in PREFIXES:
        with open(os.path.join(corpus, "text-%dm.txt" % mib), "wb") as f:
            f.write(text[: mib * MIB])
    with open(os.path.join(corpus, "binary.bin"), "wb") as f:
        f.write(binary)
    files, total = build_tree(os.path.join(corpus, "tree"))
    build_small(os.path.join(corpus, "small"), text, binary)
    sys_files, sys_total = build_systree(os.path.join(corpus, "systree"))
    build_large(os.path.join(corpus, "large"), text, binary)
    build_mid(os.path.join(corpus, "mid"), text, binary)
    with open(stamp, "w") as f:
        f.write(CORPUS_VERSION + "\n")
    print("corpus: text.txt and binary.bin of %d bytes, tree of %d files (%d bytes), "
          "%d small files, system tree of %d files (%d bytes), %d files of %d bytes, "
          "%d files of %d bytes in %s"
          % (BIG_SIZE, files, total, SMALL_DIRS * SMALL_PER_DIR, sys_files, sys_total,
             LARGE_FILES, LARGE_SIZE, MID_FILES, MID_SIZE, corpus))


if __name__ == "__main__":
    main()
