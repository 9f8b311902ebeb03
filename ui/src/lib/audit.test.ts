import { describe, expect, it } from "vitest";
import type { AuditEvent } from "../api/types";
import { filterAudit, firstBadEvent } from "./audit";

const event = (seq: number, action: string, actor: string): AuditEvent => ({
  seq,
  timestamp: "2026-03-01T10:00:00+00:00",
  action,
  actor,
  context: {},
  prev_hash: "",
});

const events = [
  event(1, "gate.check.attempt", "api"),
  event(2, "waiver.create_waiver.attempt", "Ana Schmidt"),
  event(3, "waiver.create_waiver.success", "system"),
  event(4, "signoff.create_signoff.attempt", "Jürgen Weiß"),
];

describe("filterAudit", () => {
  it.each([
    ["actor in another case", { actor: "API", action: "" }, [1]],
    ["part of an actor's name", { actor: "schm", action: "" }, [2]],
    ["non-ASCII actor", { actor: "JÜRGEN", action: "" }, [4]],
    ["part of an action, not only its start", { actor: "", action: "create_waiver" }, [2, 3]],
    ["both together", { actor: "sys", action: "WAIVER" }, [3]],
    ["blanks around the text are ignored", { actor: "  ana ", action: "" }, [2]],
  ])("%s", (_name, filter, seqs) => {
    expect(filterAudit(events, filter).map((e) => e.seq)).toEqual(seqs);
  });
});

describe("firstBadEvent", () => {
  it.each([
    ["an intact chain", [], null],
    ["a broken link names the event after the change", ["Event seq=3: prev_hash mismatch (expected 0123456789abcdef..., got fedcba9876543210...)"], 2],
    ["a wrong start", ["Event seq=1: first event should have empty prev_hash"], 0],
    [
      "the earliest of hash and position errors, though listed last",
      ["Event seq=4: prev_hash mismatch (expected a..., got b...)", "Event at position 1: seq=3, expected 2"],
      1,
    ],
    ["errors naming no event", ["Event seq=99: prev_hash mismatch (expected a..., got b...)"], null],
  ])("%s", (_name, errors, expected) => {
    expect(firstBadEvent(events, errors)).toBe(expected);
  });

  it("finds a restarted segment's event after the first one of the same number", () => {
    const restarted = [...events, event(1, "gate.check.attempt", "api")];
    expect(firstBadEvent(restarted, ["Event seq=1: prev_hash mismatch (expected a..., got ...)"])).toBe(4);
  });
});
