#!/usr/bin/env python3
"""Time kelvo and measure its memory; called by bench/run.sh.

Usage: python3 bench/measure.py KELVO_BINARY SCRATCH_DIR

Everything is printed; nothing here fails on a slow figure. Times are medians
of repeated runs after warm-up runs, taken with hyperfine when it is installed
and with a perf_counter loop otherwise. Peak memory is the max RSS reported by
GNU time when it is installed, else from the small launcher bench/peak_rss.cc.

Environment: KELVO_BENCH_RUNS (timed runs per command, default 30),
KELVO_BENCH_WARMUP (warm-up runs, default 2), KELVO_BENCH_PEAK_RSS (the
built peak_rss launcher), KELVO_BENCH_PLAIN=1 (ignore hyperfine and GNU time).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_module  # noqa: E402

MIB = 1024 * 1024
RUNS = int(os.environ.get("KELVO_BENCH_RUNS", "30"))
WARMUP = int(os.environ.get("KELVO_BENCH_WARMUP", "5"))
MEMORY_RUNS = 3
MEASURABLE_SECONDS = 0.002   # medians below this are mostly process start-up
SPEED_VS_XXD = 8.0           # kelvo at least this many times faster
COST_VS_CP = 2.5             # kelvo at most this many times the copy
MEMORY_SLACK = 2 * MIB       # allowed above the module size
FLAT_FACTOR = 1.5            # allowed spread of time per output MiB

# KELVO_BENCH_PLAIN=1 uses the built-in timer and wait4 even when hyperfine
# and GNU time are installed.
PLAIN = os.environ.get("KELVO_BENCH_PLAIN") == "1"
HYPERFINE = None if PLAIN else shutil.which("hyperfine")


def gnu_time():
    path = None if PLAIN else shutil.which("time")
    if not path:
        return None
    try:
        out = subprocess.run([path, "--version"], capture_output=True,
                             text=True, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return None
    return path if "GNU" in out.stdout + out.stderr else None


GNU_TIME = gnu_time()
# Without GNU time, bench/peak_rss.cc (built by run.sh) reports the peak.
PEAK_RSS = os.environ.get("KELVO_BENCH_PEAK_RSS", "")


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def run_once(argv, cwd, stdout_path=None):
    """Runs argv to its end; returns the wall seconds it took."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        subprocess.run(argv, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start
    finally:
        if stdout_path:
            out.close()


def median_time(argv, cwd, fresh=None, stdout_name=None, runs=RUNS,
                may_fail=False):
    """Median wall time of argv run in cwd. `fresh` is a file removed before
    every run, so each run writes a new file; stdout_name takes stdout;
    may_fail accepts a non-zero exit status (the usage run)."""
    # Start with no dirty pages of earlier files waiting to be written back,
    # so the runs do not compete with the kernel's writeback of them.
    os.sync()
    if HYPERFINE:
        export = os.path.join(cwd, "hyperfine.json")
        command = " ".join(argv)
        options = []
        if stdout_name:
            command += " > " + stdout_name  # needs a shell; hyperfine
        else:                                # subtracts the shell's start-up
            options.append("-N")
        if fresh:
            options += ["--prepare", "rm -f " + fresh]
        if may_fail:
            options.append("-i")
        done = subprocess.run([HYPERFINE, "--style", "none", "--warmup",
                               str(WARMUP), "--runs", str(runs),
                               "--export-json", export]
                              + options + ["--", command],
                              cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        # Its stderr holds only outlier warnings unless the run failed.
        if done.returncode != 0:
            sys.exit("hyperfine failed on %r:\n%s" % (command, done.stderr))
        with open(export) as f:
            result = json.load(f)["results"][0]
        remove(export)
        return result["median"]
    times = []
    for i in range(WARMUP + runs):
        if fresh:
            remove(os.path.join(cwd, fresh))
        out = os.path.join(cwd, stdout_name) if stdout_name else None
        elapsed = run_once(argv, cwd, out)
        if i >= WARMUP:
            times.append(elapsed)
    return statistics.median(times)


def peak_memory(argv, cwd):
    """The largest max RSS, in bytes, of a few runs of argv."""
    peaks = []
    for _ in range(MEMORY_RUNS):
        if GNU_TIME:
            report = os.path.join(cwd, "time.out")
            subprocess.run([GNU_TIME, "-f", "%M", "-o", report] + argv,
                           cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(report) as f:
                peaks.append(int(f.read().split()[-1]) * 1024)
            remove(report)
        else:
            done = subprocess.run([PEAK_RSS] + argv, cwd=cwd, check=True,
                                  capture_output=True, text=True)
            peaks.append(int(done.stdout.split()[-1]) * 1024)
    return max(peaks)


def convert(kelvo, module, cwd):
    """Runs kelvo once and checks that it converted; returns the output size."""
    done = subprocess.run([kelvo, module], cwd=cwd, capture_output=True)
    if done.returncode != 0 or done.stdout != b"Success!\n":
        sys.exit("kelvo failed on %s: %r %r" % (module, done.stdout,
                                                done.stderr))
    return os.path.getsize(os.path.join(cwd, "ModData.h"))


def write_module(path, patterns, per_sample):
    data = make_module.build(patterns, make_module.SLOTS if per_sample else 0,
                             per_sample, seed=1)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def verdict(ok):
    return "PASS" if ok else "MISS"


def ms(seconds):
    return "%.1f ms" % (seconds * 1e3)


def mib(count):
    return "%.2f MiB" % (count / MIB)


def headline(kelvo, scratch, empty_peak):
    module = "largest.mod"
    path = os.path.join(scratch, module)
    in_size = write_module(path, 255, make_module.MAX_SAMPLE_BYTES)
    out_size = convert(kelvo, module, scratch)
    print("Largest module: 255 patterns (song length 128, order entries up "
          "to 254),")
    print("31 samples x 131,070 bytes")
    print("  input  %11s bytes (%s)" % (format(in_size, ","), mib(in_size)))
    print("  output %11s bytes (%s)" % (format(out_size, ","), mib(out_size)))
    print()

    t_kelvo = median_time([kelvo, module], scratch, fresh="ModData.h")
    t_cp = median_time(["cp", "ModData.h", "copy.h"], scratch, fresh="copy.h")
    t_xxd = median_time(["xxd", "-i", module], scratch, fresh="xxd.h",
                        stdout_name="xxd.h", runs=max(5, RUNS // 2))
    remove(os.path.join(scratch, "copy.h"))
    remove(os.path.join(scratch, "xxd.h"))
    xxd_ratio = t_xxd / t_kelvo
    cp_ratio = t_kelvo / t_cp
    print("  %-28s %10s" % ("kelvo largest.mod", ms(t_kelvo)))
    print("  %-28s %10s   xxd / kelvo = %5.1fx   target >= %.0fx    %s"
          % ("xxd -i largest.mod > xxd.h", ms(t_xxd), xxd_ratio,
             SPEED_VS_XXD, verdict(xxd_ratio >= SPEED_VS_XXD)))
    print("  %-28s %10s   kelvo / cp  = %5.2fx   target <= %.1fx  %s"
          % ("cp ModData.h copy.h", ms(t_cp), cp_ratio, COST_VS_CP,
             verdict(cp_ratio <= COST_VS_CP)))
    print()

    peak = peak_memory([kelvo, module], scratch)
    above = peak - empty_peak
    limit = in_size + MEMORY_SLACK
    print("  peak memory (max RSS)")
    print("    kelvo largest.mod        %10s" % mib(peak))
    print("    kelvo (no argument)      %10s" % mib(empty_peak))
    print("    difference               %10s   target <= %s (input + 2 MiB)"
          "  %s" % (mib(above), mib(limit), verdict(above <= limit)))
    remove(path)
    remove(os.path.join(scratch, "ModData.h"))


def scaling(kelvo, scratch, empty_peak, empty_time):
    sample_sets = [(0, "none"),
                   (4096, "31 x 4,096 B"),
                   (make_module.MAX_SAMPLE_BYTES, "31 x 131,070 B")]
    rows = []
    for per_sample, label in sample_sets:
        for patterns in (1, 16, 64, 255):
            module = "scale.mod"
            in_size = write_module(os.path.join(scratch, module), patterns,
                                   per_sample)
            out_size = convert(kelvo, module, scratch)
            # Short runs are the noisiest; they get more of them, and the
            # first row, the fixed cost every other row is measured above,
            # the most.
            # A run of a module under 1 MiB takes a few milliseconds, so
            # many of them cost little and steady the median.
            runs = 3 * RUNS if in_size > MIB else 10 * RUNS
            if not rows:
                runs = 20 * RUNS
            t = median_time([kelvo, module], scratch, fresh="ModData.h",
                            runs=runs)
            peak = peak_memory([kelvo, module], scratch)
            rows.append(dict(patterns=patterns, samples=label, in_size=in_size,
                             out_size=out_size, time=t, peak=peak,
                             above=peak - empty_peak))
    remove(os.path.join(scratch, "scale.mod"))
    remove(os.path.join(scratch, "ModData.h"))

    # The fixed cost of a conversion, whatever its size: process start-up,
    # building the period-to-note table, creating and renaming the output.
    # The smallest module (1 pattern, no samples) is almost nothing else.
    fixed = rows[0]["time"]
    for r in rows:
        r["net"] = r["time"] - fixed
        r["measurable"] = r["net"] >= MEASURABLE_SECONDS

    print("| Patterns | Samples | Input | Output | kelvo median | ms per "
          "output MiB | ms per output MiB above fixed cost | Peak RSS | "
          "Above empty run |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        out_mib = r["out_size"] / MIB
        net_per = "%.2f" % (r["net"] * 1e3 / out_mib)
        if r is rows[0]:
            net_per = "(fixed cost)"
        elif not r["measurable"]:
            net_per = "(%s)" % net_per
        print("| %d | %s | %s | %s | %s | %.2f | %s | %s | %s |" % (
            r["patterns"], r["samples"], mib(r["in_size"]), mib(r["out_size"]),
            ms(r["time"]), r["time"] * 1e3 / out_mib,
            net_per,
            mib(r["peak"]), mib(r["above"])))
    print()
    print("Fixed cost: the 1-pattern module without samples, %s median "
          "(the empty run, kelvo" % ms(fixed))
    print("with no argument printing the usage, takes %s and %s max RSS). "
          "\"Above fixed cost\"" % (ms(empty_time), mib(empty_peak)))
    print("is (median - fixed cost) / output size; in parentheses where the "
          "median is under")
    print("%.0f ms above the fixed cost, too fast to measure, and left out of "
          "the check below." % (MEASURABLE_SECONDS * 1e3))
    print()

    timed = [r for r in rows if r["measurable"]]
    skipped = [r for r in rows[1:] if not r["measurable"]]
    if skipped:
        print("- Too fast to measure (< %.0f ms above the fixed cost): %s" % (
            MEASURABLE_SECONDS * 1e3,
            "; ".join("%d patterns, samples %s" % (r["patterns"], r["samples"])
                      for r in skipped)))
    if len(timed) >= 2:
        per = [r["net"] / r["out_size"] for r in timed]
        smallest = min(timed, key=lambda r: r["out_size"])
        largest = max(timed, key=lambda r: r["out_size"])
        spread = max(per) / min(per)
        end_to_end = ((smallest["net"] / smallest["out_size"])
                      / (largest["net"] / largest["out_size"]))
        print("- Time per output MiB above the fixed cost, smallest measurable "
              "module (%s out)" % mib(smallest["out_size"]))
        print("  / largest (%s out) = %.2fx. Target: flat within %.1fx  %s" % (
            mib(largest["out_size"]), end_to_end, FLAT_FACTOR,
            verdict(end_to_end <= FLAT_FACTOR)))
        print("  (max / min over all %d measurable rows: %.2fx)" % (
            len(timed), spread))
    else:
        print("- Time per output MiB: fewer than two measurable rows, "
              "not judged")
    # The same with only start-up taken off, for comparison.
    startup = [r for r in rows if r["time"] - empty_time >= MEASURABLE_SECONDS]
    if len(startup) >= 2:
        per = [(r["time"] - empty_time) / r["out_size"] for r in startup]
        print("  (with only start-up taken off, max / min over the %d rows "
              ">= %.0f ms above it: %.2fx)" % (
                  len(startup), MEASURABLE_SECONDS * 1e3, max(per) / min(per)))
    worst = max(rows, key=lambda r: r["above"] - r["in_size"])
    memory_ok = all(r["above"] <= r["in_size"] + MEMORY_SLACK for r in rows)
    print("- Memory above the empty run <= input + 2 MiB on every row; the "
          "most above its input")
    print("  is %s (%d patterns, samples %s). Target: grows with the module, "
          "not faster  %s" % (
              mib(worst["above"] - worst["in_size"]), worst["patterns"],
              worst["samples"], verdict(memory_ok)))


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    kelvo, scratch = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    if HYPERFINE:
        version = subprocess.run([HYPERFINE, "--version"], capture_output=True,
                                 text=True).stdout.strip()
        timer = version
    else:
        timer = "perf_counter loop (hyperfine not installed)"
    print("kelvo benchmark")
    print("  binary  %s" % kelvo)
    print("  timer   %s; median of %d runs after %d warm-up runs "
          "(xxd: %d runs)" % (timer, RUNS, WARMUP, max(5, RUNS // 2)))
    if not GNU_TIME and not PEAK_RSS:
        sys.exit("measure.py: no GNU time and no KELVO_BENCH_PEAK_RSS helper")
    print("  memory  %s" % ("GNU time %M (max RSS)" if GNU_TIME
                            else "bench/peak_rss (wait4 ru_maxrss)"))
    print("  machine %d CPUs, load average %.2f %.2f %.2f" % (
        (os.cpu_count() or 0,) + os.getloadavg()))
    print("  files   written in %s; each timed run writes a new file" % scratch)
    print()
    empty_peak = peak_memory([kelvo], scratch)
    empty_time = median_time([kelvo], scratch, may_fail=True)
    headline(kelvo, scratch, empty_peak)
    print()
    print("Scaling")
    print()
    scaling(kelvo, scratch, empty_peak, empty_time)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
