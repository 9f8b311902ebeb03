// The step runner both browser runs share: each step is timed and reported
// on one line, and a failed one leaves a screenshot named after it.

/** `shot(name)` takes the screenshot; failure pictures are named prefix + the step. */
export function stepRunner(shot, prefix) {
  const counts = { passed: 0, failed: 0 };
  async function step(name, fn) {
    const started = Date.now();
    try {
      await fn();
      counts.passed += 1;
      console.log(`  ok   ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      counts.failed += 1;
      console.log(`  FAIL ${name}: ${e instanceof Error ? e.message : e}`);
      await shot(`${prefix}${name.replace(/[^a-z0-9]+/gi, "-")}`).catch(() => {});
      throw e;
    }
  }
  return { step, counts };
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}
