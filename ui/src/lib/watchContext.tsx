// The watch of the open project lives beside the app, not in the check page,
// so that it goes on while the reviewer looks at another view. Switching
// projects turns it off; a closed window stops asking, and the server ends
// a watch nobody asks about.
import { createContext, useContext, useEffect, useReducer, useRef, type ReactNode } from "react";
import type { Api } from "../api/client";
import type { WatchRun } from "../api/types";
import { errorMessage } from "../app-context";
import { initialWatch, watchReducer, WATCH_POLL_MS, type WatchModel } from "./watch";

export interface WatchState extends WatchModel {
  setOn: (on: boolean) => void;
}

const WatchContext = createContext<WatchState>({ ...initialWatch, setOn: () => undefined });

export function useWatch(): WatchState {
  return useContext(WatchContext);
}

export function WatchProvider({
  api,
  projectRoot,
  onRun,
  children,
}: {
  api: Api;
  projectRoot: string;
  /** Told of each check the watch made, in order, failed ones included. */
  onRun: (run: WatchRun) => void;
  children: ReactNode;
}) {
  const [model, dispatch] = useReducer(watchReducer, initialWatch);
  const latest = useRef({ model, onRun });
  latest.current = { model, onRun };

  // Another project turns the watch off.
  useEffect(() => dispatch({ type: "reset" }), [projectRoot]);

  useEffect(() => {
    if (!model.on || !projectRoot) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const take = (status: Awaited<ReturnType<Api["watchStatus"]>>) => {
      if (cancelled) return;
      const seen = latest.current.model.lastSeq;
      dispatch({ type: "status", status });
      for (const run of status.runs) if (run.seq > seen) latest.current.onRun(run);
    };
    const poll = async () => {
      try {
        let status = await api.watchStatus(projectRoot, latest.current.model.lastSeq);
        take(status);
        // The server ended it (a long pause, a restart): take it up again.
        if (!status.watching && !cancelled) {
          status = await api.startWatch(projectRoot);
          take(status);
        }
      } catch (e) {
        if (!cancelled) dispatch({ type: "failed", error: errorMessage(e) });
      }
      if (!cancelled) timer = setTimeout(() => void poll(), WATCH_POLL_MS);
    };
    void (async () => {
      try {
        take(await api.startWatch(projectRoot));
      } catch (e) {
        if (!cancelled) dispatch({ type: "failed", error: errorMessage(e) });
      }
      if (!cancelled) timer = setTimeout(() => void poll(), WATCH_POLL_MS);
    })();
    const stop = () => void api.stopWatch(projectRoot).catch(() => undefined);
    window.addEventListener("pagehide", stop);
    return () => {
      cancelled = true;
      if (timer) clearTimeout(timer);
      window.removeEventListener("pagehide", stop);
      // Switched off, or another project: the server stops at once rather
      // than when its lease runs out.
      stop();
    };
  }, [api, projectRoot, model.on]);

  const state: WatchState = { ...model, setOn: (on) => dispatch({ type: "switch", on }) };
  return <WatchContext.Provider value={state}>{children}</WatchContext.Provider>;
}
