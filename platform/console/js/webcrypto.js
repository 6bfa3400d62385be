// WebCrypto for the console's modules: the browser's global `crypto`, or in
// Node.js (the interoperability tests) its `node:crypto` implementation where
// modules see no global one (Node.js 18). A browser never loads the latter.

export const webcrypto = globalThis.crypto ?? (await import("node:crypto")).webcrypto;
