// Copies the API description of the built server into src/api/openapi.json,
// the copy that src/api/openapi.test.ts holds types.ts and the client to.
// The server binary is ../build/bin/tarven, or the one TARVEN_BIN names.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const bin = process.env.TARVEN_BIN ?? fileURLToPath(new URL("../../build/bin/tarven", import.meta.url));
const target = fileURLToPath(new URL("../src/api/openapi.json", import.meta.url));

let text;
try {
  text = execFileSync(bin, ["openapi"], { encoding: "utf8" });
} catch (e) {
  console.error(`Could not run ${bin} openapi (build it first, or name it in TARVEN_BIN): ${e.message}`);
  process.exit(1);
}
// Refuse anything but a description, so a wrong binary cannot overwrite the copy.
const parsed = JSON.parse(text);
if (typeof parsed.openapi !== "string" || typeof parsed.paths !== "object") {
  console.error(`${bin} openapi printed no API description`);
  process.exit(1);
}
writeFileSync(target, text);
console.log(`Wrote ${target}: ${Object.keys(parsed.paths).length} routes, ${Object.keys(parsed.components?.schemas ?? {}).length} models.`);
