// The console's command numbers (platform/console/js/commands.js) against
// the one table they are copied from, protocol/CommandCode.h, and the
// console's requests against bare numbers. Run with node --test.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { CommandCode } from "../../platform/console/js/commands.js";

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const HEADER = path.join(ROOT, "protocol/CommandCode.h");
const CONSOLE_JS = path.join(ROOT, "platform/console/js");

// The enumerators of `enum class CommandCode` as { Name: number }, the
// leading k left off. A line in the enum that is neither a comment nor
// "kName = number," throws: a number the reader cannot see is no pass.
function headerTable(text) {
  const body = /enum class CommandCode\b[^{]*\{([\s\S]*?)\};/.exec(text);
  if (!body) throw new Error("no enum class CommandCode");
  const table = {};
  for (const raw of body[1].split("\n")) {
    const line = raw.replace(/\/\/.*$/, "").trim();
    if (!line) continue;
    const m = /^k([A-Za-z0-9]+)\s*=\s*([0-9]+)\s*,?$/.exec(line);
    if (!m) throw new Error("not an enumerator with its number: " + line);
    table[m[1]] = Number(m[2]);
  }
  if (!Object.keys(table).length) throw new Error("enum class CommandCode has no enumerators");
  return table;
}

test("the console's copy holds the header's names and numbers", () => {
  assert.deepEqual({ ...CommandCode }, headerTable(fs.readFileSync(HEADER, "utf8")));
});

test("the header reader reads one enumerator a line and refuses what it cannot read", () => {
  const header = (body) => "enum class Other { kX = 1 };\nenum class CommandCode : std::int32_t {\n" + body + "};\n";
  assert.deepEqual(headerTable(header("  kA = 2,\n  // a comment\n\n  kB = 14,  // trailing\n  kC = 3\n")),
    { A: 2, B: 14, C: 3 });
  const refused = [
    ["an enumerator without its number", "  kA = 2,\n  kB,\n", /not an enumerator/],
    ["a number in hex", "  kA = 0x2,\n", /not an enumerator/],
    ["two on one line", "  kA = 2, kB = 3,\n", /not an enumerator/],
    ["an empty enum", "  // nothing\n", /no enumerators/],
  ];
  for (const [why, body, error] of refused) assert.throws(() => headerTable(header(body)), error, why);
  assert.throws(() => headerTable("enum class ResultCode { kOk = 0 };\n"), /no enum class CommandCode/);
});

// A "Command" input written as a number instead of a CommandCode name.
const BARE = /\bCommand:\s*(["'`]\s*-?[0-9]|-?[0-9]|String\(\s*-?[0-9])/;

function sources(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(folder, e.name);
    if (e.isDirectory()) return sources(full);
    return e.name.endsWith(".js") ? [full] : [];
  });
}

test("no request of the console gives its command as a bare number", () => {
  const cases = [
    ['{ Command: "14", Command_Data: s.name }', true],
    ["{ Command: 7 }", true],
    ["{ Command: String(3), Command_Data: name }", true],
    ["{ Command: String(CommandCode.GetServicePID), Command_Data: s.name }", false],
    ["{ Command: String(command), Command_Data: name }", false],
  ];
  for (const [line, bare] of cases) assert.equal(BARE.test(line), bare, line);
  const found = [];
  for (const file of sources(CONSOLE_JS)) {
    fs.readFileSync(file, "utf8").split("\n").forEach((line, i) => {
      if (BARE.test(line)) found.push(path.relative(ROOT, file) + ":" + (i + 1) + ": " + line.trim());
    });
  }
  assert.deepEqual(found, []);
});
