#!/usr/bin/env python3
"""Times Zorafind, GNU grep and ripgrep on the same searches, in turns.

Usage: compare.py ZORAFIND READ_MEMCHR CORPUS [RUNS]

Each case runs every tool once per round, RUNS rounds; the table shows the
median wall time per tool, the ratios Zorafind/ripgrep, Zorafind/grep and
Zorafind/floor (the floor: mapping big.txt and running memchr over it, timed
in the same run; for one file on all cores, on every core at once), and the peak resident size of one more run of Zorafind. Zorafind searches
files on as many threads as the processors it may run on: in the cases
against "rg -j1" it runs on one processor, in those "all cores" both tools
take their own number of threads. The cases of names unquoted give every
tool the same list, as a shell expands FOLDER/*; where the page cache can
be dropped (root outside a container), they run again with the cache
dropped before each run ("cold"). BENCH_CASES, when set, is a regular
expression that picks the cases by name.
"""
import collections
import os
import re
import shlex
import resource
import statistics
import subprocess
import sys
import time

zorafind, read_memchr, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
big = os.path.join(corpus, "big.txt")
long_lines = os.path.join(corpus, "long.txt")
no_newline = os.path.join(corpus, "no_newline.txt")
few_long_lines = os.path.join(corpus, "long_lines.txt")
small = os.path.join(corpus, "small")
flat = os.path.join(corpus, "flat")
# Zorafind searches on as many threads as the processors it may run on.
one_processor = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
out_file = os.path.join(corpus, "out.txt")
five = ["posix_fadvise", "strncasecmp", "Hyperbolic", "xmalloc", "Unicode"]



def identifiers(count):
    """count identifiers of middling frequency in the first 16 MB of big.txt,
    the same for the same corpus: every fifth from the 300th commonest on."""
    with open(big, "rb") as f:
        text = f.read(16 << 20)
    counts = collections.Counter(re.findall(rb"[A-Za-z_][A-Za-z0-9_]{5,}", text))
    ranked = sorted(counts, key=lambda w: (-counts[w], w))
    return [w.decode() for w in ranked[300:300 + 5 * count:5]]


def each(words):
    return [a for w in words for a in ("-e", w)]


grep = ["grep", "-F"]
# ripgrep with its own number of threads, and on one thread.
rg_all_cores = ["rg", "-F", "--no-config", "-N"]
rg = rg_all_cores + ["-j1"]


def through_a_pipe(argv):
    """argv reading big.txt from a pipe that cat writes."""
    return ["sh", "-c", f"cat {shlex.quote(big)} | {shlex.join(argv)}"]


def cases():
    """(name, zorafind argv, grep argv, rg argv, stdout path or None), and
    the floor to set beside the case when not the mapped one."""
    yield ("rare, exact case (/m /c)",
           [zorafind, "/m", "/c", "posix_fadvise", big],
           grep + ["-c", "posix_fadvise", big], rg + ["-c", "posix_fadvise", big], None)
    yield ("rare, folding case (/c)",
           [zorafind, "/c", "posix_fadvise", big],
           grep + ["-i", "-c", "posix_fadvise", big], rg + ["-i", "-c", "posix_fadvise", big], None)
    yield ("never occurs, folding",
           [zorafind, "qwertyuiop", big],
           grep + ["-i", "qwertyuiop", big], rg + ["-i", "qwertyuiop", big], None)
    yield ("never occurs, exact (/m)",
           [zorafind, "/m", "qwertyuiop", big],
           grep + ["qwertyuiop", big], rg + ["qwertyuiop", big], None)
    yield ("common short word (/m /c)",
           [zorafind, "/m", "/c", "return", big],
           grep + ["-c", "return", big], rg + ["-c", "return", big], None)
    yield ("through a pipe, word (/m /c)",
           through_a_pipe([zorafind, "/m", "/c", "word", "-"]),
           through_a_pipe(grep + ["-c", "word"]), through_a_pipe(rg + ["--count-matches", "word"]), None)
    yield ("many lines to a file (/m /h)",
           [zorafind, "/m", "/h", "include", big],
           grep + ["include", big], rg + ["include", big], out_file)
    yield ("five words (/m /c)",
           [zorafind, "/m", "/c", "\n".join(five), big],
           grep + ["-c"] + [a for w in five for a in ("-e", w)] + [big],
           rg + ["-c"] + [a for w in five for a in ("-e", w)] + [big], None)
    for count in (20, 100):
        words = identifiers(count)
        yield (f"{count} words, exact (/m /c)",
               [zorafind, "/m", "/c", "\n".join(words), big],
               grep + ["-c"] + each(words) + [big], rg + ["--count-matches"] + each(words) + [big], None)
        yield (f"{count} words, folding (/c)",
               [zorafind, "/c", "\n".join(words), big],
               grep + ["-i", "-c"] + each(words) + [big],
               rg + ["-i", "--count-matches"] + each(words) + [big], None)
    # Printing lines where the order of the output needs exact stops:
    # several words, and one word in a file with a few long lines; against
    # ripgrep on one thread. Zorafind as typed (the blocks walked on one
    # thread, the occurrences found on all), and kept to one processor.
    for path in (big, few_long_lines):
        if not os.path.exists(path):
            continue
        where = "" if path == big else ", long lines"
        if path != big:
            yield (f"rare word printing{where} (/m /h)",
                   [zorafind, "/m", "/h", "posix_fadvise", path],
                   grep + ["posix_fadvise", path], rg + ["posix_fadvise", path], out_file)
        for words in (five, identifiers(20), identifiers(100)):
            yield (f"{len(words)} words printing{where} (/m /h)",
                   [zorafind, "/m", "/h", "\n".join(words), path],
                   grep + each(words) + [path], rg + each(words) + [path], out_file)
        yield (f"5 words printing{where}, one processor",
               one_processor + [zorafind, "/m", "/h", "\n".join(five), path],
               grep + each(five) + [path], rg + each(five) + [path], out_file)
    if os.path.exists(no_newline):
        # ripgrep only counts here: its line would be the whole file.
        yield ("1 GiB, no newline, printing (rg -c)",
               [zorafind, "/m", "/h", "posix_fadvise", no_newline],
               grep + ["-c", "posix_fadvise", no_newline], rg + ["-c", "posix_fadvise", no_newline], out_file)
        yield ("1 GiB, no newline, printing, one processor",
               one_processor + [zorafind, "/m", "/h", "posix_fadvise", no_newline],
               grep + ["-c", "posix_fadvise", no_newline], rg + ["-c", "posix_fadvise", no_newline], out_file)
    if os.path.exists(long_lines):
        yield ("200 MB of 1 MB lines (/m /c)",
               [zorafind, "/m", "/c", "posix_fadvise", long_lines],
               grep + ["-c", "posix_fadvise", long_lines],
               rg + ["--count-matches", "posix_fadvise", long_lines], None)
    # One large file on every core, in chunks, against ripgrep on one
    # thread; beside them the floor of memchr over the mapping on every core.
    yield ("one file, all cores: rare (/m /c)",
           [zorafind, "/m", "/c", "posix_fadvise", big],
           grep + ["-c", "posix_fadvise", big], rg + ["-c", "posix_fadvise", big], None, "threads")
    yield ("one file, all cores: lines (/m /h)",
           [zorafind, "/m", "/h", "include", big],
           grep + ["include", big], rg + ["include", big], out_file, "threads")
    if os.path.exists(long_lines):
        yield ("one file, all cores: 1 MB lines /c",
               [zorafind, "/m", "/c", "posix_fadvise", long_lines],
               grep + ["-c", "posix_fadvise", long_lines],
               rg + ["--count-matches", "posix_fadvise", long_lines], None, "threads")
    yield ("5000 small files (/m /c; rg -j1)",
           one_processor + [zorafind, "/m", "/c", "include", small + "/*"],
           grep + ["-r", "-c", "include", small], rg + ["-c", "include", small], None)
    # Many files on all cores: Zorafind's threads against ripgrep's default.
    yield ("5000 small files, all cores",
           [zorafind, "/m", "/c", "include", small + "/*"],
           grep + ["-r", "-c", "include", small], rg_all_cores + ["-c", "include", small], None)
    for words in (identifiers(6), identifiers(20), identifiers(100)):
        yield (f"{len(words)} words, 5000 small files, all cores",
               [zorafind, "/m", "/c", "\n".join(words), small + "/*"],
               grep + ["-r", "-c"] + each(words) + [small],
               rg_all_cores + ["--count-matches"] + each(words) + [small], None)
    yield ("30 000 files flat, all cores",
           [zorafind, "/m", "/c", "include", flat + "/*"],
           grep + ["-r", "-c", "include", flat], rg_all_cores + ["-c", "include", flat], None)
    # A shell's expansion of an unquoted wildcard: one name per argument,
    # the same list for every tool.
    for folder in (small, flat):
        names = expanded(folder)
        name = f"{len(names)} names unquoted, all cores"
        argvs = ([zorafind, "/m", "/c", "SIZE_MAX"] + names, grep + ["-c", "SIZE_MAX"] + names,
                 rg_all_cores + ["-c", "SIZE_MAX"] + names)
        yield (name, *argvs, None)
        if can_drop_caches():
            yield (name + ", cold", *argvs, COLD)
    large_files = large()
    yield ("48 files of 24 MiB (/m /c), all cores",
           [zorafind, "/m", "/c", "SIZE_MAX", large_files + "/*"],
           grep + ["-r", "-c", "SIZE_MAX", large_files], rg_all_cores + ["-c", "SIZE_MAX", large_files], None)
    # End of the many-files cases.


def expanded(folder):
    """What the shell makes of FOLDER/* unquoted: the names in byte order."""
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder), key=os.fsencode)
            if not n.startswith(".")]


def large():
    """48 files of 24 MiB, cut from big.txt (made once, beside it)."""
    folder = os.path.join(corpus, "large")
    os.makedirs(folder, exist_ok=True)
    piece = 24 << 20
    size = os.path.getsize(big)
    with open(big, "rb") as source:
        for i in range(48):
            path = os.path.join(folder, f"f{i:02}.txt")
            if os.path.exists(path) and os.path.getsize(path) == piece:
                continue
            source.seek((i * piece // 2) % (size - piece))
            with open(path, "wb") as f:
                f.write(source.read(piece))
    return folder


# The stdout path of a case whose every run starts with an empty page cache.
COLD = "cold"
DROP_CACHES = "/proc/sys/vm/drop_caches"


def can_drop_caches():
    try:
        with open(DROP_CACHES, "w") as f:
            f.write("3")
        return True
    except OSError:
        return False


def drop_caches():
    os.sync()
    with open(DROP_CACHES, "w") as f:
        f.write("3")


def larger_argument_room():
    """In the child before exec: the room for arguments grows with the
    stack limit, and the flat list needs more than 8 MiB of stack give."""
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    want = 64 << 20
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_STACK, (want if hard == resource.RLIM_INFINITY else min(want, hard), hard))


def timed(argv, stdout_path):
    """Wall seconds of one run."""
    if stdout_path == COLD:
        drop_caches()
        stdout_path = None
    # Never /dev/null: GNU grep stops at the first match when it sees it.
    with open(stdout_path or out_file, "wb") as sink:
        start = time.perf_counter()
        subprocess.run(argv, stdout=sink, stderr=subprocess.DEVNULL, preexec_fn=larger_argument_room)
        return time.perf_counter() - start


def peak_resident_mib(argv, stdout_path):
    """Peak resident size of one run, as GNU time measures it (the rusage of
    a child of this script would count the script's own pages from before
    the exec)."""
    report = os.path.join(corpus, "time.txt")
    if stdout_path == COLD:
        stdout_path = None
    with open(stdout_path or out_file, "wb") as sink:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=sink,
                       stderr=subprocess.DEVNULL, preexec_fn=larger_argument_room)
    with open(report) as f:
        kib = int(f.read().split()[-1])
    os.remove(report)
    return kib / 1024


def main():
    subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    cores = os.cpu_count()
    print(f"corpus: big.txt {os.path.getsize(big) / 1e9:.2f} GB, small/ "
          f"{len(os.listdir(small))} files, flat/ {len(os.listdir(flat))} files; {cores} cores; "
          f"median of {runs} runs\n")
    floors = {"read": [], "map": [], "threads": []}
    for _ in range(runs):
        for way in floors:
            floors[way].append(timed([read_memchr, way, big], None))
    floor = statistics.median(floors["map"])
    print(f"memchr over big.txt, read in pieces: {statistics.median(floors['read']):.3f} s, "
          f"mapped (the floor): {floor:.3f} s, mapped on every core (the floor of one file "
          f"on all cores): {statistics.median(floors['threads']):.3f} s\n")
    head = (f"| {'case':34} | zorafind s | grep s |  rg s | zf/rg | zf/grep | zf/floor "
            f"| zf peak RSS |")
    print(head)
    print("|" + "|".join("-" * (len(c)) for c in head.split("|")[1:-1]) + "|")
    picked = re.compile(os.environ.get("BENCH_CASES", ""))
    for name, zf_argv, grep_argv, rg_argv, path, *floor_way in cases():
        if not picked.search(name):
            continue
        times = {"zf": [], "grep": [], "rg": []}
        tools = {"zf": zf_argv, "grep": grep_argv, "rg": rg_argv}
        for _ in range(runs):
            for tool, argv in tools.items():
                times[tool].append(timed(argv, path))
        zf, gr, r = (statistics.median(times[t]) for t in ("zf", "grep", "rg"))
        peak = peak_resident_mib(zf_argv, path)
        print(f"| {name:34} | {zf:10.3f} | {gr:6.3f} | {r:5.3f} | {zf / r:5.2f} | {zf / gr:7.2f} "
              f"| {zf / statistics.median(floors[floor_way[0]]) if floor_way else zf / floor:8.2f} "
              f"| {peak:7.1f} MiB |", flush=True)
    if os.path.exists(out_file):
        os.remove(out_file)


os.environ["LC_ALL"] = "C"
main()
