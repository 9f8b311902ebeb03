// Runs what a reviewer asked for (record, delete, compare, ...): busy while
// it runs, so its buttons can be disabled, and its failure kept as the text
// to show. The companion of useLoad, which reads what a view shows.
import { useCallback, useRef, useState } from "react";
import { errorMessage } from "../app-context";

export interface Action<A extends unknown[]> {
  /** Resolves true when the action succeeded; never rejects. A call while
   *  one runs is refused (false), so a double click sends nothing twice. */
  run: (...args: A) => Promise<boolean>;
  busy: boolean;
  /** The arguments of the run under way, null while idle. */
  args: A | null;
  /** The last failure, cleared when the action runs again. */
  error: string | null;
  /** For a refusal found before anything is sent, or to clear the text. */
  setError: (message: string | null) => void;
}

export interface ActionOptions<A extends unknown[]> {
  /** Takes the failure instead of `error`, for actions that report in a notice. */
  onError?: (message: string, ...args: A) => void;
}

export function useAction<A extends unknown[]>(
  action: (...args: A) => Promise<unknown>,
  options: ActionOptions<A> = {},
): Action<A> {
  const [args, setArgs] = useState<A | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The latest closures, so that run stays the same function across renders.
  const latest = useRef({ action, options });
  latest.current = { action, options };
  const running = useRef(false);

  const run = useCallback(async (...callArgs: A): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setArgs(callArgs);
    setError(null);
    try {
      await latest.current.action(...callArgs);
      return true;
    } catch (e) {
      const onError = latest.current.options.onError;
      if (onError) onError(errorMessage(e), ...callArgs);
      else setError(errorMessage(e));
      return false;
    } finally {
      running.current = false;
      setArgs(null);
    }
  }, []);

  return { run, busy: args !== null, args, error, setError };
}
