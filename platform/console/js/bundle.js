// The certificate bundle as a browser sees it: the password envelope
// (PBKDF2-HMAC-SHA1, 1000 rounds, AES-192-CBC with the vector in front), the
// container (stated buffer size, then a zlib stream) and the payload (files
// and the authentication data blocks). Used to inspect a backup before it
// is restored and to encrypt a bundle password for the controller.

import { cbcDecrypt, cbcEncrypt } from "./aes.js";
import { webcrypto } from "./webcrypto.js";

// The largest decompressed payload a controller accepts.
export const MAX_PAYLOAD = 10485760;
const EPOCH_1904_TO_1970 = 2082844800n;
const NO_TIME = -(2n ** 63n);

async function envelopeKey(password, salt) {
  const base = await webcrypto.subtle.importKey("raw", password, "PBKDF2", false, ["deriveBits"]);
  const bits = await webcrypto.subtle.deriveBits(
    { name: "PBKDF2", hash: "SHA-1", salt, iterations: 1000 }, base, 192);
  return new Uint8Array(bits);
}

// Decrypts an envelope; throws on a malformed envelope or a wrong password
// (which shows as bad padding, or as a container that does not parse).
export async function decryptEnvelope(envelope, password, salt) {
  if (envelope.length < 32 || (envelope.length - 16) % 16 !== 0) {
    throw new Error("not an encrypted bundle (size " + envelope.length + " bytes)");
  }
  const key = await envelopeKey(password, salt);
  return cbcDecrypt(key, envelope.subarray(0, 16), envelope.subarray(16));
}

export async function encryptEnvelope(plaintext, password, salt) {
  const key = await envelopeKey(password, salt);
  const iv = webcrypto.getRandomValues(new Uint8Array(16));
  const body = cbcEncrypt(key, iv, plaintext);
  const out = new Uint8Array(16 + body.length);
  out.set(iv);
  out.set(body, 16);
  return out;
}

// Inflates the zlib stream of a container, refusing more output than the
// container states (or than a controller accepts).
export async function openContainer(container) {
  if (container.length < 4) throw new Error("container too short");
  const view = new DataView(container.buffer, container.byteOffset, container.byteLength);
  const stated = view.getUint32(0, true);
  if (stated > MAX_PAYLOAD) throw new Error("container states " + stated + " bytes, more than 10 MiB");
  const stream = new Blob([container.subarray(4)]).stream()
    .pipeThrough(new DecompressionStream("deflate"));
  const reader = stream.getReader();
  const out = new Uint8Array(stated);
  let used = 0;
  for (;;) {
    let step;
    try {
      step = await reader.read();
    } catch (e) {
      throw new Error("damaged compressed data");
    }
    if (step.done) break;
    if (used + step.value.length > stated) {
      await reader.cancel();
      throw new Error("payload larger than the container states");
    }
    out.set(step.value, used);
    used += step.value.length;
  }
  return out.subarray(0, used);
}

// Parses a payload into { version, files: [{name, size, modified (Date or
// null), data}], authBlocks: [sizes] }. Throws on any field that runs past
// the end or a name that is not UTF-8.
export function parsePayload(payload) {
  const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
  let at = 0;
  const need = (n) => {
    if (payload.length - at < n) throw new Error("bundle payload is truncated");
  };
  need(6);
  const version = view.getUint16(0, true);
  const count = view.getUint32(2, true);
  at = 6;
  if (count > payload.length - at) throw new Error("bundle states more files than it holds");
  const names = new TextDecoder("utf-8", { fatal: true });
  const files = [];
  for (let i = 0; i < count; i++) {
    need(4);
    const nameLength = view.getUint32(at, true);
    at += 4;
    need(nameLength);
    let name;
    try {
      name = names.decode(payload.subarray(at, at + nameLength));
    } catch (e) {
      throw new Error("a file name in the bundle is not UTF-8");
    }
    at += nameLength;
    need(20);
    const seconds = view.getBigInt64(at + 8, true);
    at += 16;
    const size = view.getUint32(at, true);
    at += 4;
    need(size);
    const modified = seconds === NO_TIME ? null
      : new Date(Number((seconds - EPOCH_1904_TO_1970) * 1000n));
    files.push({ name, size, modified, data: payload.subarray(at, at + size) });
    at += size;
  }
  const authBlocks = [];
  while (at < payload.length && authBlocks.length < 3) {
    need(8);
    const length = view.getBigUint64(at, true);
    at += 8;
    if (length > BigInt(payload.length - at)) throw new Error("authentication data block is truncated");
    authBlocks.push(Number(length));
    at += Number(length);
  }
  return { version, files, authBlocks };
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await webcrypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

// A fault of the code (a missing global, a call on undefined) rather than of
// the file: reported as itself, never as a wrong password.
function isProgrammingError(e) {
  return e instanceof TypeError || e instanceof ReferenceError || e instanceof SyntaxError ||
    e instanceof RangeError || e instanceof EvalError || e instanceof URIError;
}

// Decrypts and lists a bundle file: [{name, size, modified, sha256}] plus
// whether authentication data is present.
export async function inspectBundle(envelope, password, salt) {
  let container;
  try {
    container = await decryptEnvelope(envelope, password, salt);
  } catch (e) {
    if (isProgrammingError(e)) throw e;
    throw new Error("cannot decrypt the bundle: wrong password, or not a bundle");
  }
  let bundle;
  try {
    bundle = parsePayload(await openContainer(container));
  } catch (e) {
    if (isProgrammingError(e)) throw e;
    throw new Error("cannot read the bundle (" + e.message + "): wrong password, or a damaged file");
  }
  const files = [];
  for (const f of bundle.files) {
    files.push({ name: f.name, size: f.size, modified: f.modified, sha256: await sha256Hex(f.data) });
  }
  return { version: bundle.version, files, authData: bundle.authBlocks.length > 0 };
}
