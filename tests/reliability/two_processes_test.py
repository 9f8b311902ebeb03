#!/usr/bin/env python3
"""Two `tarven check` loops from a terminal and a `tarven serve` taking
checks, waivers, sign-offs and comments, all on one project at once.
Afterwards state_probe must find every run in the manifest with exactly one
success event, no identifier handed out twice, and one unbroken audit chain.

Usage: two_processes_test.py TARVEN STATE_PROBE WORKBOOK
Environment: CHECKS (per terminal loop, default 15), REQUESTS (server
client, default 60)."""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarven_drive as td  # noqa: E402


def terminal_loop(tarven, project, checks, ids, failures):
    for i in range(checks):
        r = subprocess.run([tarven, "check", project, "--actor", "terminal"],
                           capture_output=True, text=True)
        # Verdict codes 0, 10, 20, 30; 1 would mean the check could not run.
        m = re.search(r"^Run: (run-\S+)$", r.stdout, re.M)
        if r.returncode not in (0, 10, 20, 30) or not m:
            failures.append(f"tarven check {i}: status {r.returncode}: {r.stderr[-300:]}")
            return
        ids.append(("run", m.group(1)))


def server_loop(port, project, requests, ids, failures):
    client = td.Client(port)
    review = td.Review(client, project, who="desk")
    steps = [review.check, review.waiver, review.comment, review.signoff,
             review.history, review.audit]
    try:
        for i in range(requests):
            steps[i % len(steps)]()
    except Exception as e:  # noqa: BLE001 - reported as the test's failure
        failures.append(f"server client: {e}")
    finally:
        client.close()
        ids.extend(review.handed_out)


def main():
    tarven, state_probe, workbook = sys.argv[1:4]
    checks = int(os.environ.get("CHECKS", "15"))
    requests = int(os.environ.get("REQUESTS", "60"))
    with tempfile.TemporaryDirectory() as work:
        project = os.path.join(work, "project")
        td.make_project(project, workbook)
        server = td.Server(tarven, os.path.join(work, "server.log"))
        ids, failures = [], []
        started = time.monotonic()
        workers = [threading.Thread(target=terminal_loop, args=(tarven, project, checks, ids, failures))
                   for _ in range(2)]
        workers.append(threading.Thread(target=server_loop,
                                        args=(server.port, project, requests, ids, failures)))
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        elapsed = time.monotonic() - started
        server.stop()
        ids_file = os.path.join(work, "ids.txt")
        td.write_ids(ids_file, ids)
        ok, report = td.probe(state_probe, project, "--ids", ids_file)
        print(f"2 terminal loops x {checks} checks + {requests} server requests "
              f"in {elapsed:.1f} s; {len(ids)} identifiers")
        print(report)
        for f in failures:
            print("FAILED:", f)
        if failures or not ok:
            with open(os.path.join(work, "server.log"), errors="replace") as log:
                print("server log (last lines):", *log.readlines()[-15:], sep="\n")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
