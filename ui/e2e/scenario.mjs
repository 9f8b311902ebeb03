// The whole review of a project, as a reviewer does it, against the real
// server: open (wrong folders refused) → check → why it fails → findings →
// waivers with expiry and scope → check again → CONDITIONAL → guarded
// sign-off → the record read back → a failed check → comment → audit verify
// → history → diff → export → review packet printed to PDF. Each step leaves a screenshot in the artifacts
// folder, at 1280×800 and, for the main views, at 800×600 and 1920×1080.
import { readFile, mkdir, writeFile, copyFile, rename, rm, stat } from "node:fs/promises";
import { join } from "node:path";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { expect, stepRunner } from "./steps.mjs";

const { values: args } = parseArgs({
  options: {
    base: { type: "string" },
    project: { type: "string" },
    artifacts: { type: "string" },
    chromium: { type: "string", default: "/usr/bin/chromium" },
    headed: { type: "boolean", default: false },
    // The two revisions the compare step reviews (old: revision B, new: C).
    "old-revision": { type: "string" },
    "new-revision": { type: "string" },
  },
});
if (!args.base || !args.project || !args.artifacts) {
  console.error("usage: scenario.mjs --base URL --project DIR --artifacts DIR [--chromium PATH]");
  process.exit(2);
}

const REVIEWER = "Ana Schmidt";
const STEP_TIMEOUT = 60_000;

await mkdir(args.artifacts, { recursive: true });
const browser = await chromium.launch({ executablePath: args.chromium, headless: !args.headed });
const WIDE = { width: 1280, height: 800 };
const context = await browser.newContext({ viewport: WIDE, acceptDownloads: true });
context.setDefaultTimeout(STEP_TIMEOUT);
const page = await context.newPage();

const pageErrors = [];
page.on("pageerror", (e) => pageErrors.push(`page error: ${e.message}`));
// The browser logs every answer with an error status; the UI shows those
// itself, so only the page's own errors count.
page.on("console", (msg) => {
  if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) {
    pageErrors.push(`console error: ${msg.text()}`);
  }
});

const state = {};

async function shot(name, fullPage = false) {
  // Passing notices would cover what the picture is for.
  for (const dismiss of await page.locator(".notice-success button, .notice-info button").all()) await dismiss.click({ timeout: 1000 }).catch(() => {});
  await page.screenshot({ path: join(args.artifacts, `${name}.png`), fullPage });
}

const { step, counts } = stepRunner(shot, "failed-");

const nav = (label) => page.getByRole("navigation", { name: "Views" }).getByRole("link", { name: label, exact: true });
const verdictStrip = () => page.getByRole("region", { name: "Verdict" });
const gateVerdict = async () => (await verdictStrip().locator(".verdict-main .badge").innerText()).trim();
const exists = (path) => stat(path).then(() => true, () => false);
const dayFromNow = (days) => new Date(Date.now() + days * 86_400_000).toISOString().slice(0, 10);

// A waiver as the store keeps it, for the two lives no route gives: one whose
// expiry has passed and one that was revoked.
async function fileWaiver(id, patch) {
  const waiver = {
    waiver_id: id,
    check_id: "",
    entity_id: null,
    rationale: "Accepted for the previous review.",
    approved_by: "Ben Ortiz",
    created_at: "2025-06-01T09:00:00+00:00",
    expires_at: null,
    scope: "entity",
    status: "active",
    baseline_id: null,
    ...patch,
  };
  await writeFile(join(args.project, ".tarven", "waivers", `${id}.json`), JSON.stringify(waiver, null, 2));
}

// Starts a check and waits until it has put a new run in focus or failed.
// The progress state can be too brief to observe, so only the outcome is awaited.
async function runCheck(buttonName = "Run check") {
  const focus = page.locator(".sidebar-focus a");
  const before = (await focus.count()) > 0 ? (await focus.innerText()).trim() : "";
  await page.getByRole("button", { name: buttonName, exact: true }).first().click();
  await page.waitForFunction((previous) => {
    if (document.querySelector(".check-panel .error-text")) return true;
    const focus = document.querySelector(".sidebar-focus a");
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Run check");
    return focus !== null && focus.textContent.trim() !== previous && button !== undefined && !button.disabled;
  }, before);
  const error = page.locator(".check-panel .error-text");
  if (await error.count()) throw new Error(`check failed: ${await error.innerText()}`);
  return (await page.locator(".sidebar-focus a").innerText()).trim();
}

try {
  console.log(`ui e2e on ${args.base}, project ${args.project}`);

  await step("open the project", async () => {
    await page.goto(args.base);
    await page.getByRole("heading", { name: "Project", level: 1 }).waitFor();
    await page.getByRole("heading", { name: "How a review goes" }).waitFor();
    await shot("00-start");
    const missing = `${args.project}-missing`;
    await page.getByLabel("Folder path").fill(missing);
    await page.getByRole("button", { name: "Open project" }).click();
    await page.getByRole("alert").filter({ hasText: `Project root does not exist: ${missing}` }).waitFor();
    // A folder without .tarven.yml is told so before anything runs there.
    const plain = `${args.project}-notes`;
    await mkdir(plain, { recursive: true });
    await page.getByLabel("Folder path").fill(plain);
    await page.getByRole("button", { name: "Open project" }).click();
    await page.getByRole("alert").filter({ hasText: `No .tarven.yml in ${plain}: this folder is not a Tarven project.` }).waitFor();
    await shot("00b-not-a-project");
    expect(!(await exists(join(plain, ".tarven"))), "opening a folder that is no project wrote a state folder into it");
    expect((await page.locator(".topbar-label").textContent()) === "No project open", "a folder that is no project was opened");
    await page.getByLabel("Folder path").fill(args.project);
    await page.getByRole("button", { name: "Open project" }).click();
    await page.getByRole("heading", { name: "Check & results" }).waitFor();
    expect((await page.locator(".topbar-path").innerText()) === args.project, "the top bar does not name the project");
  });

  await step("first check", async () => {
    const compare = page.getByLabel("Compare with the previous run");
    if (!(await compare.isChecked())) await compare.check();
    state.firstRun = await runCheck();
    state.firstVerdict = await gateVerdict();
    console.log(`       run ${state.firstRun}: ${state.firstVerdict}`);
    await verdictStrip().locator(".score-number").waitFor();
    expect(state.firstVerdict === "FAIL", `the demo project's first verdict is ${state.firstVerdict}`);
    // Why: the blocking reasons of the trace, each finding one click away.
    const why = verdictStrip().locator(".blocking-reasons");
    await why.getByText("COVERAGE_GAP TP1 is an error with no waiver").waitFor();
    await shot("02-check-summary");
    await why.getByRole("button", { name: "COVERAGE_GAP TP1 is an error with no waiver" }).click();
    expect((await page.getByRole("tab", { name: /^Findings/ }).getAttribute("aria-selected")) === "true", "the reason does not lead to the findings");
    await page.locator(".finding-details").getByText("TP1").first().waitFor();
    await shot("02b-reason-to-finding");
  });

  await step("a project's own state folder offers the project", async () => {
    await nav("Project").click();
    await page.getByLabel("Folder path").fill(join(args.project, ".tarven"));
    await page.getByRole("button", { name: "Open project" }).click();
    await page.getByRole("alert").filter({ hasText: `.tarven is the state folder of the project ${args.project}` }).waitFor();
    await shot("00c-state-folder");
    await page.getByRole("button", { name: `Open ${args.project}` }).click();
    await page.getByRole("heading", { name: "Check & results" }).waitFor();
    await nav("Check & results").click();
  });

  await step("project inputs and rules", async () => {
    await nav("Project").click();
    await page.getByRole("heading", { name: "Rules" }).waitFor();
    await page.locator("table").filter({ hasText: "COVERAGE_GAP" }).first().waitFor();
    await page.getByRole("heading", { name: "Inputs" }).waitFor();
    expect((await page.getByText("Bill of materials").count()) > 0, "the BOM input is not listed");
    await shot("01-project");
    await nav("Check & results").click();
  });

  await step("findings filter and details", async () => {
    await page.getByRole("tab", { name: /^Findings/ }).click();
    const rows = page.locator(".finding-row");
    const total = await rows.count();
    expect(total > 0, "the demo project gave no findings");
    await page.getByLabel("Severity").selectOption("error");
    const errors = await rows.count();
    expect(errors > 0 && errors <= total, `the error filter shows ${errors} of ${total}`);
    state.errorFindings = [];
    for (let i = 0; i < errors; i += 1) {
      const check = (await rows.nth(i).locator(".col-check").innerText()).trim();
      const entity = (await rows.nth(i).locator(".col-entity").innerText()).trim();
      if (!state.errorFindings.some((f) => f.check === check && f.entity === entity)) state.errorFindings.push({ check, entity });
    }
    await page.getByLabel("Search").fill(state.errorFindings[0].entity);
    expect((await rows.count()) >= 1, "searching for an entity hides it");
    await page.getByLabel("Search").fill("");
    const first = state.errorFindings[0];
    await page.getByRole("button", { name: `Show details of ${first.check} on ${first.entity}` }).first().click();
    await page.getByText("Recommended action").first().waitFor();
    await page.getByText("Finding key").first().waitFor();
    await shot("03-findings");
  });

  await step("waive every blocking finding from the finding itself", async () => {
    for (const [i, f] of state.errorFindings.entries()) {
      const show = page.getByRole("button", { name: `Show details of ${f.check} on ${f.entity}` }).first();
      if (await show.count()) await show.click();
      await page.getByRole("button", { name: "Waive this finding…" }).click();
      const dialog = page.getByRole("dialog", { name: "Waive a finding" });
      await dialog.waitFor();
      expect((await dialog.getByRole("textbox", { name: "Entity" }).inputValue()) === f.entity, "the entity is not filled in");
      expect((await dialog.getByLabel("Check").inputValue()) === f.check, "the check is not filled in");
      await dialog.getByLabel("Approved by").fill(REVIEWER);
      await dialog.getByLabel("Rationale").fill(`Accepted for the design review: ${f.check} on ${f.entity} is handled at board level.`);
      expect(await dialog.getByLabel("This finding").isChecked(), "the waiver does not default to the one finding");
      if (i === 0) {
        await dialog.getByLabel("No expiry").check();
        await dialog.getByText("A waiver without expiry is never reviewed again").waitFor();
        await shot("04-waiver-dialog");
        // Due soon, so the Waivers view flags it.
        await dialog.getByLabel("Valid until (date)").fill(dayFromNow(5));
      }
      await dialog.getByRole("button", { name: "Record waiver" }).click();
      await dialog.waitFor({ state: "hidden" });
      await page.getByRole("status").filter({ hasText: /Waiver W-\d{4}-\d{3,} recorded/ }).first().waitFor();
    }
    console.log(`       ${state.errorFindings.length} waiver(s) recorded`);
    await nav("Waivers").click();
    // A waiver on a warning, made from the Waivers view.
    await page.getByRole("button", { name: "New waiver…" }).click();
    const dialog = page.getByRole("dialog", { name: "Waive a finding" });
    await dialog.getByLabel("Check").selectOption("ORPHAN_FMEA");
    await dialog.getByRole("textbox", { name: "Entity" }).fill("C8");
    await dialog.getByLabel("Approved by").fill("Ben Ortiz");
    await dialog.getByLabel("Rationale").fill("C8 was removed in rev B; the FMEA row is kept for the next revision.");
    await dialog.getByRole("button", { name: "Record waiver" }).click();
    await dialog.waitFor({ state: "hidden" });
    // The two lives no route gives, as time and a revocation leave them.
    await fileWaiver("W-2025-001", { check_id: "MISSING_CAUSE", entity_id: "DF-033", expires_at: "2025-12-31T23:59:59+00:00" });
    await fileWaiver("W-2025-002", { check_id: "DUPLICATE_FAILURE_MODE", entity_id: "DF-011", status: "revoked", rationale: "Duplicate accepted [REVOKED: rows differ]" });
    // Shown anew, so the list is read again.
    await nav("History").click();
    await nav("Waivers").click();
    const active = page.getByRole("region", { name: /^Active waivers/ });
    const rows = active.locator("tbody tr");
    await rows.nth(state.errorFindings.length).waitFor();
    for (const f of state.errorFindings) {
      expect((await rows.filter({ hasText: f.check }).filter({ hasText: f.entity }).count()) === 1, `no waiver for ${f.check} on ${f.entity} is listed`);
    }
    await rows.filter({ hasText: state.errorFindings[0].entity }).getByText(/^expires in \d days$/).waitFor();
    await rows.filter({ hasText: "C8" }).getByText("applied to 1 warning").waitFor();
    await page.getByRole("region", { name: /^Expired waivers \(1\)/ }).getByText("W-2025-001").waitFor();
    await page.getByRole("region", { name: /^Revoked waivers \(1\)/ }).getByText("W-2025-002").waitFor();
    await page.getByText(/1 active waiver expires within 14 days/).waitFor();
    await shot("05-waivers", true);
    await nav("Check & results").click();
    await page.getByRole("tab", { name: /^Findings/ }).click();
    await page.locator(".finding-row", { hasText: "DF-033" }).getByText("waiver expired").waitFor();
    await page.locator(".finding-row", { hasText: "DF-011" }).getByText("waiver revoked").waitFor();
    await page.locator(".finding-row", { hasText: "C8" }).getByText("waiver on warning").waitFor();
    await page.getByRole("button", { name: "Show details of MISSING_CAUSE on DF-033" }).click();
    await page.getByText(/Waiver W-2025-001 expired on .*: this finding is no longer waived/).waitFor();
    await shot("05b-lapsed-waivers");
  });

  await step("check again gives CONDITIONAL", async () => {
    await page.getByText("Waivers were recorded after this run").waitFor();
    // Hold the check back a moment so its running state can be seen.
    await page.route("**/gate/check", async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.continue();
    });
    const stripBefore = await verdictStrip().boundingBox();
    const checked = runCheck("Run check again");
    await page.getByRole("status").filter({ hasText: "Reading inputs" }).waitFor();
    const runButton = page.getByRole("button", { name: "Checking…" });
    expect(await runButton.isDisabled(), "the run button stays enabled while a check runs");
    expect(await page.getByLabel("Ignore waivers").isDisabled(), "the options stay enabled while a check runs");
    const stripDuring = await verdictStrip().boundingBox();
    expect(stripBefore?.y === stripDuring?.y, `the results move while a check runs (${stripBefore?.y} → ${stripDuring?.y})`);
    await page.getByText(/\d+\.\d s/).first().waitFor();
    await shot("06a-check-running");
    state.secondRun = await checked;
    await page.unroute("**/gate/check");
    const verdict = await gateVerdict();
    expect(verdict === "CONDITIONAL", `the verdict after the waivers is ${verdict}`);
    await page.getByText("this run needs a human sign-off").waitFor();
    await verdictStrip().getByText(/^score \d+, FAIL by score$/).waitFor();
    await verdictStrip().getByText("1 error waived: awaiting sign-off").waitFor();
    await verdictStrip().getByText(`COVERAGE_GAP TP1 waived by`).waitFor();
    await shot("06-conditional");
    await page.getByRole("tab", { name: "Decision trace" }).click();
    const trace = page.locator(".decision-trace");
    for (const level of ["Summary", "Standard", "Detailed"]) {
      await trace.locator("label.segment", { hasText: level }).click();
      await trace.getByText("approval_state_resolution").first().waitFor();
      if (level === "Summary") await trace.getByText("verdict_determination: Determine verdict based on violations and waivers [APPLIED]").waitFor();
      if (level === "Standard") {
        await trace.getByText("1 blocking violation(s) waived").waitFor();
        await trace.getByText("Matched waivers:").waitFor();
      }
      if (level === "Detailed") await trace.getByText("strict_no_waiver").first().waitFor();
      await shot(`07-decision-trace-${level.toLowerCase()}`, true);
    }
    await page.getByRole("tab", { name: /^Changes/ }).click();
    await page.locator(".delta").waitFor();
  });

  await step("sign-off", async () => {
    await page.getByRole("button", { name: "Go to sign-off" }).click();
    await page.getByRole("heading", { name: "Sign-off", level: 1 }).waitFor();
    const picker = page.getByLabel("Run to sign off");
    expect((await picker.inputValue()) === state.secondRun, "the sign-off is not for the checked run");
    // The run list arrives after the view; its groups are read once it has.
    await picker.locator("optgroup").first().waitFor({ state: "attached" });
    const groups = await picker.locator("optgroup").evaluateAll((gs) => gs.map((g) => [g.label, g.querySelectorAll("option").length]));
    expect(groups[0][0].startsWith("CONDITIONAL") && groups[0][1] === 1, `the picker does not offer the CONDITIONAL run first: ${JSON.stringify(groups)}`);
    await page.getByText("none recorded").waitFor();
    for (const label of ["Approve", "Defer", "Reject"]) {
      expect(!(await page.getByLabel(label).isChecked()), `${label} is preselected`);
    }
    await page.locator(".accepted-waivers").getByText(`approved by ${REVIEWER}`).waitFor();
    await page.getByLabel("Reviewer").fill(REVIEWER);
    await page.getByRole("button", { name: "Record sign-off" }).click();
    await page.getByRole("alert").filter({ hasText: "Choose a decision: approve, defer or reject." }).waitFor();
    await page.getByLabel("Approve").check();
    await page.getByRole("button", { name: "Record sign-off" }).click();
    await page.getByRole("alert").filter({ hasText: "Give the rationale for approving" }).waitFor();
    await page.getByLabel("Rationale").fill("Waivers reviewed with the safety engineer; release for prototype build.");
    await page.getByRole("button", { name: "Record sign-off" }).click();
    // The reviewer approved the waiver too: asked, and told why.
    const confirm = page.getByRole("dialog", { name: "Record this sign-off?" });
    await confirm.getByText(/You approved waiver W-\d{4}-\d{3,} yourself/).waitFor();
    await shot("08a-signoff-confirm");
    await confirm.getByRole("button", { name: "Record anyway" }).click();
    const outcome = page.getByRole("status", { name: "Sign-off outcome" });
    await outcome.getByText(`Approved by ${REVIEWER}.`).waitFor();
    await outcome.getByText("The waived findings are accepted: this CONDITIONAL run passes the gate on its waivers.").waitFor();
    expect(!(await outcome.innerText()).includes("pending"), "the outcome still reads as pending");
    await page.locator("table").filter({ hasText: state.secondRun }).waitFor();
    await shot("08-signoff");
    // A run the gate failed asks first and says why.
    await picker.selectOption(state.firstRun);
    await page.getByLabel("Defer").check();
    await page.getByRole("button", { name: "Record sign-off" }).click();
    await confirm.getByText("This run is FAIL, not CONDITIONAL: a sign-off does not change its verdict.").waitFor();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await picker.selectOption(state.secondRun);
  });

  await step("the record reads right when the reviewer comes back", async () => {
    await nav("History").click();
    const rows = page.locator(".runs-table tbody tr");
    const second = rows.filter({ hasText: state.secondRun });
    await second.getByText("CONDITIONAL").waitFor();
    await second.getByText(`approved by ${REVIEWER}`).waitFor();
    await second.getByText("FAIL by score").waitFor();
    await rows.filter({ hasText: state.firstRun }).locator(".badge", { hasText: "FAIL" }).waitFor();
    await shot("08c-history-decided");
    // A run opened later is read from its record, not from a check's answer.
    await rows.filter({ hasText: state.firstRun }).getByRole("button", { name: "Open" }).click();
    await page.getByRole("heading", { name: "Check & results" }).waitFor();
    expect((await gateVerdict()) === "FAIL", "the reopened first run does not read FAIL");
    await verdictStrip().getByText("COVERAGE_GAP TP1 is an error with no waiver").waitFor();
    await page.getByRole("tab", { name: "Decision trace" }).click();
    await page.locator(".decision-trace").getByText("1 unwaived blocking violation(s)").waitFor();
    await nav("History").click();
    await rows.filter({ hasText: state.secondRun }).getByRole("button", { name: "Open" }).click();
    await page.getByRole("heading", { name: "Check & results" }).waitFor();
    expect((await gateVerdict()) === "CONDITIONAL", "the reopened signed run does not read CONDITIONAL");
    await page.getByText(`Signed off: approved by ${REVIEWER}`).waitFor();
    await verdictStrip().getByText(`1 error waived: approved by ${REVIEWER}`).waitFor();
  });

  await step("a failed check is not mistaken for a result", async () => {
    const bom = join(args.project, "bom.csv");
    await copyFile(bom, `${bom}.kept`);
    await writeFile(bom, Buffer.from([0x00, 0x9f, 0x92, 0x96, 0x01, 0x02, 0xff, 0x10, 0x11]));
    await page.getByRole("button", { name: "Run check", exact: true }).click();
    const error = page.locator(".check-panel .error-text");
    await error.waitFor();
    const text = await error.innerText();
    expect(text.includes(`${join(args.project, "bom.csv")}: `), `the input error does not name the file: ${text}`);
    expect(!/[\x00-\x08\x0e-\x1f\ufffd]/.test(text), `the input error shows raw bytes: ${JSON.stringify(text)}`);
    await page.getByText("This check failed, so it has no result.").waitFor();
    expect((await page.locator(".results.stale").count()) === 1, "the earlier result is not marked");
    await shot("08d-failed-check");
    await copyFile(`${bom}.kept`, bom);
    // Opening a run on purpose puts the failure behind.
    await nav("History").click();
    await page.locator(".runs-table tbody tr").filter({ hasText: state.secondRun }).getByRole("button", { name: "Open" }).click();
    await page.getByRole("heading", { name: "Check & results" }).waitFor();
    expect((await page.getByText("This check failed, so it has no result.").count()) === 0, "the failure stays after opening a run");
  });

  await step("comment on the project and on a finding", async () => {
    await nav("Comments").click();
    const project = page.getByRole("region", { name: "On the project" });
    await project.getByLabel("Comment", { exact: true }).fill("Review meeting: FMEA owners to close the waived gaps before the next baseline.");
    await project.getByLabel("Author").fill(REVIEWER);
    await project.getByRole("button", { name: "Add comment" }).click();
    await project.getByText("Review meeting: FMEA owners").waitFor();
    await nav("Check & results").click();
    await page.getByText("Signed off: approved by").waitFor();
    await page.getByRole("tab", { name: /^Findings/ }).click();
    const f = state.errorFindings[0];
    await page.getByRole("button", { name: `Show details of ${f.check} on ${f.entity}` }).first().click();
    const details = page.locator(".finding-details");
    await details.getByLabel("Comment", { exact: true }).fill("Checked against the schematic: the part is covered by the supply FMEA.");
    await details.getByRole("button", { name: "Add comment" }).click();
    await details.getByText("Checked against the schematic").waitFor();
    await details.getByText("Covered by waiver").waitFor();
    await shot("08b-waived-finding");
    await nav("Comments").click();
    await page.getByRole("region", { name: /All active comments/ }).getByText("Checked against the schematic").waitFor();
    await shot("09-comments");
  });

  await step("unreadable record files are named in their views", async () => {
    const planted = [
      { folder: "waivers", file: "W-broken.json", view: "Waivers", noun: "waiver file", fate: "is not applied", rest: page.getByRole("region", { name: /^Active waivers/ }).locator("tbody tr").first() },
      { folder: "signoffs", file: "S-broken.json", view: "Sign-off", noun: "sign-off file", fate: "is not counted", rest: page.getByRole("region", { name: /^All sign-offs \(\d+\)/ }) },
      { folder: "comments", file: "C-broken.json", view: "Comments", noun: "comment file", fate: "is not shown", rest: page.getByRole("region", { name: /All active comments/ }).getByText("Checked against the schematic") },
    ];
    for (const p of planted) await writeFile(join(args.project, ".tarven", p.folder, p.file), "{");
    const notice = page.getByRole("status", { name: "Unreadable records" });
    for (const p of planted) {
      // Shown anew, so the list is read again.
      await nav("History").click();
      await nav(p.view).click();
      await notice.getByText(`1 ${p.noun} could not be read and ${p.fate}: ${p.file} (not JSON).`).waitFor();
      await p.rest.waitFor();
      if (p.view === "Waivers") await shot("09c-unreadable-waiver", true);
    }
    for (const p of planted) await rm(join(args.project, ".tarven", p.folder, p.file));
    await nav("History").click();
    await nav("Waivers").click();
    await page.getByRole("region", { name: /^Active waivers/ }).locator("tbody tr").first().waitFor();
    expect((await notice.count()) === 0, "the notice stays after the unreadable files were removed");
  });

  await step("audit log and chain verification", async () => {
    await nav("Audit log").click();
    await page.getByRole("button", { name: "Verify chain" }).click();
    await page.getByText(/The chain of \d+ events is intact/).waitFor();
    await page.locator("td", { hasText: "gate.check.success" }).first().waitFor();
    await page.getByLabel("Action").fill("waiver.");
    await page.waitForFunction(() => {
      const actions = [...document.querySelectorAll(".audit-table tbody td:nth-child(3)")].map((td) => td.textContent ?? "");
      return actions.length > 0 && actions.every((a) => a.startsWith("waiver."));
    });
    await page.getByLabel("Action").fill("");
    await shot("10-audit");
  });

  await step("history chart, artifact and diff", async () => {
    await nav("History").click();
    await page.locator(".chart-box canvas").waitFor();
    const box = await page.locator(".chart-box canvas").boundingBox();
    expect(box && box.width > 200 && box.height > 100, "the trend chart has no size");
    const runRows = page.locator(".runs-table tbody tr");
    await runRows.filter({ hasText: state.firstRun }).waitFor();
    expect((await runRows.count()) >= 2, "the history lists fewer than two runs");
    await page.getByLabel(`Select run ${state.firstRun}`).check();
    await page.getByLabel(`Select run ${state.secondRun}`).check();
    await page.getByRole("button", { name: "Compare selected" }).click();
    await page.locator(".delta-counts").waitFor();
    await page.getByText(`From ${state.firstRun} to ${state.secondRun}`).waitFor();
    await shot("11-history", true);
    await runRows.filter({ hasText: state.secondRun }).getByRole("button", { name: "Artifact" }).click();
    const dialog = page.getByRole("dialog", { name: `Stored artifact ${state.secondRun}` });
    await dialog.locator("pre.json").waitFor();
    const text = await dialog.locator("pre.json").innerText();
    expect(JSON.parse(text).run_id === state.secondRun, "the artifact dialog shows another run");
    await dialog.getByRole("button", { name: "Close dialog" }).click();
    await dialog.waitFor({ state: "hidden" });
  });

  await step("export JSON and CSV as downloads", async () => {
    await nav("Check & results").click();
    const [json] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export JSON" }).click()]);
    const artifact = JSON.parse(await readFile(await json.path(), "utf8"));
    expect(artifact.run_id === state.secondRun, `the JSON export is of ${artifact.run_id}`);
    expect(json.suggestedFilename() === `${state.secondRun}.json`, `the JSON export is named ${json.suggestedFilename()}`);
    const [csv] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Export findings CSV" }).click(),
    ]);
    const text = await readFile(await csv.path(), "utf8");
    expect(text.startsWith("\uFEFF"), "the CSV has no byte-order mark");
    const lines = text.slice(1).trim().split("\r\n");
    expect(lines[0].startsWith("run_id,check_id,severity"), "the CSV has no header");
    expect(lines.length - 1 === artifact.violations.length, `the CSV has ${lines.length - 1} rows for ${artifact.violations.length} findings`);
  });

  await step("review packet: exported, printed to PDF, pages as pictures", async () => {
    await nav("Check & results").click();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Export review packet" }).click(),
    ]);
    expect(download.suggestedFilename() === `review-packet-${state.secondRun}.html`, `the packet is named ${download.suggestedFilename()}`);
    const html = await readFile(await download.path(), "utf8");
    for (const part of [state.secondRun, "Audit record", "tarven audit verify", "Waivers applied", "Decision trace"])
      expect(html.includes(part), `the packet lacks ${part}`);
    expect(!/<script|src=|href=/.test(html), "the packet loads or runs something");
    // Two exports of one run and audit state are the same file.
    const again = await page.evaluate(
      async ([root, run]) => (await fetch(`/gate/packet?project_root=${encodeURIComponent(root)}&run_id=${run}`)).text(),
      [args.project, state.secondRun],
    );
    expect(again === html, "two exports of the same state differ");
    const htmlPath = join(args.artifacts, "review-packet.html");
    const pdfPath = join(args.artifacts, "review-packet.pdf");
    await writeFile(htmlPath, html);
    await promisify(execFile)(args.chromium, [
      "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
      `--print-to-pdf=${pdfPath}`, `file://${htmlPath}`,
    ]);
    expect((await stat(pdfPath)).size > 10_000, "the printed packet is empty");
    // pdftoppm (poppler-utils) turns the pages into pictures to look at.
    await promisify(execFile)("pdftoppm", ["-png", "-r", "60", pdfPath, join(args.artifacts, "review-packet-page")]).catch((e) => {
      console.log(`       pages not pictured (${e.message.split("\n")[0]})`);
    });
  });

  await step("delete a run after confirmation", async () => {
    await nav("History").click();
    const rows = page.locator(".runs-table tbody tr");
    await rows.filter({ hasText: state.firstRun }).waitFor();
    const before = await rows.count();
    await page.getByLabel(`Select run ${state.firstRun}`).check();
    await page.getByRole("button", { name: /^Delete selected/ }).click();
    const dialog = page.getByRole("dialog", { name: "Delete run" });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect((await rows.count()) === before, "cancelling deleted a run");
    await page.getByRole("button", { name: /^Delete selected/ }).click();
    await dialog.getByRole("button", { name: "Delete run" }).click();
    await page.getByRole("status").filter({ hasText: "1 run deleted" }).waitFor();
    await page.waitForFunction((n) => document.querySelectorAll(".runs-table tbody tr").length === n, before - 1);
  });

  // Each view at one window size: shown, not scrolling sideways, pictured.
  async function atSize(size, prefix, views) {
    await page.setViewportSize(size);
    for (const [label, name, loaded] of views) {
      await nav(label).click();
      await page.locator(loaded).first().waitFor();
      await page.waitForTimeout(200);
      const overflow = await page.evaluate(() => {
        const main = document.querySelector("main");
        return {
          page: document.documentElement.scrollWidth - window.innerWidth,
          main: main ? main.scrollWidth - main.clientWidth : 0,
        };
      });
      expect(overflow.page <= 0 && overflow.main <= 0, `${label} scrolls sideways at ${size.width} x ${size.height} (${JSON.stringify(overflow)})`);
      await shot(`${prefix}-${name}`);
    }
  }

  await step("compare revision B with revision C against the change rules", async () => {
    if (!args["old-revision"] || !args["new-revision"]) throw new Error("--old-revision and --new-revision are needed");
    await nav("Compare revisions").click();
    await page.getByRole("heading", { name: "Compare revisions" }).waitFor();
    await page.getByRole("group", { name: "Old revision" }).getByRole("textbox").fill(args["old-revision"]);
    await page.getByRole("group", { name: "New revision" }).getByRole("textbox").fill(args["new-revision"]);
    await page.getByRole("button", { name: "Compare", exact: true }).click();
    const report = page.getByLabel("Change report");
    await report.waitFor();
    expect((await report.locator(".change-verdict .badge").first().innerText()).trim() === "FAIL", "the change verdict is not FAIL");
    const findings = (await report.locator(".change-findings tbody tr").allInnerTexts()).map((t) => t.toLowerCase());
    const row = (severity, entity) => findings.some((t) => t.includes(severity) && t.includes(entity.toLowerCase()));
    for (const entity of ["R8", "SYS-REQ-012", "SYS-REQ-013"]) expect(row("error", entity), `no error for ${entity}: ${findings.join(" | ")}`);
    expect(row("warning", "DF-013"), `no warning for DF-013: ${findings.join(" | ")}`);
    expect(findings.length === 4, `expected 4 rule findings, got ${findings.length}`);
    await report.locator(".change-table tr.change-added", { hasText: "R8" }).waitFor();
    await report.locator(".change-table tr", { hasText: "DF-034" }).waitFor();
    await shot("24-compare");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      report.getByRole("button", { name: "Export Markdown" }).click(),
    ]);
    const markdown = await readFile(await download.path(), "utf8");
    expect(markdown.startsWith("# Change review: FAIL"), `the Markdown export starts with ${markdown.slice(0, 40)}`);
    const [json] = await Promise.all([page.waitForEvent("download"), report.getByRole("button", { name: "Export JSON" }).click()]);
    const exported = JSON.parse(await readFile(await json.path(), "utf8"));
    expect(exported.verdict === "FAIL" && exported.errors.length === 3, "the JSON export is not the change report");
  });

  await step("watched inputs: an edit lands as a new run", async () => {
    await nav("Check & results").click();
    const before = await page.locator(".status-line").innerText();
    await page.getByRole("switch", { name: "Watch inputs" }).check();
    const panel = page.locator("section.watch-panel");
    await panel.getByText(/^Watching /).waitFor();
    // Saved as a spreadsheet program does: a temporary file renamed into place.
    const bom = join(args.project, "bom.csv");
    const text = await readFile(bom, "utf8");
    const temporary = join(args.project, "~bom-save.tmp");
    await writeFile(temporary, `${text}R99,10k,R_0603,Yageo,RC0603FR-0710KL,Pull-up added while watching,Resistor,1\n`);
    await rename(temporary, bom);
    await panel.locator(".watch-finding-new", { hasText: "R99" }).first().waitFor({ timeout: 30_000 });
    const head = await panel.locator(".watch-run-head").innerText();
    expect(/new, 0 resolved/.test(head) && head.includes("bom.csv"), `the watched run reads ${head}`);
    const runId = (await panel.locator(".watch-run-head code").innerText()).trim();
    await page.locator(".status-line", { hasText: runId }).waitFor();
    expect(!before.includes(runId), "the watched run was already on screen");
    await shot("25-watch");
    await page.getByRole("switch", { name: "Watch inputs" }).uncheck();
    await panel.waitFor({ state: "detached" });
  });

  await step("smallest window stays readable", async () => {
    await atSize({ width: 800, height: 600 }, "small", [
      ["Check & results", "12-check", ".verdict-strip"],
      ["History", "13-history", ".runs-table tbody tr"],
      ["Audit log", "14-audit", ".audit-table tbody tr"],
      ["Sign-off", "16-signoff", ".facts"],
      ["Comments", "17-comments", ".comment-list"],
      ["Waivers", "18-waivers", "tbody tr"],
      ["Project", "19-project", "tbody tr"],
    ]);
    await nav("Check & results").click();
    await page.getByRole("tab", { name: /^Findings/ }).click();
    await page.locator(".findings").scrollIntoViewIfNeeded();
    await shot("small-15-findings");
    await page.setViewportSize(WIDE);
  });

  await step("large window", async () => {
    await atSize({ width: 1920, height: 1080 }, "large", [
      ["Check & results", "20-check", ".verdict-strip"],
      ["History", "21-history", ".runs-table tbody tr"],
      ["Sign-off", "22-signoff", ".facts"],
      ["Waivers", "23-waivers", "tbody tr"],
    ]);
    await page.setViewportSize(WIDE);
  });

  await step("keyboard reaches the views", async () => {
    await page.goto(`${args.base}/#/project`);
    await page.reload();
    await page.getByRole("heading", { name: "Project", level: 1 }).waitFor();
    await page.locator(".topbar-path").waitFor();
    await page.keyboard.press("Tab");
    const first = await page.evaluate(() => document.activeElement?.textContent);
    expect(first === "Skip to content", `the first Tab stop is ${first}`);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Check & results" }).waitFor();
  });

  await step("no script errors", async () => {
    expect(pageErrors.length === 0, pageErrors.join("\n"));
  });
} catch {
  // The failing step has reported itself and left a screenshot.
} finally {
  await browser.close();
}

console.log(`ui e2e: ${counts.passed} passed, ${counts.failed} failed`);
process.exit(counts.failed === 0 ? 0 : 1);
