"""Process start-up of two tarven builds, side by side.

Each round runs every case once with each build, alternating, so that both
builds meet the same machine load; the table gives the median wall and CPU
time (user + system, from wait4) of each case and the ratio before / after.
Usage: startup.py BEFORE_BIN AFTER_BIN RUNS CASE_DIR...
  CASE_DIR: a project folder; each build checks its own copy of it.
With Debian's eatmydata installed, the last project is also checked with
fsync made a no-op, which shows what the syncs of filing cost.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


EATMYDATA = "/usr/lib/x86_64-linux-gnu/libeatmydata.so"


def run_once(argv, env=None):
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env or os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.close(devnull)
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 10, 20, 30):
        sys.exit(f"{' '.join(argv)} failed with status {code}")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_maxrss


def loader_figures(binary):
    """Shared libraries loaded, and symbol and relative relocations."""
    env = dict(os.environ, LD_DEBUG="statistics")
    done = subprocess.run([binary, "--version"], env=env, capture_output=True,
                          text=True, check=True)
    symbols = relative = 0
    for line in done.stderr.splitlines():
        if "final number of relocations:" in line:
            symbols = int(line.split(":")[-1])
        elif "number of relative relocations:" in line:
            relative = int(line.split(":")[-1])
    ldd = subprocess.run(["ldd", binary], capture_output=True, text=True,
                         check=True).stdout
    libraries = sum(1 for line in ldd.splitlines()
                    if "=>" in line or line.strip().startswith("/"))
    return libraries, symbols, relative


def main():
    before, after, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    projects = sys.argv[4:]
    work = tempfile.mkdtemp(prefix="tarven-startup-")
    builds = {"before": before, "after": after}
    cases = [("`tarven --version`", {b: [builds[b], "--version"] for b in builds}, None, None)]
    for project in projects:
        name = os.path.basename(project.rstrip("/"))
        copies = {}
        for b in builds:
            copies[b] = os.path.join(work, b, name)
            shutil.copytree(project, copies[b], ignore=shutil.ignore_patterns(".tarven"))
        argv = {b: [builds[b], "check", copies[b]] for b in builds}
        cases.append((f"`tarven check` {name}, runs on record", argv, None, None))
        cases.append((f"`tarven check` {name}, first run", argv, copies, None))
    if os.path.exists(EATMYDATA):
        no_sync = dict(os.environ, LD_PRELOAD=EATMYDATA)
        cases.append((f"`tarven check` {name}, runs on record, no fsync", argv, None, no_sync))
    try:
        for _, argv, _, env in cases:  # warm the page cache and the history
            for b in builds:
                run_once(argv[b], env)
        results = {(c[0], b): [] for c in cases for b in builds}
        for _ in range(runs):
            for label, argv, fresh, env in cases:
                for b in builds:
                    if fresh:
                        shutil.rmtree(os.path.join(fresh[b], ".tarven"), ignore_errors=True)
                    results[(label, b)].append(run_once(argv[b], env))
        load = os.getloadavg()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"medians of {runs} runs each, builds alternating; load average "
          f"{load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f} on {os.cpu_count()} CPUs\n")
    print("| command | before: wall / CPU | after: wall / CPU | wall before / after | CPU before / after | peak before / after |")
    print("|---|---:|---:|---:|---:|---:|")
    for label, _, _, _ in cases:
        row = {}
        for b in builds:
            samples = results[(label, b)]
            row[b] = (statistics.median(s[0] for s in samples),
                      statistics.median(s[1] for s in samples),
                      max(s[2] for s in samples) / 1024)
        print(f"| {label} | {row['before'][0]:.1f} / {row['before'][1]:.1f} ms "
              f"| {row['after'][0]:.1f} / {row['after'][1]:.1f} ms "
              f"| {row['before'][0] / row['after'][0]:.2f} "
              f"| {row['before'][1] / row['after'][1]:.2f} "
              f"| {row['before'][2]:.0f} / {row['after'][2]:.0f} MiB |")
    print("\n| build | shared libraries | symbol relocations | relative relocations | binary |")
    print("|---|---:|---:|---:|---:|")
    for b, binary in builds.items():
        libraries, symbols, relative = loader_figures(binary)
        size = os.path.getsize(binary) / 1e6
        print(f"| {b} | {libraries} | {symbols:,} | {relative:,} | {size:.0f} MB |")


if __name__ == "__main__":
    main()
