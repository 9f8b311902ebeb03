// Windowing for long lists: only the rows in view (plus a few either side,
// so a quick scroll shows no gap) are in the page.
import { useEffect, useState, type RefObject } from "react";

export interface RowWindow {
  /** First row to render. */
  start: number;
  /** One past the last row to render. */
  end: number;
}

export function visibleRange(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan = 8): RowWindow {
  if (count === 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const shown = Math.ceil(Math.max(viewHeight, rowHeight) / rowHeight) + 1;
  const start = Math.max(0, Math.min(count - 1, first) - overscan);
  return { start, end: Math.min(count, first + shown + overscan) };
}

/** The scroll offset that brings row `index` into view, or null when it is. */
export function scrollToShow(index: number, scrollTop: number, viewHeight: number, rowHeight: number): number | null {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewHeight) return top + rowHeight - viewHeight;
  return null;
}

/** Scroll offset and height of a scrolling element, kept current. */
export function useScrollBox(ref: RefObject<HTMLElement | null>): { scrollTop: number; height: number } {
  const [box, setBox] = useState({ scrollTop: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      setBox((b) => (b.scrollTop === el.scrollTop && b.height === el.clientHeight ? b : { scrollTop: el.scrollTop, height: el.clientHeight }));
    };
    // One update per frame however many scroll events arrive.
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    el.addEventListener("scroll", schedule, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(schedule) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener("scroll", schedule);
      observer?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ref]);
  return box;
}
