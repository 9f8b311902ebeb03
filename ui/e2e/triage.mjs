// Triage of a large result in a real browser, against the real server: a
// generated project with thousands of findings is checked, its findings list
// is opened, filtered, sorted and worked from the keyboard (bulk waiver,
// evidence, deep link, CSV export), then History, Audit log and the recent
// projects are looked at, at 1280×800, 800×600 and 1920×1080. Timings are
// measured in the page and printed; they are only held to generous bounds.
import { readFile, writeFile, mkdir } from "node:fs/promises";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { expect, stepRunner } from "./steps.mjs";

const { values: args } = parseArgs({
  options: {
    base: { type: "string" },
    project: { type: "string" },
    demo: { type: "string" },
    artifacts: { type: "string" },
    chromium: { type: "string", default: "/usr/bin/chromium" },
    headed: { type: "boolean", default: false },
  },
});
if (!args.base || !args.project || !args.demo || !args.artifacts) {
  console.error("usage: triage.mjs --base URL --project DIR --demo DIR --artifacts DIR [--chromium PATH]");
  process.exit(2);
}

const REVIEWER = "Jürgen Weiß";
const STEP_TIMEOUT = 90_000;
// Far above the targets (0.5 s, 200 ms, 100 ms): a slow shared machine must
// not fail the run, a list that renders every row still does.
const BOUNDS = { result: 5_000, tab: 3_000, keystroke: 1_000 };

await mkdir(args.artifacts, { recursive: true });
const browser = await chromium.launch({ executablePath: args.chromium, headless: !args.headed });
const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
context.setDefaultTimeout(STEP_TIMEOUT);
const page = await context.newPage();

const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(`page error: ${e.message}`));
page.on("console", (msg) => {
  if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) pageErrors.push(`console error: ${msg.text()}`);
});

const timings = [];
const state = {};

async function shot(name) {
  await page.screenshot({ path: join(args.artifacts, `${name}.png`) });
}

const { step, counts } = stepRunner(shot, "triage-failed-");

function record(what, ms, bound, target) {
  timings.push({ what, ms, target });
  expect(ms < bound, `${what} took ${ms.toFixed(0)} ms, beyond the sanity bound of ${bound} ms`);
}

const nav = (label) => page.getByRole("navigation", { name: "Views" }).getByRole("link", { name: label, exact: true });
const grid = () => page.getByRole("grid", { name: "Findings" });
const count = () => page.getByTestId("findings-count");
const details = () => page.getByRole("region", { name: "Finding details" });

async function openProject(path) {
  await nav("Project").click();
  await page.getByLabel("Folder path").fill(path);
  await page.getByRole("button", { name: "Open project" }).click();
  await page.getByRole("heading", { name: "Check & results", level: 1 }).waitFor();
}

// Runs a check and measures, in the page, the server's answer and how long
// after it the new run's verdict, then its findings, are on screen. The
// answer is not read by the test: pulling megabytes through the debugging
// protocol would slow the page it measures.
async function timedCheck() {
  const previous = await page.evaluate(() => document.querySelector(".sidebar-focus a")?.textContent.trim() ?? "");
  await page.getByRole("button", { name: "Run check", exact: true }).click();
  await page.waitForFunction(
    (before) => {
      const focus = document.querySelector(".sidebar-focus a");
      if (!focus || focus.textContent.trim() === before || !document.querySelector(".verdict-strip")) return false;
      window.__shownAt = performance.now();
      return true;
    },
    previous,
    { polling: "raf", timeout: 300_000 },
  );
  // The findings follow once the stored run has been read.
  await page.waitForFunction(
    () => {
      const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.startsWith("Findings"));
      const n = Number(/^Findings \((\d+)\)$/.exec(tab?.textContent ?? "")?.[1] ?? 0);
      if (n === 0) return false;
      window.__readyAt = performance.now();
      window.__findings = n;
      return true;
    },
    null,
    { polling: "raf", timeout: 300_000 },
  );
  return page.evaluate(() => {
    const entry = performance
      .getEntriesByType("resource")
      .filter((e) => e.name.endsWith("/gate/check"))
      .pop();
    return {
      runId: document.querySelector(".sidebar-focus a").textContent.trim(),
      findings: window.__findings,
      server: entry.responseEnd - entry.startTime,
      shown: window.__shownAt - entry.responseEnd,
      ready: window.__readyAt - entry.responseEnd,
    };
  });
}

// A key pressed in the search box, timed from its keydown to the frame after
// the list's count changed.
async function timedKey(key) {
  await page.evaluate(() => {
    const input = document.getElementById("finding-search");
    window.__before = document.querySelector('[data-testid="findings-count"]').textContent;
    input.addEventListener("keydown", (e) => (window.__keyAt = e.timeStamp), { once: true });
  });
  await page.keyboard.press(key);
  await page.waitForFunction(
    () => {
      if (document.querySelector('[data-testid="findings-count"]').textContent === window.__before) return false;
      window.__doneAt = performance.now();
      return true;
    },
    null,
    { polling: "raf", timeout: 10_000 },
  );
  return page.evaluate(() => window.__doneAt - window.__keyAt);
}

async function openFirstFinding() {
  await nav("Check & results").click();
  await page.getByRole("tab", { name: /^Findings/ }).click();
  await page.locator(".vgrid-body").focus();
  await page.keyboard.press("j");
  await page.keyboard.press("Enter");
  await details().waitFor();
}

async function api(method, path, body) {
  const r = await fetch(`${args.base}/gate${path}`, {
    method,
    headers: body ? { "Content-Type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await r.text();
  expect(r.ok, `${method} ${path} answered ${r.status}: ${text}`);
  return JSON.parse(text);
}

console.log(`ui triage e2e on ${args.base}, project ${args.project}`);
try {
  await step("open the generated project", async () => {
    await page.goto(`${args.base}/#/project`);
    await openProject(args.project);
  });

  await step("first check of the large project", async () => {
    const t = await timedCheck();
    state.firstRun = t.runId;
    state.findings = t.findings;
    console.log(`       run ${t.runId}: ${t.findings} findings`);
    expect(t.findings > 10_000, `the generated project gave only ${t.findings} findings`);
    timings.push({ what: "server answer of the first check", ms: t.server, target: null });
    record("result shown after the server's answer (first check)", t.shown, BOUNDS.result, 500);
    timings.push({ what: "findings ready after the server's answer (first check)", ms: t.ready, target: null });
    await shot("t01-large-result");
  });

  await step("findings tab renders only the rows in view", async () => {
    const ms = await page.evaluate(async () => {
      const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.startsWith("Findings"));
      const started = performance.now();
      tab.click();
      await new Promise((resolve) => {
        const poll = () => (document.querySelector(".vrow") ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(poll));
        poll();
      });
      return performance.now() - started;
    });
    record("Findings tab opened", ms, BOUNDS.tab, 200);
    const inPage = await page.locator(".vrow").count();
    console.log(`       ${inPage} rows in the page for ${state.findings} findings`);
    expect(inPage > 0 && inPage < 200, `${inPage} finding rows are in the page`);
    expect((await count().innerText()).startsWith(`${state.findings} findings`), "the count does not name every finding");
    await shot("t02-findings-1280");
  });

  await step("search keystrokes", async () => {
    await page.getByLabel("Search").click();
    const keys = ["r", "1", "2", "Backspace", "Backspace", "Backspace"];
    const times = [];
    for (const key of keys) times.push(await timedKey(key));
    times.forEach((ms, i) => record(`keystroke ${i + 1} (${keys[i]}) in Search`, ms, BOUNDS.keystroke, 100));
    expect((await count().innerText()).startsWith(`${state.findings} findings`), "clearing the search does not show every finding");
    await page.getByLabel("Search").fill("A17");
    const shown = await count().innerText();
    expect(/^\d+ of \d+ findings shown/.test(shown), `searching a net shows "${shown}"`);
    const nets = await page.locator(".vrow .col-message").allInnerTexts();
    expect(nets.length > 0 && nets.every((m) => m.includes("A17")), "a net search shows findings of other nets");
    await page.getByLabel("Search").fill("");
  });

  await step("sort by entity, numbers as numbers", async () => {
    const ms = await page.evaluate(async () => {
      const button = [...document.querySelectorAll(".sort-button")].find((b) => b.textContent.startsWith("Entity"));
      const before = document.querySelector(".vrow .col-entity").textContent;
      const started = performance.now();
      button.click();
      await new Promise((resolve) => {
        const poll = () =>
          document.querySelector(".vrow .col-entity").textContent !== before ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(poll);
        poll();
      });
      return performance.now() - started;
    });
    timings.push({ what: "sort by entity", ms, target: null });
    const firsts = (await page.locator(".vrow .col-entity").allInnerTexts()).slice(0, 3);
    expect(firsts[0].startsWith("DF-") || firsts[0].startsWith("R1"), `sorted by entity the list starts ${firsts.join(", ")}`);
    await page.getByRole("columnheader", { name: "Entity" }).getByRole("button").click();
    await page.getByRole("columnheader", { name: "Entity" }).getByRole("button").click();
    expect((await page.getByRole("columnheader", { name: "Entity" }).getAttribute("aria-sort")) === "none", "a third click keeps the sort");
  });

  await step("triage from the keyboard: open, move, select, waive together", async () => {
    await page.locator("#finding-state").selectOption("open");
    const blocking = Number((await count().innerText()).split(" ")[0]);
    expect(blocking > 3, `only ${blocking} blocking findings`);
    await page.locator(".vgrid-body").focus();
    await page.keyboard.press("j");
    await page.keyboard.press("Enter");
    const first = (await page.locator(".vrow.cursor .col-entity").innerText()).trim();
    await details().getByRole("heading", { name: new RegExp(`on ${first}$`) }).waitFor();
    await details().getByRole("region", { name: "BOM" }).waitFor();
    await details().getByRole("region", { name: "FMEA" }).waitFor();
    await shot("t03-finding-evidence-1280");
    await page.keyboard.press("j");
    const second = (await page.locator(".vrow.cursor .col-entity").innerText()).trim();
    await details().getByRole("heading", { name: new RegExp(`on ${second}$`) }).waitFor();
    for (const key of ["k", "x", "j", "x", "j", "x"]) await page.keyboard.press(key);
    await page.getByRole("group", { name: "Selected findings" }).getByText("3").waitFor();
    await page.keyboard.press("w");
    const dialog = page.getByRole("dialog", { name: "Waive the selected findings" });
    await dialog.waitFor();
    await dialog.getByLabel("Approved by").fill(REVIEWER);
    await dialog.getByLabel("Rationale").fill("Test points and jumpers of the bring-up board; removed before the production release.");
    await shot("t04-bulk-waiver");
    await dialog.getByRole("button", { name: /^Record \d+ waivers?$/ }).click();
    await dialog.waitFor({ state: "hidden" });
    await page.getByRole("status").filter({ hasText: /waivers? recorded/ }).first().waitFor();
    await page.locator("#finding-state").selectOption("waived");
    await page.locator(".vrow .mark-waived").first().waitFor();
    const waived = Number((await count().innerText()).split(" ")[0]);
    expect(waived >= 3, `${waived} findings show as waived`);
    await page.locator("#finding-state").selectOption("");
  });

  await step("a link to a finding opens it", async () => {
    await page.locator(".vgrid-body").focus();
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    const entity = (await page.locator(".vrow.cursor .col-entity").innerText()).trim();
    await page.waitForFunction(() => window.location.hash.includes("finding="));
    const link = page.url();
    expect(link.includes("project=") && link.includes("run="), `the address ${link} does not name project and run`);
    const other = await context.newPage();
    await other.goto(link);
    await other.getByRole("region", { name: "Finding details" }).getByRole("heading", { name: new RegExp(`on ${entity.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }).waitFor();
    await other.screenshot({ path: join(args.artifacts, "t05-deep-link.png") });
    await other.close();
  });

  await step("findings CSV with byte-order mark, waived and delta columns", async () => {
    const [csv] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export findings CSV" }).click()]);
    const bytes = await readFile(await csv.path());
    expect(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf, "the CSV has no UTF-8 byte-order mark");
    const lines = bytes.toString("utf8").slice(1).trim().split("\r\n");
    expect(lines[0].endsWith(",waived,waiver_id,delta"), `the CSV header is ${lines[0]}`);
    expect(lines.length - 1 === state.findings, `the CSV has ${lines.length - 1} rows for ${state.findings} findings`);
    expect(lines.some((l) => l.includes("→")), "the connection arrow is missing from the CSV");
    expect(lines.filter((l) => /,yes,W-[^,]+,[a-z]*$/.test(l)).length >= 3, "no CSV row shows its waiver");
  });

  await step("re-check on unchanged inputs", async () => {
    await page.getByRole("tab", { name: "Summary" }).click();
    const t = await timedCheck();
    state.secondRun = t.runId;
    timings.push({ what: "server answer of the second check", ms: t.server, target: null });
    record("result shown after the server's answer (second check)", t.shown, BOUNDS.result, 500);
    timings.push({ what: "findings ready after the server's answer (second check)", ms: t.ready, target: null });
    await page.getByRole("tab", { name: /^Findings/ }).click();
    // Compared with the run before, nothing is new.
    await page.locator("#finding-state").selectOption("new");
    await count().filter({ hasText: /^0 of/ }).waitFor();
    await page.locator("#finding-state").selectOption("");
  });

  await step("history: one trend line, same inputs marked, first run of each baseline", async () => {
    await nav("History").click();
    const newest = page.locator(".runs-table tbody tr").filter({ hasText: state.secondRun });
    await newest.getByText("same inputs").waitFor();
    const firstRun = await page.locator("table.compact tbody tr").first().locator("td").nth(3).innerText();
    expect(firstRun.trim() === state.firstRun, `the baseline's first run reads "${firstRun}"`);
    const label = await page.locator(".chart-box canvas").getAttribute("aria-label");
    expect(label.startsWith("Score trend:"), `the trend reads ${label}`);
    await shot("t06-history-1280");
  });

  await step("deleting a signed-off run warns", async () => {
    await api("POST", "/signoff", {
      project_root: args.project,
      run_id: state.firstRun,
      decision: "deferred",
      reviewer: REVIEWER,
      rationale: "Waiting for the bring-up results.",
    });
    await nav("Check & results").click();
    await nav("History").click();
    await page.getByLabel(`Select run ${state.firstRun}`).check();
    await page.getByRole("button", { name: /^Delete selected/ }).click();
    const dialog = page.getByRole("dialog", { name: "Delete run" });
    await dialog.getByText("This run was signed off").waitFor();
    await shot("t07-delete-signed-off");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.getByLabel(`Select run ${state.firstRun}`).uncheck();
  });

  await step("audit log: partial filters in any case, first bad event of a broken chain", async () => {
    await nav("Audit log").click();
    await page.getByLabel("Actor").fill("API");
    const actors = await page.locator(".audit-table tbody tr td:nth-child(4)").allInnerTexts();
    expect(actors.length > 0 && actors.every((a) => a === "api"), `actor API lists ${actors.join(", ")}`);
    await page.getByLabel("Actor").fill("weiß");
    await page.getByLabel("Action").fill("CREATE_WAIVER");
    const actions = await page.locator(".audit-table tbody tr td:nth-child(3)").allInnerTexts();
    expect(actions.length > 0 && actions.every((a) => a.includes("create_waiver")), `the action filter lists ${actions.join(", ")}`);
    await page.getByLabel("Actor").fill("");
    await page.getByLabel("Action").fill("");
    // Tamper with the third event, as an edit by hand would.
    const file = join(args.project, ".tarven", "audit.jsonl");
    const original = await readFile(file, "utf8");
    const lines = original.split("\n");
    lines[2] = lines[2].replace('"actor":"api"', '"actor":"mallory"').replace(`"actor":"${REVIEWER}"`, '"actor":"mallory"');
    await writeFile(file, lines.join("\n"));
    await page.getByRole("button", { name: "Verify chain" }).click();
    await page.getByText("The chain first goes wrong at event #4").waitFor();
    await page.getByRole("button", { name: "Show event #4" }).click();
    await page.locator("tr.bad-event").waitFor();
    await shot("t08-audit-broken-chain");
    // Put the log back for whatever reads it next.
    await writeFile(file, original);
  });

  await step("800×600: compact verdict, list usable, History actions in view", async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    await openFirstFinding();
    const body = await page.locator(".vgrid-body").boundingBox();
    expect(body && body.height >= 200, `the list is ${body?.height} px high at 800×600`);
    await page.locator(".vgrid-body").evaluate((el) => el.scrollIntoView({ block: "start" }));
    await shot("t09-findings-800");
    await nav("History").click();
    await page.locator(".runs-table tbody tr").first().waitFor();
    const sideways = await page.locator(".runs-table").evaluate((table) => {
      const box = table.closest(".table-scroll");
      return box ? box.scrollWidth - box.clientWidth : 0;
    });
    expect(sideways <= 0, `the runs table scrolls ${sideways} px sideways at 800×600`);
    const open = page.locator(".runs-table tbody tr").first().getByRole("button", { name: "Open" });
    await open.scrollIntoViewIfNeeded();
    const box = await open.boundingBox();
    const viewWidth = await page.evaluate(() => document.documentElement.clientWidth);
    expect(box && box.x + box.width <= viewWidth, `History's Open button ends at ${box && box.x + box.width} of ${viewWidth} px`);
    // Messages of earlier steps would cover the table in the picture.
    // They also go by themselves, so one may be gone before its click.
    for (const close of await page.getByRole("button", { name: "Dismiss message" }).all()) await close.click({ timeout: 1_000 }).catch(() => {});
    await shot("t10-history-800");
  });

  await step("1920×1080: the details beside the list", async () => {
    await page.setViewportSize({ width: 1920, height: 1080 });
    await openFirstFinding();
    const list = await page.locator(".triage-list").boundingBox();
    const side = await page.locator(".triage-detail").boundingBox();
    expect(list && side && side.x >= list.x + list.width - 1, "the details are not beside the list");
    await shot("t11-findings-1920");
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await step("recent projects show their last verdict", async () => {
    await openProject(args.demo);
    await page.getByRole("button", { name: "Run check", exact: true }).click();
    await page.locator(".verdict-strip").waitFor();
    await nav("Project").click();
    const recent = page.locator(".recent-list li");
    await recent.filter({ hasText: args.project }).locator(".recent-verdict .badge").waitFor();
    await recent.filter({ hasText: args.demo }).locator(".recent-verdict .badge").waitFor();
    await shot("t12-recent-projects");
  });

  expect(pageErrors.length === 0, `the page reported errors:\n${pageErrors.join("\n")}`);
} catch {
  // The failing step has reported itself.
} finally {
  await browser.close();
}

console.log("ui triage timings (measured in the page; target where the triage has one)");
console.log(`  ${"what".padEnd(58)} ${"ms".padStart(8)} ${"target".padStart(8)}`);
for (const t of timings) {
  console.log(`  ${t.what.padEnd(58)} ${t.ms.toFixed(1).padStart(8)} ${t.target === null ? "".padStart(8) : String(t.target).padStart(8)}`);
}
if (pageErrors.length > 0) console.log(pageErrors.join("\n"));
console.log(`ui triage e2e: ${counts.passed} passed, ${counts.failed} failed`);
process.exit(counts.failed === 0 && pageErrors.length === 0 ? 0 : 1);
