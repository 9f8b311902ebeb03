#!/usr/bin/env python3
"""Load test of one `tarven serve`: CLIENTS concurrent clients, each on its
own keep-alive connection, send REQUESTS mixed requests (check, history,
waiver, sign-off, comment, audit verification, in turn) to one project.
Every answer is checked as it arrives; afterwards state_probe must find
every identifier unique and on disk, every run in the manifest with exactly
one success event, and one unbroken audit chain. Prints throughput and the
p50/p99 latency overall and per kind of request.

Beside them SLOW clients, from another loopback address (127.0.0.2), each
send a request head one header line every SLOW_INTERVAL seconds and never
finish it; when the server cuts one off it reconnects. A health probe on a
fresh connection every 0.5 s measures how long a normal request waits.

Usage: load.py TARVEN STATE_PROBE WORKBOOK
Environment: CLIENTS (default 8), REQUESTS (per client, default 200),
SLOW (default 33), SLOW_INTERVAL (default 2)."""

import os
import socket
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


def slow_client(port, interval, stop, counts, lock):
    """Trickles one header line per interval; reconnects when cut off."""
    while not stop.is_set():
        s = socket.socket()
        s.settimeout(interval)
        try:
            s.bind(("127.0.0.2", 0))
            s.connect(("127.0.0.1", port))
            with lock:
                counts["connections"] += 1
            s.sendall(b"GET /gate/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            answer = b""
            while not stop.is_set():
                try:
                    data = s.recv(4096)
                    if not data:
                        break
                    answer += data
                except socket.timeout:
                    s.sendall(b"X-Trickle: 1\r\n")
            status = answer.split(b"\r\n", 1)[0].decode(errors="replace")
            key = {"HTTP/1.1 408 Request Timeout": "cut_408",
                   "HTTP/1.1 503 Service Unavailable": "refused_503"}.get(status, "other")
            if not stop.is_set():
                with lock:
                    counts[key] += 1
                if key == "refused_503":
                    stop.wait(interval)
        except OSError:
            with lock:
                counts["errors"] += 1
            stop.wait(0.1)
        finally:
            s.close()


def health_probe(port, stop, samples):
    while not stop.is_set():
        t0 = time.perf_counter()
        try:
            c = td.Client(port, timeout=30)
            status, _ = c.call("GET", "/gate/health")
            c.close()
            samples.append((status, time.perf_counter() - t0))
        except OSError:
            samples.append((0, time.perf_counter() - t0))
        stop.wait(0.5)


def main():
    tarven, state_probe, workbook = sys.argv[1:4]
    clients = int(os.environ.get("CLIENTS", "8"))
    requests = int(os.environ.get("REQUESTS", "200"))
    slow = int(os.environ.get("SLOW", "33"))
    slow_interval = float(os.environ.get("SLOW_INTERVAL", "2"))
    with tempfile.TemporaryDirectory() as work:
        project = os.path.join(work, "project")
        td.make_project(project, workbook)
        server = td.Server(tarven, os.path.join(work, "server.log"))
        samples, ids, failures = [], [], []
        stop_slow = threading.Event()
        slow_counts = {"connections": 0, "cut_408": 0, "refused_503": 0, "other": 0, "errors": 0}
        slow_lock = threading.Lock()
        slow_threads = [threading.Thread(target=slow_client,
                                         args=(server.port, slow_interval, stop_slow, slow_counts, slow_lock))
                        for _ in range(slow)]
        for t in slow_threads:
            t.start()
        health = []
        prober = threading.Thread(target=health_probe, args=(server.port, stop_slow, health))
        time.sleep(1 if slow else 0)  # the slow clients are connected first
        prober.start()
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
        stop_slow.set()
        prober.join()
        for t in slow_threads:
            t.join()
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
        if slow:
            print(f"  {slow} slow clients every {slow_interval:g} s: {slow_counts['connections']} connections, "
                  f"{slow_counts['cut_408']} cut off with 408, {slow_counts['refused_503']} refused with 503, "
                  f"{slow_counts['other']} other answers, {slow_counts['errors']} errors")
        h = sorted(t for _, t in health)
        health_ok = all(status == 200 for status, _ in health)
        print(f"  health probe on a new connection: {len(health)} answered, "
              f"{'all 200' if health_ok else 'NOT ALL 200'}, p50 {percentile(h, 50) * 1e3:.1f} ms, "
              f"max {(h[-1] if h else 0) * 1e3:.1f} ms")
        print("state:", report)
        for f in failures:
            print("FAILED:", f)
        return 0 if ok and health_ok and not failures and total == clients * requests else 1


if __name__ == "__main__":
    sys.exit(main())
