"""Drives the real tarven executable for the reliability tests and the load
test: a small project folder, a `tarven serve` on a free loopback port, and
the governance requests of a review (checks, waivers, sign-offs, comments)
with every identifier the system hands out written down for state_probe."""

import http.client
import json
import os
import shutil
import socket
import subprocess
import time
import urllib.parse

CONFIG = """project:
  name: reliability-board
  project_id: REL-1
inputs:
  bom: bom.csv
  fmea: dfmea.xlsx
"""

# Every component of the fixture workbook's rows, plus R9 that no row covers,
# so that each check has one finding to waive.
BOM = "Reference,Value\nJ1,\nF1,\nD2,\nU1,\nC1,\nC2,\nC3,\nD1,\nR1,\nR2,\nR9,0R\n"


def make_project(folder, workbook):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".tarven.yml"), "w") as f:
        f.write(CONFIG)
    with open(os.path.join(folder, "bom.csv"), "w") as f:
        f.write(BOM)
    shutil.copyfile(workbook, os.path.join(folder, "dfmea.xlsx"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One `tarven serve` process; kill() ends it hard, stop() politely."""

    def __init__(self, tarven, log_path):
        self.port = free_port()
        env = dict(os.environ, TARVEN_STATIC_DIR=os.path.join(os.path.dirname(log_path), "no-ui"))
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(
            [tarven, "serve", "--host", "127.0.0.1", "--port", str(self.port)],
            stdout=self.log, stderr=self.log, env=env)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                if Client(self.port).call("GET", "/gate/health")[0] == 200:
                    return
            except OSError:
                pass
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("tarven serve did not come up; see " + log_path)

    def kill(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Client:
    """One keep-alive connection; call() answers (status, parsed body)."""

    def __init__(self, port, timeout=60):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)

    def call(self, method, path, query=None, body=None):
        if query:
            path += "?" + urllib.parse.urlencode(query)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        self.conn.request(method, path, json.dumps(body) if body is not None else None, headers)
        r = self.conn.getresponse()
        data = r.read()
        try:
            parsed = json.loads(data) if data else None
        except ValueError:
            parsed = data
        return r.status, parsed

    def close(self):
        self.conn.close()


class Review:
    """The requests of a review against one project, each checked for the
    answer it must give; ids() lists every identifier handed out."""

    def __init__(self, client, project, who="client"):
        self.c = client
        self.project = project
        self.who = who
        self.handed_out = []  # (kind, id)
        self.last_run = None

    def _expect(self, answer, key, kind):
        status, body = answer
        if status != 200 or not isinstance(body, dict) or not body.get(key):
            raise AssertionError(f"{kind}: {status} {str(body)[:300]}")
        self.handed_out.append((kind, body[key]))
        return body

    def check(self):
        body = self._expect(self.c.call("POST", "/gate/check", body={"project_root": self.project}),
                            "run_id", "run")
        if body["violations_count"] < 1 or not (0 <= body["score"] <= 100):
            raise AssertionError(f"check answered {body['score']} / {body['violations_count']}")
        self.last_run = body["run_id"]
        return body

    def waiver(self):
        return self._expect(self.c.call("POST", "/gate/waiver", query={
            "project_root": self.project, "check_id": "COVERAGE_GAP", "entity": "R9",
            "approved_by": self.who, "rationale": "accepted for the prototype"}),
            "waiver_id", "waiver")

    def signoff(self):
        if self.last_run is None:
            self.check()
        return self._expect(self.c.call("POST", "/gate/signoff", body={
            "project_root": self.project, "run_id": self.last_run, "decision": "approved",
            "reviewer": self.who, "rationale": "reviewed"}), "signoff_id", "signoff")

    def comment(self):
        return self._expect(self.c.call("POST", "/gate/comment", body={
            "project_root": self.project, "target_type": "run",
            "target_id": self.last_run or "", "author": self.who, "body": "looked at it"}),
            "comment_id", "comment")

    def history(self):
        status, body = self.c.call("GET", "/gate/history", query={"project_root": self.project})
        if status != 200 or not isinstance(body.get("runs"), list):
            raise AssertionError(f"history: {status} {str(body)[:300]}")
        return body

    def audit(self):
        status, body = self.c.call("GET", "/gate/audit/verify", query={"project_root": self.project})
        if status != 200 or not isinstance(body, dict):
            raise AssertionError(f"audit verify: {status} {str(body)[:300]}")
        return body


def write_ids(path, pairs):
    with open(path, "a") as f:
        for kind, ident in pairs:
            f.write(f"{kind} {ident}\n")


def probe(state_probe, project, *flags):
    """Runs state_probe; answers (ok, its report)."""
    r = subprocess.run([state_probe, project, *flags], capture_output=True, text=True)
    return r.returncode == 0, (r.stdout + r.stderr).strip()
