// node validate.mjs FILE: validates a CycloneDX 1.6 JSON document with the
// CycloneDX project's strict JSON validator, then checks what the schema
// cannot: every bom-ref is given once, and every reference of the
// dependencies is one of them. Prints why it fails.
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
const bom = JSON.parse(text);
const refs = new Map();
const collect = (component) => {
  if (component["bom-ref"] !== undefined) {
    refs.set(component["bom-ref"], (refs.get(component["bom-ref"]) ?? 0) + 1);
  }
  (component.components ?? []).forEach(collect);
};
if (bom.metadata?.component) collect(bom.metadata.component);
(bom.components ?? []).forEach(collect);
const problems = [...refs].filter(([, n]) => n > 1).map(([ref]) => `bom-ref ${ref} given twice`);
for (const dependency of bom.dependencies ?? []) {
  for (const ref of [dependency.ref, ...(dependency.dependsOn ?? [])]) {
    if (!refs.has(ref)) problems.push(`dependency on ${ref}, which no component is`);
  }
}
if (problems.length > 0) {
  console.error(`${file}: ${problems.join("; ")}`);
  process.exit(1);
}
console.log(`${file}: valid CycloneDX ${version}; ${refs.size} bom-refs, each given once, ` +
  "and every dependency resolves");
