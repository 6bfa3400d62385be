// AES (FIPS-197) for 128-, 192- and 256-bit keys, with CBC and PKCS #7
// padding. Browsers' WebCrypto leaves out 192-bit AES, which the certificate
// bundle uses, so the block cipher is done here; keys come from WebCrypto's
// PBKDF2. Byte-oriented and constant in memory; a few MB/s is plenty for
// bundles of at most 10 MiB.

const SBOX = new Uint8Array(256);
const INV_SBOX = new Uint8Array(256);

(function buildSboxes() {
  const rotl = (x, s) => ((x << s) | (x >> (8 - s))) & 0xff;
  let p = 1;
  let q = 1;
  do {
    p = (p ^ (p << 1) ^ (p & 0x80 ? 0x1b : 0)) & 0xff;
    q = (q ^ (q << 1)) & 0xff;
    q = (q ^ (q << 2)) & 0xff;
    q = (q ^ (q << 4)) & 0xff;
    if (q & 0x80) q ^= 0x09;
    const x = q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4);
    SBOX[p] = (x ^ 0x63) & 0xff;
  } while (p !== 1);
  SBOX[0] = 0x63;
  for (let i = 0; i < 256; i++) INV_SBOX[SBOX[i]] = i;
})();

function xtime(b) {
  return ((b << 1) ^ (b & 0x80 ? 0x1b : 0)) & 0xff;
}

function mul(a, b) {
  let r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

const MUL9 = new Uint8Array(256);
const MUL11 = new Uint8Array(256);
const MUL13 = new Uint8Array(256);
const MUL14 = new Uint8Array(256);
for (let i = 0; i < 256; i++) {
  MUL9[i] = mul(i, 9);
  MUL11[i] = mul(i, 11);
  MUL13[i] = mul(i, 13);
  MUL14[i] = mul(i, 14);
}

// Expands a 16-, 24- or 32-byte key into (rounds + 1) round keys of 16 bytes.
export function expandKey(key) {
  const nk = key.length / 4;
  if (![4, 6, 8].includes(nk)) throw new Error("AES key must be 16, 24 or 32 bytes");
  const rounds = nk + 6;
  const w = new Uint8Array(16 * (rounds + 1));
  w.set(key);
  let rcon = 1;
  for (let i = nk; i < 4 * (rounds + 1); i++) {
    let t0 = w[4 * i - 4], t1 = w[4 * i - 3], t2 = w[4 * i - 2], t3 = w[4 * i - 1];
    if (i % nk === 0) {
      const s = t0;
      t0 = SBOX[t1] ^ rcon;
      t1 = SBOX[t2];
      t2 = SBOX[t3];
      t3 = SBOX[s];
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk === 4) {
      t0 = SBOX[t0]; t1 = SBOX[t1]; t2 = SBOX[t2]; t3 = SBOX[t3];
    }
    const b = 4 * (i - nk);
    w[4 * i] = w[b] ^ t0;
    w[4 * i + 1] = w[b + 1] ^ t1;
    w[4 * i + 2] = w[b + 2] ^ t2;
    w[4 * i + 3] = w[b + 3] ^ t3;
  }
  return { w, rounds };
}

function addRoundKey(s, w, round) {
  const o = 16 * round;
  for (let i = 0; i < 16; i++) s[i] ^= w[o + i];
}

// State byte r + 4c is row r, column c.
function shiftRows(s, inverse) {
  const t = s.slice();
  for (let r = 1; r < 4; r++) {
    for (let c = 0; c < 4; c++) {
      const from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
      s[r + 4 * c] = t[r + 4 * from];
    }
  }
}

// Encrypts the 16 bytes of block in place.
export function encryptBlock(key, block) {
  const { w, rounds } = key;
  addRoundKey(block, w, 0);
  for (let round = 1; round <= rounds; round++) {
    for (let i = 0; i < 16; i++) block[i] = SBOX[block[i]];
    shiftRows(block, false);
    if (round !== rounds) {
      for (let c = 0; c < 16; c += 4) {
        const a0 = block[c], a1 = block[c + 1], a2 = block[c + 2], a3 = block[c + 3];
        const x = a0 ^ a1 ^ a2 ^ a3;
        block[c] = a0 ^ x ^ xtime(a0 ^ a1);
        block[c + 1] = a1 ^ x ^ xtime(a1 ^ a2);
        block[c + 2] = a2 ^ x ^ xtime(a2 ^ a3);
        block[c + 3] = a3 ^ x ^ xtime(a3 ^ a0);
      }
    }
    addRoundKey(block, w, round);
  }
}

// Decrypts the 16 bytes of block in place.
export function decryptBlock(key, block) {
  const { w, rounds } = key;
  addRoundKey(block, w, rounds);
  for (let round = rounds - 1; round >= 0; round--) {
    shiftRows(block, true);
    for (let i = 0; i < 16; i++) block[i] = INV_SBOX[block[i]];
    addRoundKey(block, w, round);
    if (round !== 0) {
      for (let c = 0; c < 16; c += 4) {
        const a0 = block[c], a1 = block[c + 1], a2 = block[c + 2], a3 = block[c + 3];
        block[c] = MUL14[a0] ^ MUL11[a1] ^ MUL13[a2] ^ MUL9[a3];
        block[c + 1] = MUL9[a0] ^ MUL14[a1] ^ MUL11[a2] ^ MUL13[a3];
        block[c + 2] = MUL13[a0] ^ MUL9[a1] ^ MUL14[a2] ^ MUL11[a3];
        block[c + 3] = MUL11[a0] ^ MUL13[a1] ^ MUL9[a2] ^ MUL14[a3];
      }
    }
  }
}

// CBC encryption with PKCS #7 padding: returns the ciphertext (a multiple of
// 16 bytes, at least one block longer than nothing).
export function cbcEncrypt(keyBytes, iv, plaintext) {
  const key = expandKey(keyBytes);
  const pad = 16 - (plaintext.length % 16);
  const out = new Uint8Array(plaintext.length + pad);
  out.set(plaintext);
  out.fill(pad, plaintext.length);
  let prev = iv;
  for (let o = 0; o < out.length; o += 16) {
    const block = out.subarray(o, o + 16);
    for (let i = 0; i < 16; i++) block[i] ^= prev[i];
    encryptBlock(key, block);
    prev = block;
  }
  return out;
}

// CBC decryption with PKCS #7 padding. Throws when the length is not a
// positive multiple of 16 or the padding is not 1 to 16 bytes of its count.
export function cbcDecrypt(keyBytes, iv, ciphertext) {
  if (ciphertext.length === 0 || ciphertext.length % 16 !== 0) {
    throw new Error("ciphertext length is not a multiple of the block size");
  }
  const key = expandKey(keyBytes);
  const out = new Uint8Array(ciphertext);
  let prev = iv.slice();
  const saved = new Uint8Array(16);
  for (let o = 0; o < out.length; o += 16) {
    const block = out.subarray(o, o + 16);
    saved.set(block);
    decryptBlock(key, block);
    for (let i = 0; i < 16; i++) block[i] ^= prev[i];
    prev.set(saved);
  }
  const pad = out[out.length - 1];
  let bad = pad < 1 || pad > 16 ? 1 : 0;
  for (let i = 1; i <= 16; i++) {
    if (i <= pad && out[out.length - i] !== pad) bad = 1;
  }
  if (bad) throw new Error("wrong password or damaged data (bad padding)");
  return out.subarray(0, out.length - pad);
}
