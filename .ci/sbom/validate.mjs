// node validate.mjs FILE: validates a CycloneDX 1.6 JSON document with the
// CycloneDX project's strict JSON validator; prints why it fails.
import { readFile } from "node:fs/promises";
import { Spec, Validation } from "@cyclonedx/cyclonedx-library";

const [file] = process.argv.slice(2);
if (!file) {
  console.error("usage: node validate.mjs FILE");
  process.exit(2);
}
const text = await readFile(file, "utf8");
const version = JSON.parse(text).specVersion;
if (version !== Spec.Version.v1dot6) {
  console.error(`${file}: specVersion is ${version}, not ${Spec.Version.v1dot6}`);
  process.exit(1);
}
const errors = await new Validation.JsonStrictValidator(version).validate(text);
if (errors !== null) {
  console.error(`${file} is not valid CycloneDX ${version}:`);
  console.error(JSON.stringify(errors, null, 2));
  process.exit(1);
}
console.log(`${file}: valid CycloneDX ${version}`);
