"""Peer for the schematic reading: what a user would write in plain Python.
Regular expressions find the placed symbols (reference and pin coordinates)
and the labels; then every label is compared with every pin, a pin within
2.54 units joining the label's net, and each net's references are paired.

    schematic_peer.py FILE [RUNS] [LABEL_SAMPLE]

Prints the best wall time in seconds, the number of connections and whether
the time was extrapolated. With LABEL_SAMPLE > 0 and more labels than that,
only the first LABEL_SAMPLE labels go through the labels x pins loop and its
time is scaled to all labels (the loop is the same work for every label);
the connections are then not counted (-1)."""
import math
import re
import sys
import time

SYMBOL = re.compile(r'\(symbol \(lib_id "[^"]*"\)')
REFERENCE = re.compile(r'\(property "Reference" "([^"]*)"')
PIN = re.compile(r'\(pin "([^"]*)" \(at (-?[\d.]+) (-?[\d.]+)')
LABEL = re.compile(r'\((?:label|global_label|hierarchical_label) "([^"]*)"[^()]*\(at (-?[\d.]+) (-?[\d.]+)')


def symbol_blocks(text):
    starts = [m.start() for m in SYMBOL.finditer(text)]
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(text)
        yield text[start:end]


def read(path, label_sample):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    pins = []
    for block in symbol_blocks(text):
        ref = REFERENCE.search(block)
        if not ref or ref.group(1).startswith("#"):
            continue
        for m in PIN.finditer(block):
            pins.append((ref.group(1), float(m.group(2)), float(m.group(3))))
    labels = [(m.group(1), float(m.group(2)), float(m.group(3)))
              for m in LABEL.finditer(text)]
    looped = labels
    if label_sample and len(labels) > label_sample:
        looped = labels[:label_sample]
    start = time.perf_counter()
    nets = {}
    for name, lx, ly in looped:
        for ref, px, py in pins:
            if math.hypot(px - lx, py - ly) <= 2.54:
                refs = nets.setdefault(name, [])
                if ref not in refs:
                    refs.append(ref)
    connections = set()
    for refs in nets.values():
        for i in range(len(refs)):
            for j in range(i + 1, len(refs)):
                connections.add((refs[i], refs[j]))
    loop = time.perf_counter() - start
    scale = len(labels) / len(looped) if looped else 1.0
    return loop * (scale - 1.0), len(connections) if scale == 1.0 else -1, scale != 1.0


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    sample = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        extra, connections, extrapolated = read(path, sample)
        best = min(best, time.perf_counter() - start + extra)
    print(f"{best:.6f} {connections} {'extrapolated' if extrapolated else 'measured'}")


if __name__ == "__main__":
    main()
