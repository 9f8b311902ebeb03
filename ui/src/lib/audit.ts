// Filtering of audit events as reviewers search them (any part of a name, in
// any case) and locating where a broken chain first goes wrong.
import type { AuditEvent } from "../api/types";

export interface AuditFilter {
  actor: string;
  action: string;
}

/** Events whose actor and action contain the filter texts, ignoring case. */
export function filterAudit(events: AuditEvent[], filter: AuditFilter): AuditEvent[] {
  const actor = filter.actor.trim().toLocaleLowerCase();
  const action = filter.action.trim().toLocaleLowerCase();
  if (!actor && !action) return events;
  return events.filter(
    (e) => (!actor || e.actor.toLocaleLowerCase().includes(actor)) && (!action || e.action.toLocaleLowerCase().includes(action)),
  );
}

/** The position (in file order) of the first event a verification error
 *  names, or null when the errors name none of the events. */
export function firstBadEvent(events: AuditEvent[], errors: string[]): number | null {
  let first: number | null = null;
  const consider = (i: number) => {
    if (i >= 0 && i < events.length && (first === null || i < first)) first = i;
  };
  for (const error of errors) {
    const position = /^Event at position (\d+):/.exec(error);
    if (position) {
      consider(Number(position[1]));
      continue;
    }
    const named = /^Event seq=(-?\d+):/.exec(error);
    if (!named) continue;
    const seq = Number(named[1]);
    // A broken link is reported on the event after the first; a wrong start on the first.
    const from = error.includes("first event") ? 0 : 1;
    const i = events.findIndex((e, at) => at >= from && e.seq === seq);
    consider(i);
  }
  return first;
}
