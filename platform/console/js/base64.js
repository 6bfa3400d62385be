// Base64 with '=' padding, in the standard alphabet ("+/") or the URL-safe
// one ("-_"). Decoding is strict: a wrong length, a character outside the
// alphabet or misplaced padding throws.

const STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

function alphabet(urlSafe) {
  return urlSafe ? URL_SAFE : STANDARD;
}

export function encode(bytes, urlSafe = false) {
  const a = alphabet(urlSafe);
  let out = "";
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += a[n >> 18] + a[(n >> 12) & 63] + a[(n >> 6) & 63] + a[n & 63];
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const n = bytes[i] << 16;
    out += a[n >> 18] + a[(n >> 12) & 63] + "==";
  } else if (rest === 2) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += a[n >> 18] + a[(n >> 12) & 63] + a[(n >> 6) & 63] + "=";
  }
  return out;
}

export function decode(text, urlSafe = false) {
  if (text.length % 4 !== 0) throw new Error("Base64 text of invalid length");
  const a = alphabet(urlSafe);
  let pad = 0;
  if (text.endsWith("==")) pad = 2;
  else if (text.endsWith("=")) pad = 1;
  const out = new Uint8Array((text.length / 4) * 3 - pad);
  let o = 0;
  for (let i = 0; i < text.length; i += 4) {
    let n = 0;
    for (let j = 0; j < 4; j++) {
      const c = text[i + j];
      let v;
      if (c === "=" && i + 4 === text.length && j >= 4 - pad) v = 0;
      else if ((v = a.indexOf(c)) < 0 || c === "=") throw new Error("invalid Base64 character");
      n = (n << 6) | v;
    }
    if (o < out.length) out[o++] = (n >> 16) & 255;
    if (o < out.length) out[o++] = (n >> 8) & 255;
    if (o < out.length) out[o++] = n & 255;
  }
  return out;
}
