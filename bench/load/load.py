#!/usr/bin/env python3
"""Load test of one `tarven serve`: CLIENTS concurrent clients, each on its
own keep-alive connection, send REQUESTS mixed requests (check, history,
waiver, sign-off, comment, audit verification, in turn) to one project.
Every answer is checked as it arrives; afterwards state_probe must find
every identifier unique and on disk, every run in the manifest with exactly
one success event, and one unbroken audit chain. Prints throughput and the
p50/p99 latency overall and per kind of request.

Usage: load.py TARVEN STATE_PROBE WORKBOOK
Environment: CLIENTS (default 8), REQUESTS (per client, default 200)."""

import os
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "reliability"))
import tarven_drive as td  # noqa: E402


def percentile(sorted_values, p):
    if not sorted_values:
        return 0.0
    k = min(len(sorted_values) - 1, max(0, round(p / 100 * (len(sorted_values) - 1))))
    return sorted_values[k]


def client(port, project, n, who, samples, ids, failures, start_gate):
    c = td.Client(port, timeout=120)
    review = td.Review(c, project, who=who)
    steps = [("check", review.check), ("history", review.history),
             ("waiver", review.waiver), ("signoff", review.signoff),
             ("comment", review.comment), ("audit", review.audit)]
    start_gate.wait()
    try:
        for i in range(n):
            kind, step = steps[i % len(steps)]
            t0 = time.perf_counter()
            answer = step()
            samples.append((kind, time.perf_counter() - t0))
            if kind == "audit" and not answer.get("valid"):
                raise AssertionError(f"audit chain invalid: {answer}")
    except Exception as e:  # noqa: BLE001 - reported as the run's failure
        failures.append(f"{who}: {e}")
    finally:
        c.close()
        ids.extend(review.handed_out)


def main():
    tarven, state_probe, workbook = sys.argv[1:4]
    clients = int(os.environ.get("CLIENTS", "8"))
    requests = int(os.environ.get("REQUESTS", "200"))
    with tempfile.TemporaryDirectory() as work:
        project = os.path.join(work, "project")
        td.make_project(project, workbook)
        server = td.Server(tarven, os.path.join(work, "server.log"))
        samples, ids, failures = [], [], []
        gate = threading.Barrier(clients + 1)
        threads = [threading.Thread(target=client, args=(server.port, project, requests,
                                                         f"client-{i}", samples, ids, failures, gate))
                   for i in range(clients)]
        for t in threads:
            t.start()
        gate.wait()
        t0 = time.perf_counter()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - t0
        server.stop()
        ids_file = os.path.join(work, "ids.txt")
        td.write_ids(ids_file, ids)
        ok, report = td.probe(state_probe, project, "--ids", ids_file)

        total = len(samples)
        print(f"{clients} clients x {requests} requests: {total} answered in {elapsed:.2f} s, "
              f"{total / elapsed:.0f} requests/s")
        lat = sorted(s for _, s in samples)
        print(f"  all      p50 {percentile(lat, 50) * 1e3:7.1f} ms   p99 {percentile(lat, 99) * 1e3:7.1f} ms")
        for kind in ("check", "history", "waiver", "signoff", "comment", "audit"):
            k = sorted(s for name, s in samples if name == kind)
            print(f"  {kind:8s} p50 {percentile(k, 50) * 1e3:7.1f} ms   p99 {percentile(k, 99) * 1e3:7.1f} ms"
                  f"   ({len(k)} requests)")
        print("state:", report)
        for f in failures:
            print("FAILED:", f)
        return 0 if ok and not failures and total == clients * requests else 1


if __name__ == "__main__":
    sys.exit(main())
