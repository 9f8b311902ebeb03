// The view and its parameters live in the URL hash (#/history?run=...), so a
// reload or the back button keeps the reviewer where they were.
import type { Route } from "../app-context";

const KNOWN: Route[] = ["project", "check", "history", "compare", "waivers", "signoff", "comments", "audit"];

export function parseHash(hash: string): { route: Route; params: Record<string, string> } {
  const body = hash.replace(/^#\/?/, "");
  const [name, search = ""] = body.split("?", 2);
  const route = (KNOWN as string[]).includes(name) ? (name as Route) : "project";
  const params: Record<string, string> = {};
  new URLSearchParams(search).forEach((value, key) => {
    params[key] = value;
  });
  return { route, params };
}

export function buildHash(route: Route, params: Record<string, string> = {}): string {
  const search = new URLSearchParams(params).toString();
  return `#/${route}${search ? `?${search}` : ""}`;
}
