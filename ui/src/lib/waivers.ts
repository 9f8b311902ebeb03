// A waiver's life as the reviewer sees it: active, expired or revoked, about
// to expire, and what it does to each finding. Matching follows the gate's
// own rules, so the marks here agree with the verdict.
import type { Violation, Waiver, WaiverScope } from "../api/types";

/** A waiver that ends within this many days is flagged. */
export const EXPIRY_WARNING_DAYS = 14;
const DAY_MS = 86_400_000;

export type WaiverLife = "active" | "expired" | "revoked";

// "YYYY-MM-DD", optionally "T"/" " HH:MM[:SS[.ffffff]], optionally Z or ±HH[:MM].
const ISO = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$/;

/** The instant an ISO 8601 text names, in ms. A text without offset is UTC
 *  and a date alone its midnight UTC, as the service reads them; null for
 *  anything else (the service then treats the waiver as never expiring). */
export function parseInstant(text: string | null | undefined): number | null {
  const m = ISO.exec((text ?? "").trim());
  if (!m) return null;
  const [, y, mo, d, h = "0", mi = "0", s = "0", frac = "", zone = "Z"] = m;
  const month = Number(mo);
  const day = Number(d);
  if (month < 1 || month > 12 || day < 1 || day > 31 || Number(h) > 23 || Number(mi) > 59 || Number(s) > 59) {
    return null;
  }
  let ms = Date.UTC(Number(y), month - 1, day, Number(h), Number(mi), Number(s), Number(frac.padEnd(3, "0").slice(0, 3)));
  if (new Date(Date.UTC(Number(y), month - 1, day)).getUTCDate() !== day) return null;
  if (zone !== "Z") {
    const sign = zone[0] === "-" ? -1 : 1;
    const digits = zone.slice(1).replace(":", "");
    ms -= sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2, 4) || "0")) * 60_000;
  }
  return ms;
}

/** What a waiver is now. The stored state lags until the next listing marks
 *  an overdue waiver expired, so the expiry is read here as well. */
export function waiverLife(w: Waiver, now: number): WaiverLife {
  if (w.state === "revoked") return "revoked";
  if (w.state === "expired") return "expired";
  const expiry = parseInstant(w.expires_at);
  return expiry !== null && expiry <= now ? "expired" : "active";
}

export function groupWaivers(waivers: Waiver[], now: number): Record<WaiverLife, Waiver[]> {
  const groups: Record<WaiverLife, Waiver[]> = { active: [], expired: [], revoked: [] };
  for (const w of waivers) groups[waiverLife(w, now)].push(w);
  return groups;
}

/** Whole days until an active waiver expires, when that is within the
 *  warning window; null otherwise. */
export function daysToExpiry(w: Waiver, now: number): number | null {
  if (waiverLife(w, now) !== "active") return null;
  const expiry = parseInstant(w.expires_at);
  if (expiry === null || expiry - now > EXPIRY_WARNING_DAYS * DAY_MS) return null;
  return Math.max(0, Math.ceil((expiry - now) / DAY_MS));
}

/** Whether the waiver covers the finding by check and entity, as the gate
 *  decides: an entity waiver naming another entity does not; a project or
 *  baseline waiver covers every entity of its check. */
export function waiverMatches(w: Pick<Waiver, "check_id" | "entity" | "scope">, v: Pick<Violation, "check_id" | "entity_id">): boolean {
  if (w.check_id !== v.check_id) return false;
  if ((w.scope ?? "entity") !== "entity") return true;
  return !w.entity || !v.entity_id || w.entity === v.entity_id;
}

export type FindingWaiver =
  | { kind: "none" }
  /** An active waiver covers this error: the gate counts it as waived. */
  | { kind: "waived"; waiver: Waiver }
  /** An active waiver matches this warning; warnings never block, so it
   *  changes nothing in the verdict. */
  | { kind: "warning"; waiver: Waiver }
  /** Only a waiver that has expired or was revoked matches: the finding
   *  blocks again. */
  | { kind: "lapsed"; waiver: Waiver; life: "expired" | "revoked" };

/** How the project's waivers (of every state, in the store's order) bear on
 *  one finding. The first matching active waiver wins, as in the gate. */
export function findingWaiver(v: Violation, waivers: Waiver[], now: number): FindingWaiver {
  let lapsed: FindingWaiver | null = null;
  for (const w of waivers) {
    if (!waiverMatches(w, v)) continue;
    const life = waiverLife(w, now);
    if (life === "active") return v.severity === "error" ? { kind: "waived", waiver: w } : { kind: "warning", waiver: w };
    lapsed ??= { kind: "lapsed", waiver: w, life };
  }
  return lapsed ?? { kind: "none" };
}

/** The findings of a run that a waiver matches, errors and warnings apart. */
export function waiverReach(w: Waiver, findings: Violation[]): { errors: number; warnings: number } {
  let errors = 0;
  let warnings = 0;
  for (const v of findings) {
    if (!waiverMatches(w, v)) continue;
    if (v.severity === "error") errors += 1;
    else warnings += 1;
  }
  return { errors, warnings };
}

/** Expiry of a "valid until" date: the end of that day in UTC. */
export function endOfDayUtc(date: string): string {
  return `${date}T23:59:59+00:00`;
}

/** The date (YYYY-MM-DD, UTC) so many days from now. */
export function dateInDays(now: number, days: number): string {
  return new Date(now + days * DAY_MS).toISOString().slice(0, 10);
}

/** What one waive action covers: the finding, every error on its entity, or
 *  its check on every entity. */
export type WaiverReach = "finding" | "entity" | "project";

/** The waivers to record for a reach. A waiver names one check, so a whole
 *  entity takes one per check that has an error on it in the run. */
export function waiversToCreate(
  reach: WaiverReach,
  checkId: string,
  entity: string,
  findings: Violation[] = [],
): { check_id: string; scope: WaiverScope }[] {
  if (reach === "project") return [{ check_id: checkId, scope: "project" }];
  if (reach === "finding") return [{ check_id: checkId, scope: "entity" }];
  const checks = [checkId];
  for (const f of findings) {
    if (f.entity_id === entity && f.severity === "error" && !checks.includes(f.check_id)) checks.push(f.check_id);
  }
  return checks.map((check_id) => ({ check_id, scope: "entity" }));
}
