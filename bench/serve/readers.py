"""Read-only requests beside gate checks, and the server's memory after them.

Usage: readers.py TARVEN PROJECT CHECKS [READERS]

Starts `TARVEN serve` on a free port, files one run of PROJECT, then runs
CHECKS checks of it one after another while READERS clients ask, in turn,
for the history, the latest run, the audit log and the health probe. Only
requests made and answered while a check was running count. Prints the
latency of each route (median, 99th percentile, worst), the checks' own
time and the server's resident memory after the last check.
"""

import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def memory_mib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def request(conn, method, path, body=None):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    conn.request(method, path, body=body, headers=headers)
    answer = conn.getresponse()
    data = answer.read()
    if answer.status != 200:
        raise RuntimeError(f"{method} {path}: {answer.status} {data[:200]!r}")
    return data


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    tarven, project = sys.argv[1], os.path.abspath(sys.argv[2])
    checks = int(sys.argv[3])
    readers = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    port = free_port()
    env = dict(os.environ, TARVEN_STATIC_DIR=os.path.join(project, "no-ui"))
    server = subprocess.Popen(
        [tarven, "serve", "--host", "127.0.0.1", "--port", str(port)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        for _ in range(200):
            try:
                request(http.client.HTTPConnection("127.0.0.1", port, timeout=2),
                        "GET", "/gate/health")
                break
            except OSError:
                time.sleep(0.05)
        q = "project_root=" + urllib.parse.quote(project)
        body = json.dumps({"project_root": project})
        writer = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        run_id = json.loads(request(writer, "POST", "/gate/check", body))["run_id"]
        paths = {
            "history": f"/gate/history?{q}",
            "run": f"/gate/run/{run_id}?{q}",
            "audit": f"/gate/audit?{q}",
            "health": "/gate/health",
        }
        checking = threading.Event()
        done = threading.Event()
        latencies = {name: [] for name in paths}
        lock = threading.Lock()

        def read_beside():
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
            names = list(paths)
            turn = 0
            while not done.is_set():
                if not checking.is_set():
                    time.sleep(0.001)
                    continue
                name = names[turn % len(names)]
                turn += 1
                start = time.perf_counter()
                request(conn, "GET", paths[name])
                took = time.perf_counter() - start
                if checking.is_set():
                    with lock:
                        latencies[name].append(took)

        # Without readers the checks run alone, as the memory figure wants.
        threads = [threading.Thread(target=read_beside) for _ in range(readers)]
        for t in threads:
            t.start()
        check_times = []
        for _ in range(checks):
            checking.set()
            start = time.perf_counter()
            request(writer, "POST", "/gate/check", body)
            check_times.append(time.perf_counter() - start)
            checking.clear()
            time.sleep(0.05)
        done.set()
        for t in threads:
            t.join()
        time.sleep(0.5)
        rss = memory_mib(server.pid, "VmRSS")
        hwm = memory_mib(server.pid, "VmHWM")
        print(f"{checks} checks: median {statistics.median(check_times):.3f} s, "
              f"worst {max(check_times):.3f} s; {readers} readers beside them")
        print("| route | requests during checks | median | p99 | worst |")
        print("|---|---:|---:|---:|---:|")
        for name, values in latencies.items():
            if readers == 0:
                break
            if not values:
                print(f"| {name} | 0 | | | |")
                continue
            print(f"| {name} | {len(values)} | {statistics.median(values) * 1000:.1f} ms "
                  f"| {percentile(values, 0.99) * 1000:.1f} ms | {max(values) * 1000:.1f} ms |")
        print(f"server resident memory after {checks} checks: {rss:.0f} MiB "
              f"(peak {hwm:.0f} MiB)")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
