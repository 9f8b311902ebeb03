// What a reviewer is told about governance record files the service could
// not read: each kind has its own consequence, and the gate acts on it
// silently unless the list says so.
import type { UnreadableRecord } from "../api/types";
import { plural } from "./format";

export type RecordKind = "waiver" | "signoff" | "comment";

interface Wording {
  noun: string;
  folder: string;
  /** The consequence, for one file (true) or several. */
  fate: (one: boolean) => string;
  effect: (one: boolean) => string;
}

const KINDS: Record<RecordKind, Wording> = {
  waiver: {
    noun: "waiver file",
    folder: ".tarven/waivers/",
    fate: (one) => (one ? "is not applied" : "are not applied"),
    effect: (one) => `the findings ${one ? "it was" : "they were"} meant to cover block as if unwaived`,
  },
  signoff: {
    noun: "sign-off file",
    folder: ".tarven/signoffs/",
    fate: (one) => (one ? "is not counted" : "are not counted"),
    effect: (one) =>
      one
        ? "the decision it records is left out of its run's sign-off status"
        : "the decisions they record are left out of their runs' sign-off status",
  },
  comment: {
    noun: "comment file",
    folder: ".tarven/comments/",
    fate: (one) => (one ? "is not shown" : "are not shown"),
    effect: (one) => `${one ? "its note is" : "their notes are"} missing from every list`,
  },
};

// A folder of damaged files should not push the view itself off screen.
export const NAMED_AT_MOST = 10;

export interface UnreadableNotice {
  /** "2 waiver files could not be read and are not applied: A (why), B (why)." */
  summary: string;
  /** What that means for the review, and where to mend it. */
  advice: string;
}

export function unreadableNotice(kind: RecordKind, unreadable: readonly UnreadableRecord[]): UnreadableNotice | null {
  if (unreadable.length === 0) return null;
  const k = KINDS[kind];
  const named = unreadable
    .slice(0, NAMED_AT_MOST)
    .map((r) => (r.reason ? `${r.file} (${r.reason})` : r.file))
    .join(", ");
  const rest = unreadable.length - NAMED_AT_MOST;
  const more = rest > 0 ? `, and ${rest} more` : "";
  const one = unreadable.length === 1;
  return {
    summary: `${plural(unreadable.length, k.noun)} could not be read and ${k.fate(one)}: ${named}${more}.`,
    advice: `Until ${one ? "it is" : "they are"} repaired or removed in ${k.folder}, ${k.effect(one)}.`,
  };
}
