#!/usr/bin/env python3
"""Kills `tarven serve` with SIGKILL at a random moment while a client runs
a bounded loop of checks, waivers, sign-offs and comments, many times over
on one project. After every kill state_probe must find every file under
.tarven/ complete, every listed run with its artifact and the audit log
chained (a torn line may only start a new segment); at the end
rebuild_index must index every run file, including runs written but not
yet indexed when the server died.

Usage: crash_test.py TARVEN STATE_PROBE WORKBOOK
Environment: ROUNDS (default 25), REQUESTS (per round, default 200),
SEED (random seed, default the time)."""

import http.client
import os
import random
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarven_drive as td  # noqa: E402


def client_loop(port, project, requests, stop, outcome):
    review = td.Review(td.Client(port, timeout=10), project, who="crash")
    steps = [review.check, review.waiver, review.comment, review.signoff]
    done = 0
    try:
        for i in range(requests):
            if stop.is_set():
                break
            steps[i % len(steps)]()
            done += 1
    except (OSError, http.client.HTTPException, AssertionError) as e:
        # The server dying under a request is the point; any other wrong
        # answer while it was alive is a failure.
        if not stop.is_set():
            outcome["error"] = str(e)
    outcome["done"] = done


def main():
    tarven, state_probe, workbook = sys.argv[1:4]
    rounds = int(os.environ.get("ROUNDS", "25"))
    requests = int(os.environ.get("REQUESTS", "200"))
    seed = int(os.environ.get("SEED", str(int(time.time()))))
    rng = random.Random(seed)
    totals = {"requests": 0, "unindexed_seen": 0}
    with tempfile.TemporaryDirectory() as work:
        project = os.path.join(work, "project")
        td.make_project(project, workbook)
        log_path = os.path.join(work, "server.log")
        started = time.monotonic()
        for n in range(1, rounds + 1):
            server = td.Server(tarven, log_path)
            stop = threading.Event()
            outcome = {}
            client = threading.Thread(target=client_loop,
                                      args=(server.port, project, requests, stop, outcome))
            client.start()
            time.sleep(rng.uniform(0.02, 0.6))
            stop.set()
            server.kill()
            client.join()
            totals["requests"] += outcome.get("done", 0)
            if "error" in outcome:
                print(f"round {n} (seed {seed}): wrong answer: {outcome['error']}")
                return 1
            ok, report = td.probe(state_probe, project, "--torn-ok")
            unindexed = int(report.split("unindexed ")[1].split(",")[0]) if "unindexed " in report else 0
            totals["unindexed_seen"] = max(totals["unindexed_seen"], unindexed)
            if not ok:
                print(f"round {n} (seed {seed}): {report}")
                return 1
        ok, report = td.probe(state_probe, project, "--torn-ok", "--rebuild")
        print(f"{rounds} SIGKILLs, {totals['requests']} requests answered, seed {seed}, "
              f"{time.monotonic() - started:.1f} s; "
              f"runs written but not indexed before the rebuild: {totals['unindexed_seen']}")
        print(report)
        if not ok:
            return 1
        # After the rebuild the manifest lists every run file.
        ok, report = td.probe(state_probe, project, "--torn-ok")
        if not ok or "unindexed 0," not in report:
            print("after rebuild:", report)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
