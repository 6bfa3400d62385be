// The backup file that the console and wsadmin write: a short text header
// that says how the bundle is keyed, then the encrypted bundle exactly as
// the controller sent it.
//
//   wsadmin-certificate-backup 1\n
//   key: bundle-password | login-password\n
//   user: NAME\n
//   salt: BASE64\n        (standard alphabet)
//   options: 1 | 2 | 3\n
//   \n
//   <encrypted bundle>
//
// A file without the header is a bare bundle keyed by the login password.

import * as base64 from "./base64.js";
import { MAX_PAYLOAD } from "./bundle.js";

// The largest backup file there can be: a payload of at most MAX_PAYLOAD
// bytes, compressed (zlib adds at most a few bytes per 16 KiB when nothing
// compresses), encrypted and behind its header.
export const MAX_FILE = MAX_PAYLOAD + MAX_PAYLOAD / 1000 + 65536;

const MAGIC = "wsadmin-certificate-backup 1\n";
const MAX_HEADER = 4096;
const MAX_LINE = 1024;

export function writeBackup({ key, user, salt, options, envelope }) {
  if (/[\r\n]/.test(user)) throw new Error("the user name cannot be written into a backup");
  const head = MAGIC + "key: " + key + "\nuser: " + user + "\nsalt: " + base64.encode(salt) +
    "\noptions: " + options + "\n\n";
  const bytes = new TextEncoder().encode(head);
  const out = new Uint8Array(bytes.length + envelope.length);
  out.set(bytes);
  out.set(envelope, bytes.length);
  return out;
}

// Returns { key: "bundle-password" | "login-password" | null, user, salt,
// options, envelope }; key null for a bare bundle. Throws on a damaged header.
export function readBackup(file) {
  const magic = new TextEncoder().encode(MAGIC);
  if (file.length < magic.length || !magic.every((b, i) => file[i] === b)) {
    return { key: null, user: "", salt: null, options: 3, envelope: file };
  }
  const text = new TextDecoder("utf-8", { fatal: false });
  const result = { key: null, user: "", salt: null, options: 3, envelope: null };
  let at = magic.length;
  for (;;) {
    if (at >= MAX_HEADER) throw new Error("backup header too long");
    const end = file.indexOf(10, at);
    if (end < 0) throw new Error("backup header not terminated");
    if (end - at > MAX_LINE) throw new Error("backup header line too long");
    const line = text.decode(file.subarray(at, end));
    at = end + 1;
    if (line === "") break;
    const colon = line.indexOf(": ");
    if (colon < 0) throw new Error("bad backup header line");
    const name = line.slice(0, colon);
    const value = line.slice(colon + 2);
    if (name === "key") {
      if (value !== "bundle-password" && value !== "login-password") {
        throw new Error("unknown backup key \"" + value + "\"");
      }
      result.key = value;
    } else if (name === "user") {
      result.user = value;
    } else if (name === "salt") {
      try {
        result.salt = base64.decode(value);
      } catch (e) {
        throw new Error("bad salt in the backup header");
      }
    } else if (name === "options") {
      if (!/^[123]$/.test(value)) throw new Error("bad options in the backup header");
      result.options = Number(value);
    }
  }
  if (!result.key || !result.salt) throw new Error("the backup header lacks its key or salt");
  result.envelope = file.subarray(at);
  if (result.envelope.length === 0) throw new Error("the backup holds no bundle");
  return result;
}
