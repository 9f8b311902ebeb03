// Small text helpers shared by the views.

/** "2026-03-25T07:30:00.123456+00:00" as local "2026-03-25 08:30:00". */
export function formatTimestamp(iso: string | null | undefined): string {
  if (!iso) return "—";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  const pad = (n: number) => String(n).padStart(2, "0");
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
  );
}

/** Elapsed milliseconds as "0.4 s", "12.3 s", "2 min 05 s". */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  if (seconds < 60) return `${seconds.toFixed(1)} s`;
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)} min ${String(whole % 60).padStart(2, "0")} s`;
}

export type Tone = "pass" | "warn" | "conditional" | "fail" | "neutral";

/** Colour family of a verdict text, case-insensitive. */
export function verdictTone(verdict: string | null | undefined): Tone {
  switch ((verdict ?? "").toUpperCase()) {
    case "PASS":
      return "pass";
    case "WARN":
      return "warn";
    case "CONDITIONAL":
      return "conditional";
    case "FAIL":
      return "fail";
    default:
      return "neutral";
  }
}

/** Colour family of a sign-off or approval state text. */
export function stateTone(state: string | null | undefined): Tone {
  switch ((state ?? "").toLowerCase()) {
    case "approved":
    case "locked":
    case "active":
    case "signed":
      return "pass";
    case "rejected":
    case "revoked":
      return "fail";
    case "pending":
    case "deferred":
    case "rework":
    case "unknown":
      return "warn";
    default:
      return "neutral";
  }
}

/** Tone of a 0-100 score against the gate thresholds. */
export function scoreTone(score: number, pass = 85, warn = 60): Tone {
  if (score >= pass) return "pass";
  if (score >= warn) return "warn";
  return "fail";
}

/** One evidence value as readable text: texts bare, everything else as JSON. */
export function formatValue(value: unknown): string {
  if (value === null || value === undefined) return "—";
  if (value === "") return "(empty)";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}

/** "COVERAGE_GAP" as "Coverage gap". */
export function humanizeId(id: string): string {
  const words = id.toLowerCase().split(/[_\s]+/).filter(Boolean).join(" ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}
