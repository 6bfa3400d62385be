// The console's bundle reader in Node.js (as old as Debian 12's 18, whose
// modules see no global WebCrypto): what it makes of a good bundle, of a
// wrong password, of a damaged one, and that a fault of the caller's code
// is reported as itself instead of as a wrong password.
//   node --experimental-default-type=module --test tests/console/bundle.test.mjs

import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { deflateSync } from "node:zlib";
import * as bundle from "../../platform/console/js/bundle.js";

const utf8 = (text) => new TextEncoder().encode(text);
const PASSWORD = utf8("right password");
const SALT = utf8("0123456789abcdef");

// A container holding one file, as a controller writes it.
function container(name, data) {
  const head = new DataView(new ArrayBuffer(6));
  head.setUint16(0, 1, true);
  head.setUint32(2, 1, true);
  const entry = new DataView(new ArrayBuffer(4));
  entry.setUint32(0, name.length, true);
  const stamp = new DataView(new ArrayBuffer(20));
  stamp.setBigInt64(8, -(2n ** 63n), true);
  stamp.setUint32(16, data.length, true);
  const payload = Buffer.concat([new Uint8Array(head.buffer), new Uint8Array(entry.buffer),
                                 utf8(name), new Uint8Array(stamp.buffer), data]);
  const size = Buffer.alloc(4);
  size.writeUInt32LE(payload.length);
  return new Uint8Array(Buffer.concat([size, deflateSync(payload)]));
}

test("reads a bundle, refuses a wrong password and a damaged file", async () => {
  const good = await bundle.encryptEnvelope(container("server.cer", utf8("cert")), PASSWORD, SALT);
  const seen = await bundle.inspectBundle(good, PASSWORD, SALT);
  assert.deepEqual(seen.files.map((f) => [f.name, f.size]), [["server.cer", 4]]);
  assert.equal(seen.files[0].sha256, createHash("sha256").update("cert").digest("hex"));
  assert.equal(seen.authData, false);

  const cases = [
    { why: "wrong password", envelope: good, password: utf8("wrong"),
      message: /wrong password/ },
    { why: "not a multiple of the block size", envelope: good.subarray(0, 40), password: PASSWORD,
      message: /wrong password, or not a bundle/ },
    { why: "a container that is no zlib stream",
      envelope: await bundle.encryptEnvelope(utf8("\x08\x00\x00\x00garbage!"), PASSWORD, SALT),
      password: PASSWORD, message: /cannot read the bundle \(damaged compressed data\)/ },
  ];
  for (const c of cases) {
    await assert.rejects(bundle.inspectBundle(c.envelope, c.password, SALT), c.message, c.why);
  }
});

test("a fault of the calling code is no wrong password", async () => {
  const good = await bundle.encryptEnvelope(container("a.key", utf8("k")), PASSWORD, SALT);
  // WebCrypto refuses a password that is not bytes with a TypeError.
  await assert.rejects(bundle.inspectBundle(good, "not bytes", SALT), TypeError);
  await assert.rejects(bundle.inspectBundle(good, PASSWORD, undefined), TypeError);
});
