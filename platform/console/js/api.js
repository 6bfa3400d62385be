// Requests to the SysAdmin service of the host that served this page. The
// credentials live in this module only, for the tab's life; every request
// carries them as Basic authentication and marks itself as the console's own
// (X-Requested-With), so the host can tell it from a cross-site request.

import * as base64 from "./base64.js";

const SERVICE = "/SysAdmin/";
let session = null;

export class ApiError extends Error {
  constructor(status, reason) {
    super(reason || "HTTP status " + status);
    this.status = status;
    this.reason = reason || "";
    // Set on an answer that arrived after the session it belonged to ended.
    this.stale = false;
  }
}

function staleError() {
  const e = new ApiError(0, "logged out");
  e.stale = true;
  return e;
}

function authorization(user, password) {
  const bytes = new TextEncoder().encode(user + ":" + password);
  return "Basic " + base64.encode(bytes);
}

function headers(extra) {
  const h = { "X-Requested-With": "XMLHttpRequest", ...extra };
  if (session) h.Authorization = session.authorization;
  return h;
}

async function failure(response) {
  let reason = response.headers.get("Reason-Phrase") || "";
  if (!reason) {
    const text = (await response.text()).trim();
    reason = text || response.statusText;
  }
  if (response.status === 401) reason = "wrong user name or password";
  return new ApiError(response.status, reason);
}

// fetch with credentials "omit": a 401 never opens the browser's own
// password dialog; our Authorization header is sent all the same.
async function call(path, { method = "GET", body, type, query } = {}) {
  let url = path;
  if (query) url += "?" + new URLSearchParams(query).toString();
  const extra = type ? { "Content-Type": type } : {};
  const asked = session;
  let response;
  try {
    response = await fetch(url, { method, body, headers: headers(extra), credentials: "omit", cache: "no-store" });
  } catch (e) {
    if (session !== asked) throw staleError();
    throw new ApiError(0, "cannot reach the controller");
  }
  if (session !== asked) throw staleError();
  if (!response.ok) throw await failure(response);
  return response;
}

export function isLoggedIn() {
  return session !== null;
}

export function userName() {
  return session ? session.user : "";
}

// The user's secret (the password's bytes) and hash salt, for the
// encryption of bundles and of the API key.
export function secret() {
  return session.secret;
}

export function hashSalt() {
  return session.salt;
}

export async function login(user, password) {
  const candidate = { user, authorization: authorization(user, password) };
  let response;
  try {
    response = await fetch("/login", {
      headers: { "X-Requested-With": "XMLHttpRequest", Authorization: candidate.authorization },
      credentials: "omit", cache: "no-store",
    });
  } catch (e) {
    throw new ApiError(0, "cannot reach the controller");
  }
  if (!response.ok) throw await failure(response);
  const info = await response.json();
  session = { ...candidate, secret: new TextEncoder().encode(password), salt: base64.decode(info.salt) };
}

export function logout() {
  if (session) session.secret.fill(0);
  session = null;
}

export async function text(method, query, options = {}) {
  const response = await call(SERVICE + method, { ...options, query });
  return response.text();
}

// The text and the version (ETag, without quotes) of a resource.
export async function versioned(method, query) {
  const response = await call(SERVICE + method, { query });
  const tag = response.headers.get("ETag") || "";
  return { text: await response.text(), version: unquoteTag(tag) };
}

export function unquoteTag(tag) {
  return String(tag || "").replace(/^W\//, "").replace(/^"(.*)"$/, "$1");
}

// The host's own operating figures (Prometheus text).
export async function metrics() {
  const response = await call("/metrics");
  return response.text();
}

export async function json(method, query, options = {}) {
  const response = await call(SERVICE + method, { ...options, query });
  const body = await response.text();
  return body ? JSON.parse(body) : {};
}

export async function bytes(method, query, options = {}) {
  const response = await call(SERVICE + method, { ...options, query });
  return new Uint8Array(await response.arrayBuffer());
}

// A form post with upload progress (fetch reports none): onProgress gets
// (sent, total). Returns { done: Promise, cancel() }; a cancelled upload
// rejects with an ApiError whose cancelled flag is set.
export function postFormWithProgress(method, fields, onProgress) {
  const xhr = new XMLHttpRequest();
  const asked = session;
  const done = new Promise((resolve, reject) => {
    xhr.open("POST", SERVICE + method);
    for (const [k, v] of Object.entries(headers({ "Content-Type": "application/x-www-form-urlencoded" }))) {
      xhr.setRequestHeader(k, v);
    }
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable) onProgress(e.loaded, e.total);
    };
    xhr.onerror = () => reject(session !== asked ? staleError() : new ApiError(0, "cannot reach the controller"));
    xhr.onabort = () => {
      const e = session !== asked ? staleError() : new ApiError(0, "upload cancelled");
      e.cancelled = true;
      reject(e);
    };
    xhr.onload = () => {
      if (session !== asked) {
        reject(staleError());
        return;
      }
      if (xhr.status >= 200 && xhr.status < 300) {
        resolve();
        return;
      }
      let reason = xhr.getResponseHeader("Reason-Phrase") || (xhr.responseText || "").trim() || xhr.statusText;
      if (xhr.status === 401) reason = "wrong user name or password";
      reject(new ApiError(xhr.status, reason));
    };
    xhr.send(new URLSearchParams(fields).toString());
  });
  return { done, cancel: () => xhr.abort() };
}
