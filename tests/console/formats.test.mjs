// The console's modules that need no browser, run with node --test: the
// documents it posts (attributes escaped whatever a name or path holds) and
// the backup file's header. The modules are copied into a temporary folder
// marked as ES modules, as the console serves them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const source = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../platform/console/js");
let folder;
let webconfig;
let backupfile;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "console-modules-"));
  fs.cpSync(source, folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "package.json"), '{"type": "module"}\n');
  webconfig = await import(pathToFileURL(path.join(folder, "webconfig.js")));
  backupfile = await import(pathToFileURL(path.join(folder, "backupfile.js")));
});

after(() => fs.rmSync(folder, { recursive: true, force: true }));

// The attributes of the first element of an XML text, by the grammar's rule
// that a double-quoted value holds neither '"', '<' nor a bare '&', decoded.
function attributes(xml, element) {
  const tag = new RegExp("<" + element + "((?:\\s+[A-Za-z]+=\"[^\"<]*\")*)\\s*/?>").exec(xml);
  assert.ok(tag, "no well-formed <" + element + "> in " + xml);
  const out = {};
  for (const [, name, value] of tag[1].matchAll(/([A-Za-z]+)="([^"<]*)"/g)) {
    assert.doesNotMatch(value, /&(?!(amp|lt|gt|quot|apos|#[0-9]+);)/, "a bare & in " + value);
    out[name] = value.replace(/&(amp|lt|gt|quot|apos|#([0-9]+));/g, (_, entity, code) =>
      code ? String.fromCharCode(Number(code)) :
        { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" }[entity]);
  }
  return out;
}

test("names and paths with quotes and markup are posted as well-formed attributes", () => {
  const hostile = [`a"b`, `it's`, `"'&<>`, "tab\there", "line\nbreak\r", `x" onload="y`];
  for (const text of hostile) {
    const host = { ip: "*", port: 9100, name: text, ssl: true, cert: "/c/" + text, key: text + ".key" };
    const xml = webconfig.hostDocument(host);
    assert.deepEqual(attributes(xml, "VirtualHost"), { HostIP: "*", HostPort: "9100", HostName: text });
    assert.deepEqual(attributes(xml, "Certificate"), { Path: "/c/" + text });
    assert.deepEqual(attributes(xml, "CertificateKey"), { Path: text + ".key" });
    assert.deepEqual(attributes(webconfig.removeHostDocument(text), "VirtualHost"),
      { HostName: text, Remove: "True" });
  }
});

test("host and listener checks name each problem", () => {
  const config = { listener: null, hosts: [{ name: "a", port: 9000 }] };
  const cases = [
    [{ name: "b", port: 9001, ssl: false }, false, {}],
    [{ name: " ", port: 0, ssl: false }, false,
      { name: "a host name is needed", port: "the port must be a number from 1 to 65535" }],
    [{ name: "b", port: 65536, ssl: false }, false, { port: "the port must be a number from 1 to 65535" }],
    [{ name: "b", port: 65535, ssl: true, cert: "", key: "" }, false,
      { cert: "SSL needs a certificate path", key: "SSL needs a key path" }],
    [{ name: "b", port: 9000, ssl: false }, false, { port: "port 9000 is used by host a" }],
    [{ name: "a", port: 9000, ssl: false }, false, { name: "a host of this name exists; edit it instead" }],
    [{ name: "a", port: 9000, ssl: false }, true, {}],
  ];
  for (const [host, editing, problems] of cases) {
    assert.deepEqual(webconfig.checkHost(host, config, editing), problems, JSON.stringify(host));
  }
  assert.deepEqual(webconfig.checkListener(1), {});
  assert.deepEqual(webconfig.checkListener(65535), {});
  assert.ok(webconfig.checkListener(0).port);
  assert.ok(webconfig.checkListener(65536).port);
});

test("a backup header reads back, and a damaged one is refused with its cause", () => {
  const salt = new Uint8Array([1, 2, 3, 250, 251, 252]);
  const envelope = new Uint8Array([9, 8, 7]);
  const file = backupfile.writeBackup({ key: "bundle-password", user: "admin", salt, options: 2, envelope });
  const back = backupfile.readBackup(file);
  assert.equal(back.key, "bundle-password");
  assert.equal(back.user, "admin");
  assert.deepEqual([...back.salt], [...salt]);
  assert.equal(back.options, 2);
  assert.deepEqual([...back.envelope], [...envelope]);

  const text = new TextDecoder().decode(file.subarray(0, file.length - envelope.length));
  const damaged = (header) => {
    const bytes = new TextEncoder().encode(header);
    const out = new Uint8Array(bytes.length + envelope.length);
    out.set(bytes);
    out.set(envelope, bytes.length);
    return out;
  };
  const cases = [
    ["no salt line", text.replace(/salt: .*\n/, ""), /lacks its key or salt/],
    ["no key line", text.replace(/key: .*\n/, ""), /lacks its key or salt/],
    ["an unknown key", text.replace("bundle-password", "guess"), /unknown backup key/],
    ["a salt that is no base64", text.replace(/salt: .*\n/, "salt: ***\n"), /bad salt/],
    ["bad options", text.replace("options: 2", "options: 4"), /bad options/],
    ["a line without a colon", text.replace("user: admin", "user admin"), /bad backup header line/],
    ["no blank line", text.replace(/\n\n$/, "\n"), /not terminated/],
  ];
  for (const [why, header, error] of cases) {
    assert.throws(() => backupfile.readBackup(damaged(header)), error, why);
  }
  assert.throws(() => backupfile.readBackup(damaged(text).subarray(0, text.length)), /no bundle/);
  assert.throws(() => backupfile.writeBackup({ key: "login-password", user: "a\nb", salt, options: 3, envelope }),
    /user name/);
  // A file without the header is a bare bundle keyed by the login password.
  const bare = backupfile.readBackup(envelope);
  assert.equal(bare.key, null);
  assert.equal(bare.options, 3);
  assert.deepEqual([...bare.envelope], [...envelope]);
});
