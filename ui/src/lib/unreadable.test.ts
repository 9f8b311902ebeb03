import { describe, expect, it } from "vitest";
import { NAMED_AT_MOST, unreadableNotice } from "./unreadable";

describe("unreadable record notice", () => {
  it("says nothing when every file was read", () => {
    expect(unreadableNotice("waiver", [])).toBeNull();
  });

  it.each([
    {
      kind: "waiver" as const,
      files: [{ file: "W-broken.json", reason: "not JSON" }],
      summary: "1 waiver file could not be read and is not applied: W-broken.json (not JSON).",
      advice: "Until it is repaired or removed in .tarven/waivers/, the findings it was meant to cover block as if unwaived.",
    },
    {
      kind: "signoff" as const,
      files: [
        { file: "S-1.json", reason: "not JSON" },
        { file: "S-2.json", reason: "Permission denied" },
      ],
      summary: "2 sign-off files could not be read and are not counted: S-1.json (not JSON), S-2.json (Permission denied).",
      advice: "Until they are repaired or removed in .tarven/signoffs/, the decisions they record are left out of their runs' sign-off status.",
    },
    {
      kind: "comment" as const,
      files: [{ file: "C-1.json", reason: "" }],
      summary: "1 comment file could not be read and is not shown: C-1.json.",
      advice: "Until it is repaired or removed in .tarven/comments/, its note is missing from every list.",
    },
  ])("$kind: $summary", ({ kind, files, summary, advice }) => {
    expect(unreadableNotice(kind, files)).toEqual({ summary, advice });
  });

  it("names a bounded number of files and counts the rest", () => {
    const files = Array.from({ length: NAMED_AT_MOST + 3 }, (_, i) => ({ file: `W-${i}.json`, reason: "not JSON" }));
    const { summary } = unreadableNotice("waiver", files)!;
    expect(summary.startsWith(`${NAMED_AT_MOST + 3} waiver files could not be read and are not applied: W-0.json (not JSON), `)).toBe(true);
    expect(summary).toContain(`W-${NAMED_AT_MOST - 1}.json (not JSON), and 3 more.`);
    expect(summary).not.toContain(`W-${NAMED_AT_MOST}.json`);
  });
});
