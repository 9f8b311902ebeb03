// The check options a reviewer chose last, kept across restarts.
import { DEFAULT_CHECK_OPTIONS, type CheckOptions } from "../app-context";

const KEY = "tarven.checkOptions";
const DETAILS = ["summary", "standard", "detailed"];

export function loadCheckOptions(): CheckOptions {
  try {
    const raw = window.localStorage.getItem(KEY);
    if (!raw) return { ...DEFAULT_CHECK_OPTIONS };
    const o = JSON.parse(raw) as Partial<CheckOptions>;
    return {
      compare_latest: typeof o.compare_latest === "boolean" ? o.compare_latest : DEFAULT_CHECK_OPTIONS.compare_latest,
      strict_no_waiver: typeof o.strict_no_waiver === "boolean" ? o.strict_no_waiver : false,
      strict_version: typeof o.strict_version === "boolean" ? o.strict_version : false,
      trace_detail: DETAILS.includes(o.trace_detail as string) ? (o.trace_detail as CheckOptions["trace_detail"]) : "standard",
    };
  } catch {
    return { ...DEFAULT_CHECK_OPTIONS };
  }
}

export function saveCheckOptions(options: CheckOptions): void {
  try {
    window.localStorage.setItem(KEY, JSON.stringify(options));
  } catch {
    // Options then reset to the defaults next time.
  }
}
