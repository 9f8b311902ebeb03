"""Peer for the FMEA benchmark: iterates the active sheet of a workbook the
way a read-only, cached-values reader does, and prints the best wall time."""
import sys
import time

import openpyxl


def read(path):
    workbook = openpyxl.load_workbook(path, read_only=True, data_only=True)
    rows = 0
    for _ in workbook.active.iter_rows(values_only=True):
        rows += 1
    workbook.close()
    return rows


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    best = float("inf")
    rows = 0
    for _ in range(runs):
        start = time.perf_counter()
        rows = read(path)
        best = min(best, time.perf_counter() - start)
    print(f"{best:.6f} {rows}")


if __name__ == "__main__":
    main()
