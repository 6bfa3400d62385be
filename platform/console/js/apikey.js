// The runtime's encryption of the API key between controller and client:
// salt (16) || nonce (12) || AES-256-GCM ciphertext || tag (16), the AES key
// being PBKDF2-HMAC-SHA256(user secret, salt, 10000 rounds, 32 bytes).

import { webcrypto } from "./webcrypto.js";

async function gcmKey(secret, salt, usage) {
  const base = await webcrypto.subtle.importKey("raw", secret, "PBKDF2", false, ["deriveKey"]);
  return webcrypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt, iterations: 10000 }, base,
    { name: "AES-GCM", length: 256 }, false, [usage]);
}

export async function decryptForUser(sealed, secret) {
  if (sealed.length < 16 + 12 + 16) throw new Error("encrypted key too short");
  const key = await gcmKey(secret, sealed.subarray(0, 16), "decrypt");
  const plain = await webcrypto.subtle.decrypt(
    { name: "AES-GCM", iv: sealed.subarray(16, 28), tagLength: 128 }, key, sealed.subarray(28));
  return new Uint8Array(plain);
}

export async function encryptForUser(plain, secret) {
  const salt = webcrypto.getRandomValues(new Uint8Array(16));
  const nonce = webcrypto.getRandomValues(new Uint8Array(12));
  const key = await gcmKey(secret, salt, "encrypt");
  const body = new Uint8Array(await webcrypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce, tagLength: 128 }, key, plain));
  const out = new Uint8Array(28 + body.length);
  out.set(salt);
  out.set(nonce, 16);
  out.set(body, 28);
  return out;
}

// "first:second:number" with non-empty texts free of ':' and line ends and
// a signed 32-bit number; returns an error text or "".
export function checkKeyText(text) {
  const parts = text.split(":");
  if (parts.length !== 3) return "the key has the form FIRST:SECOND:NUMBER";
  if (!parts[0] || !parts[1]) return "the first and second parts must not be empty";
  if (/[\r\n]/.test(text)) return "the key must not contain line ends";
  if (!/^-?[0-9]+$/.test(parts[2])) return "the third part must be a whole number";
  const n = Number(parts[2]);
  if (n < -2147483648 || n > 2147483647) return "the number must fit in 32 bits";
  return "";
}
