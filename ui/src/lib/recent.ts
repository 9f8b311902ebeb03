// Recently opened project folders and the reviewer's name, kept in the
// browser's local storage so they survive a restart of the app.

const RECENT_KEY = "tarven.recentProjects";
const NAME_KEY = "tarven.reviewerName";
export const MAX_RECENT = 8;

/** The list with `path` moved (or added) to the front, without duplicates. */
export function pushRecent(list: string[], path: string, max = MAX_RECENT): string[] {
  const trimmed = path.trim();
  if (!trimmed) return list;
  return [trimmed, ...list.filter((p) => p !== trimmed)].slice(0, max);
}

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    // Storage can be switched off by the browser; the app then just forgets.
    return null;
  }
}

export function loadRecent(): string[] {
  const raw = storage()?.getItem(RECENT_KEY);
  if (!raw) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((p): p is string => typeof p === "string").slice(0, MAX_RECENT) : [];
  } catch {
    return [];
  }
}

export function saveRecent(list: string[]): void {
  storage()?.setItem(RECENT_KEY, JSON.stringify(list));
}

export function loadReviewerName(): string {
  return storage()?.getItem(NAME_KEY) ?? "";
}

export function saveReviewerName(name: string): void {
  const trimmed = name.trim();
  if (trimmed) storage()?.setItem(NAME_KEY, trimmed);
}

const CHECK_KEY = "tarven.lastCheck";

// The composed verdict, trace and delta exist only in the check's answer, so
// the last answer per project is kept to show them again after a restart.
// A comparison of thousands of findings would fill the browser's storage
// (and take a while to write); it is asked for again when needed.
const MAX_STORED_DELTA = 2_000;

export function saveLastCheck(projectRoot: string, check: { delta?: { new_count: number; resolved_count: number; persistent_count: number } | null }): void {
  const store = storage();
  if (!store) return;
  try {
    const all = JSON.parse(store.getItem(CHECK_KEY) ?? "{}") as Record<string, unknown>;
    const d = check.delta;
    const big = d && d.new_count + d.resolved_count + d.persistent_count > MAX_STORED_DELTA;
    all[projectRoot] = big ? { ...check, delta: null } : check;
    // Only the most recent projects are worth the space.
    const kept = Object.fromEntries(Object.entries(all).slice(-MAX_RECENT));
    store.setItem(CHECK_KEY, JSON.stringify(kept));
  } catch {
    // A full or damaged store only costs the verdict after a restart.
  }
}

export function loadLastCheck<T extends { run_id: string }>(projectRoot: string, runId: string): T | null {
  try {
    const all = JSON.parse(storage()?.getItem(CHECK_KEY) ?? "{}") as Record<string, T | undefined>;
    const check = all[projectRoot];
    return check && check.run_id === runId ? check : null;
  } catch {
    return null;
  }
}
