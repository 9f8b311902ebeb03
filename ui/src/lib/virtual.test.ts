import { expect, it } from "vitest";
import { scrollToShow, visibleRange } from "./virtual";

it.each([
  ["top of a long list", 0, 360, 10_000, { start: 0, end: 19 }],
  ["scrolled into the middle", 36_000, 360, 10_000, { start: 992, end: 1019 }],
  ["scrolled to the bottom", 359_640, 360, 10_000, { start: 9982, end: 10_000 }],
  ["a short list is rendered whole", 0, 360, 4, { start: 0, end: 4 }],
  ["an empty list", 0, 360, 0, { start: 0, end: 0 }],
])("rows rendered: %s", (_name, scrollTop, height, count, expected) => {
  expect(visibleRange(scrollTop, height, 36, count)).toEqual(expected);
});

it.each([
  ["above the view scrolls up to it", 2, 360, 0 + 72],
  ["below the view scrolls just far enough", 30, 0, 30 * 36 + 36 - 360],
  ["in view stays put", 5, 0, null],
])("keeping the cursor in view: %s", (_name, index, scrollTop, expected) => {
  expect(scrollToShow(index, scrollTop, 360, 36)).toBe(expected);
});
