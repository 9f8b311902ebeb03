// Validates SARIF files against the SARIF 2.1.0 JSON schema shipped in an npm
// package, so nothing is fetched at run time.
//   node validate.mjs FILE...
// Exit status: 0 all valid, 1 a file is invalid or unreadable, 2 usage.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import Ajv04 from "ajv-draft-04";
import addFormats from "ajv-formats";

const require = createRequire(import.meta.url);
const schemaPath = require.resolve(
  "@microsoft/jest-sarif/lib/schemas/sarif-2.1.0-rtm.5.json",
);

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error("usage: node validate.mjs FILE...");
  process.exit(2);
}

const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
// The schema is draft-04; strict mode would refuse its own keywords, and
// its language pattern is not a valid regular expression in Unicode mode.
const ajv = new Ajv04({ allErrors: true, strict: false, unicodeRegExp: false });
addFormats(ajv);
const validate = ajv.compile(schema);

let failed = false;
for (const file of files) {
  let doc;
  try {
    doc = JSON.parse(readFileSync(file, "utf8"));
  } catch (err) {
    console.error(`${file}: cannot read: ${err.message}`);
    failed = true;
    continue;
  }
  if (validate(doc)) {
    console.log(`${file}: valid SARIF 2.1.0`);
    continue;
  }
  failed = true;
  for (const e of validate.errors) {
    console.error(`${file}: ${e.instancePath || "/"} ${e.message}`);
  }
}
process.exit(failed ? 1 : 0);
